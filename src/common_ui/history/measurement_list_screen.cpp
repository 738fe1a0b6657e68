/*
 * Shows a stream of stored measurements as a scrolling list of cards, or an empty or error state
 * in its place. The screen subscribes to the stream and hands each shared list to the rows widget.
 * That widget measures one card of each kind, derives the rows' offsets from the two heights, and
 * makes widgets for the rows around the viewport. New rows, resizing and scrolling all end in
 * layoutRows, which needs offsets_, noInternet_ and measuredWidth_ to match the current list.
 * Clicks and keys meet in open, which calls the action given by the owner.
 */
#include "common_ui/history/measurement_list_screen.h"

#include "common_ui/history/mixin_calendar.h"

#include "tavri_common/logging.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/text/display_values.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tavri {

QString measurementListEmptyStateSubtitle(bool placeFilterSet, const Period& dates,
                                          CalendarOptionsType preset) {
    // The place is tested first: with a place chosen, even the whole history gets the text about
    // the selection, not the one for a user without measurements.
    if (placeFilterSet)
        return QStringLiteral("Não encontramos medições para o local e período selecionados...");
    if (isWholePeriod(preset, dates))
        return QStringLiteral("Suas medições aparecerão aqui");
    return QStringLiteral("Não encontramos medições para o período selecionado...");
}

EmptyLastMeasurement::EmptyLastMeasurement(const QString& subtitle, QWidget* parent)
    : EmptyStateWidget(QStringLiteral("Histórico de medições"), subtitle, tavri_icons::historyTab,
                       true, parent) {}

MeasurementListErrorState::MeasurementListErrorState(std::function<void()> retry, QWidget* parent)
    : EmptyStateWidget(QStringLiteral("Não foi possível carregar as medições"),
                       QStringLiteral("As medições salvas não puderam ser lidas agora."),
                       tavri_icons::historyTab, true, parent) {
    retry_ = new TavriButton(TavriButtonVariant::tertiary, TavriButtonState::defaultState,
                             std::move(retry), QStringLiteral("Tentar novamente"));
    // The cast is unchecked: it relies on EmptyStateWidget installing a QVBoxLayout that ends in a
    // stretch.
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Below the texts, above the closing stretch.
    column->insertSpacing(column->count() - 1, 16);
    // The spacing has raised the count by one, so this index falls between it and the stretch:
    // with 5 items, the spacing went to 4 and the button goes to 5. Inserting also gives the
    // button its parent.
    column->insertWidget(column->count() - 1, retry_, 0, Qt::AlignHCenter);
}

// ---------------------------------------------------------------------------------------

MeasurementRow::MeasurementRow(ColorRef color, const TavriMeasurementEntity& measurement, int index,
                               QWidget* parent)
    : QWidget(parent), index_(index) {
    // setRows fills noInternet_ with the same test, so a card's variant agrees with the height
    // reserved for it.
    const auto variant = isAMeasurementWithoutInternet(&measurement)
                             ? TavriResultCardVariant::noInternet
                             : TavriResultCardVariant::success;
    card_ = new ResultCard(color, measurement, variant, this);
    // A list's cards take its width, as rows of a list do.
    card_->setMinimumWidth(0);
    card_->setMaximumWidth(QWIDGETSIZE_MAX);
    auto* layout = new QVBoxLayout(this);
    // measure takes these margins off the card's width and rowHeight adds them to its height, so
    // all three must use kFocusMargin.
    layout->setContentsMargins(kFocusMargin, kFocusMargin, kFocusMargin, kFocusMargin);
    layout->addWidget(card_);
    setCursor(Qt::PointingHandCursor);
}

void MeasurementRow::setFocusRing(bool shown) {
    // updateRing calls this on every live row at each scroll step; only a real change may cost a
    // repaint.
    if (shown == ring_)
        return;
    ring_ = shown;
    update();
}

void MeasurementRow::paintEvent(QPaintEvent*) {
    if (!ring_)
        return;
    QPainter p(this);
    drawFocusRing(p, this, QRectF(rect()), CornerRadii::all(26));
}

void MeasurementRow::mouseReleaseEvent(QMouseEvent* event) {
    // Qt keeps sending mouse events to the widget that was pressed, so a release outside the row
    // has to be told apart here; it cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked(index_);
}

// ---------------------------------------------------------------------------------------

MeasurementRows::MeasurementRows(ColorRef color, OpenMeasurement onTap, QWidget* parent)
    : QAbstractScrollArea(parent), color_(color), onTap_(std::move(onTap)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);
    // The ring depends on KeyboardFocus too, which can change without a focus event reaching the
    // list.
    connect(&KeyboardFocus::instance(), &KeyboardFocus::changed, this,
            &MeasurementRows::updateRing);
}

void MeasurementRows::setRows(MeasurementList rows) {
    setRows(std::make_shared<const MeasurementList>(std::move(rows)));
}

void MeasurementRows::setRows(std::shared_ptr<const MeasurementList> list) {
    // live_ is keyed by position, and a position may now stand for another measurement, so no old
    // row widget is reused.
    for (auto& [index, row] : live_) {
        retireWidget(row);
    }
    live_.clear();
    // A null list becomes an empty one, because rows() dereferences the pointer without a test.
    rows_ = list ? std::move(list) : std::make_shared<const MeasurementList>();
    noInternet_.assign(rows().size(), 0);
    for (size_t i = 0; i < rows().size(); ++i)
        noInternet_[i] = isAMeasurementWithoutInternet(&rows()[i]) ? 1 : 0;
    // The position is kept, not the measurement: row 7 stays 7 in a list of 10, becomes 3 in a
    // list of 4 and 0 in an empty one.
    currentRow_ = std::clamp(currentRow_, 0, std::max(0, int(rows().size()) - 1));
    // Heights and offsets depend on the rows as well as the width; without this reset, measure
    // would return early at an unchanged width and leave the old offsets.
    measuredWidth_ = -1;
    measure();
    layoutRows();
}

int MeasurementRows::cardHeight(bool noInternet, int cardWidth) {
    // One card of the kind, measured and dropped: every card of a kind is as high.
    const auto found =
        std::find(noInternet_.begin(), noInternet_.end(), noInternet ? char(1) : char(0));
    // No row is of this kind, so rowHeight never reads this 0.
    if (found == noInternet_.end())
        return 0;
    ResultCard probe(
        color_, rows()[size_t(found - noInternet_.begin())],
        noInternet ? TavriResultCardVariant::noInternet : TavriResultCardVariant::success);
    probe.setFixedWidth(cardWidth);
    return probe.hasHeightForWidth() ? probe.heightForWidth(cardWidth) : probe.sizeHint().height();
}

void MeasurementRows::measure() {
    const int width = viewport()->width();
    if (width == measuredWidth_)
        return;
    measuredWidth_ = width;
    // A viewport narrower than the two margins would give a negative width: 0 - 6 becomes 1.
    const int cardWidth = std::max(1, width - 2 * MeasurementRow::kFocusMargin);
    heights_[0] = cardHeight(false, cardWidth);
    heights_[1] = cardHeight(true, cardWidth);
    offsets_.assign(rows().size() + 1, 0);
    int y = 0;
    // With card heights of 80 (success) and 60 (no internet), one row of each gives offsets 0 and
    // 80 + 6 + 16 = 102, and a content height of 102 + 66 = 168. The closing entry drops the gap
    // after the last row.
    for (size_t i = 0; i < rows().size(); ++i) {
        offsets_[i] = y;
        y += rowHeight(int(i)) + kDivider;
    }
    offsets_[rows().size()] = rows().empty() ? 0 : y - kDivider;
    // A smaller range can move the scroll value, which runs layoutRows through scrollContentsBy,
    // so the offsets must be complete before this call.
    updateScrollRange();
}

int MeasurementRows::rowHeight(int index) const {
    return heights_[noInternet_[size_t(index)] ? 1 : 0] + 2 * MeasurementRow::kFocusMargin;
}

// The index must be that of a row: the last entry of offsets_ is the content's height, not a row's
// top.
QRect MeasurementRows::rowRect(int index) const {
    return QRect(0, offsets_.at(size_t(index)), measuredWidth_, rowHeight(index));
}

void MeasurementRows::updateScrollRange() {
    // offsets_ is empty until the first measure. A content of 168 in a viewport 100 high scrolls
    // from 0 to 68; one that fits gets the range 0 to 0.
    const int content = offsets_.empty() ? 0 : offsets_.back();
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, content - viewport()->height()));
}

void MeasurementRows::layoutRows() {
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    int first = 0;
    int last = -1;
    if (!rows().empty() && viewport()->height() > 0) {
        // The first row whose bottom lies below the top, then every row that starts above
        // the bottom.
        auto it = std::upper_bound(offsets_.begin(), offsets_.end() - 1, top);
        // The search leaves out the closing height. The gap below a row counts as part of it: with
        // offsets 0 and 102 and a top of 90, the result is row 0, though its own rectangle ends at
        // 86.
        first = std::max(0, int(it - offsets_.begin()) - 1);
        last = first;
        while (last + 1 < int(rows().size()) && offsets_[size_t(last + 1)] < bottom)
            ++last;
    }
    // An empty list or a viewport without height leaves last at -1, so every live row is retired
    // here.
    for (auto it = live_.begin(); it != live_.end();) {
        if (it->first < first || it->first > last) {
            retireWidget(it->second);
            it = live_.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = first; i <= last; ++i) {
        // The map inserts a null for a position it lacks, which marks the row as still to be made.
        // Map references stay valid, so the assignment below stores the new widget.
        MeasurementRow*& row = live_[i];
        if (!row) {
            row = new MeasurementRow(color_, rows()[size_t(i)], i, viewport());
            // Opening comes last because the action may replace the list, and this row with it.
            connect(row, &MeasurementRow::clicked, this, [this](int index) {
                setCurrentRow(index);
                setFocus(Qt::MouseFocusReason);
                open(index);
            });
        }
        // Offsets count from the content's top, widgets from the viewport's, hence the
        // subtraction. Rows that already exist are moved here too.
        row->setGeometry(0, offsets_[size_t(i)] - top, measuredWidth_, rowHeight(i));
        row->show();
    }
    updateRing();
}

void MeasurementRows::updateRing() {
    for (auto& [index, row] : live_)
        row->setFocusRing(showsFocusRing(this) && index == currentRow_);
}

MeasurementRow* MeasurementRows::rowWidget(int index) const {
    const auto found = live_.find(index);
    return found == live_.end() ? nullptr : found->second;
}

void MeasurementRows::scrollToRow(int index) {
    if (index < 0 || index >= int(rows().size()))
        return;
    const QRect row = rowRect(index);
    QScrollBar* bar = verticalScrollBar();
    // QRect's bottom is the last pixel inside, hence the + 1 below: a row from 102 to 167 in a
    // viewport 100 high scrolls to 68, which shows its last pixel. A row already in view moves
    // nothing.
    if (row.top() < bar->value())
        bar->setValue(row.top());
    else if (row.bottom() > bar->value() + viewport()->height())
        bar->setValue(row.bottom() - viewport()->height() + 1);
}

void MeasurementRows::setCurrentRow(int index) {
    if (rows().empty())
        return;
    // Clamping makes the arrow keys stop at the ends instead of wrapping.
    currentRow_ = std::clamp(index, 0, int(rows().size()) - 1);
    scrollToRow(currentRow_);
    updateRing();
}

void MeasurementRows::open(int index) {
    if (index < 0 || index >= int(rows().size()) || !onTap_)
        return;
    // A copy: opening may replace the list (and its rows) before the action returns.
    const TavriMeasurementEntity chosen = rows()[size_t(index)];
    onTap_(chosen);
}

void MeasurementRows::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    measure();
    // measure returns early when only the height changed, yet the page step and the range depend
    // on the height.
    updateScrollRange();
    layoutRows();
}

// Replaces the base's scrolling: the rows' places are worked out anew from the scroll bar's value.
void MeasurementRows::scrollContentsBy(int, int) {
    layoutRows();
}

void MeasurementRows::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // A mouse press also gives focus; scrolling to the current row then would move the rows under
    // the pointer before the release.
    if (event->reason() != Qt::MouseFocusReason)
        scrollToRow(currentRow_);
    updateRing();
}

void MeasurementRows::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    updateRing();
}

void MeasurementRows::keyPressEvent(QKeyEvent* event) {
    const int rows = int(rows_->size());
    switch (event->key()) {
        case Qt::Key_Down:
            setCurrentRow(currentRow_ + 1);
            return;
        case Qt::Key_Up:
            setCurrentRow(currentRow_ - 1);
            return;
        case Qt::Key_Home:
            setCurrentRow(0);
            return;
        case Qt::Key_End:
            // In an empty list this passes -1, which setCurrentRow drops before clamping.
            setCurrentRow(rows - 1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            open(currentRow_);
            return;
        // Other keys, such as Page Up and Page Down, scroll through the base class and leave the
        // current row as it was.
        default:
            QAbstractScrollArea::keyPressEvent(event);
    }
}

// ---------------------------------------------------------------------------------------

MeasurementListScreen::MeasurementListScreen(const MeasurementStream& stream, Period dates,
                                             CalendarOptionsType preset, bool placeFilterSet,
                                             OpenMeasurement onTap, std::optional<ColorRef> color,
                                             QWidget* parent)
    : QWidget(parent), stream_(stream) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    empty_ =
        new EmptyLastMeasurement(measurementListEmptyStateSubtitle(placeFilterSet, dates, preset));
    error_ = new MeasurementListErrorState([this] { listen(); });
    list_ = new MeasurementRows(color.value_or(ColorToken::cardSurface), std::move(onTap));
    stack_->addWidget(empty_);
    stack_->addWidget(error_);
    stack_->addWidget(list_);
    // The empty state stands until the first list or error arrives. listen comes last because its
    // callbacks use all three widgets.
    showEmpty();
    listen();
}

void MeasurementListScreen::listen() {
    // Also the retry's path: the new subscription takes the place of the old one. Both callbacks
    // hold a bare `this`, so they must not run after the screen is gone.
    subscription_ = stream_.listenShared(
        [this](const std::shared_ptr<const MeasurementList>& rows) { showList(rows); },
        [this](std::exception_ptr error) { showError(error); });
}

bool MeasurementListScreen::showsEmptyState() const {
    return stack_->currentWidget() == empty_;
}

bool MeasurementListScreen::showsErrorState() const {
    return stack_->currentWidget() == error_;
}

void MeasurementListScreen::showError(const std::exception_ptr& error) {
    Logger::get("MeasurementListScreen").warning("The measurements could not be read", error);
    // The error state stays until a list arrives, from a retry or from the stream; showList then
    // switches away from it.
    stack_->setCurrentWidget(error_);
}

void MeasurementListScreen::showList(const std::shared_ptr<const MeasurementList>& rows) {
    emit listArrived(int(rows->size()));
    // Empty lists are handed over too, so the hidden list lets go of its old rows. The pointer
    // must not be null here, as its size is read first.
    list_->setRows(rows);
    if (rows->empty())
        showEmpty();
    else
        stack_->setCurrentWidget(list_);
}

void MeasurementListScreen::showEmpty() {
    stack_->setCurrentWidget(empty_);
}

}  // namespace tavri

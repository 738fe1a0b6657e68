/*
 * Follows one place's measurements over a period and turns each list that arrives into three
 * charts, or into a message when there is nothing to draw. The constructor checks its inputs first
 * and subscribes only when place, repository and dates are usable. From then on the stream drives
 * the screen: a list goes through showMeasurements, a failure goes straight to showState. Both end
 * in showState, which swaps the visible page of the stacked layout. The loading page is kept
 * throughout, while message and chart pages are replaced.
 */
#include "common_ui/history/graph_screen.h"

#include "common_ui/history/graph_widget.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/motion.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tavri {

namespace {
constexpr int kChartGap = 24;
constexpr int kClosingGap = 100;
const QString kLoadError = QStringLiteral("Ocorreu um erro ao tentar carregar os dados...");
}  // namespace

EmptyGraphs::EmptyGraphs(const QString& text, QWidget* parent)
    : EmptyStateWidget(QStringLiteral("Gráficos"), text, tavri_icons::noMeasurements, true,
                       parent) {}

BusyIndicator::BusyIndicator(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ColorRef(ColorToken::actionGreen).resolve(this), 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so the
    // negated start makes the arc turn clockwise: at angle_ 90 it starts at -1440, the bottom of
    // the circle.
    p.drawArc(box, -angle_ * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent*) {
    // Without motion (tests, reduced motion) the arc stands still.
    if (Motion::scale() > 0 && !timer_)
        timer_ = startTimer(16);
}

// Leaving the loading page hides the indicator as well, so no timer keeps repainting behind the
// charts.
void BusyIndicator::hideEvent(QHideEvent*) {
    if (timer_)
        killTimer(timer_);
    // Zero means no timer is running; without this reset showEvent would not start one again.
    timer_ = 0;
}

void BusyIndicator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_)
        return;
    // Six degrees a tick gives a full turn in 60 ticks, about one second at 16 ms each.
    angle_ = (angle_ + 6) % 360;
    update();
}

GraphScreen::GraphScreen(const TavriDatabaseRepository* repository,
                         std::optional<std::string> placeKey, Period dates,
                         bool fromFirstMeasurement, QWidget* parent)
    : QWidget(parent), dates_(std::move(dates)), fromFirstMeasurement_(fromFirstMeasurement) {
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    loading_ = new QWidget;
    auto* row = new QHBoxLayout(loading_);
    row->addStretch(1);
    row->addWidget(new BusyIndicator);
    row->addSpacing(12);
    loadingText_ = new TavriText(QStringLiteral("Carregando dados..."), TextStyle::regular16);
    row->addWidget(loadingText_);
    row->addStretch(1);
    stack_->addWidget(loading_);

    if (!placeKey) {
        showState(State::noPlace, QStringLiteral("Escolha um ponto no mapa para ver os gráficos!"));
        return;
    }
    // front() and back() below rely on this check for exactly two dates.
    if (!repository || dates_.size() != 2) {
        showState(State::error, kLoadError);
        return;
    }
    try {
        interval_ = determineGraphInterval(dates_.front(), dates_.back());
    } catch (const std::invalid_argument&) {
        showState(State::error, kLoadError);
        return;
    }
    // Set before listening, so that a list delivered during listen() would not be covered by the
    // loading page.
    showState(State::loading);
    subscription_ =
        repository->getNearbyMeasurementsByDate(dates_.front(), dates_.back(), *placeKey)
            .listen([this](const MeasurementList& rows) { showMeasurements(rows); },
                    [this](std::exception_ptr) { showState(State::error, kLoadError); });
}

// For State::charts the caller must already have put a new scroll area in scroll_. The page to
// discard is therefore taken from the stack, as scroll_ no longer points to it. The pointer of the
// kind not shown is nulled, so it cannot dangle once its page is deleted.
void GraphScreen::showState(State state, const QString& message) {
    state_ = state;
    if (state == State::loading) {
        stack_->setCurrentWidget(loading_);
        return;
    }
    QWidget* previous = stack_->currentWidget();
    QWidget* next = nullptr;
    if (state == State::charts) {
        next = scroll_;
        empty_ = nullptr;
    } else {
        empty_ = new EmptyGraphs(message);
        next = empty_;
        scroll_ = nullptr;
    }
    stack_->addWidget(next);
    stack_->setCurrentWidget(next);
    if (previous && previous != loading_ && previous != next) {
        stack_->removeWidget(previous);
        previous->deleteLater();
    }
}

void GraphScreen::showMeasurements(const MeasurementList& rows) {
    emit listArrived(int(rows.size()));
    if (rows.empty()) {
        table_.clear();
        showState(
            State::empty,
            QStringLiteral("Não temos nenhuma medição\npara o local e período selecionados..."));
        return;
    }
    // With fromFirstMeasurement_ the start moves to the earliest row, but never before the
    // period's own start. Rows need not be sorted, and the empty case has returned above, so there
    // is a first one to read.
    DateTime start = dates_.front();
    if (fromFirstMeasurement_) {
        const auto first =
            std::min_element(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
                return a.dataMedicao.epochMicros() < b.dataMedicao.epochMicros();
            });
        // In local time, as the period is: months begin at local midnights.
        start = DateTime::local(std::max(start.epochMicros(), first->dataMedicao.epochMicros()));
        // The shortened span may call for a different interval than the one the constructor chose
        // for the full period.
        interval_ = determineGraphInterval(start, dates_.back());
    }
    table_ = splitIntoBuckets(rows, start, dates_.back(), interval_);
    const QString bucketName = displayName(interval_);

    // Built inside the page, so that the charts take the page's colours as they are made.
    auto* column = new QWidget(this);
    // Until setWidget moves it, the column is a child of the screen outside the stacked layout, so
    // it is kept hidden.
    column->hide();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new GraphWidget(table_, GraphType::download, bucketName, column));
    layout->addSpacing(kChartGap);
    layout->addWidget(new GraphWidget(table_, GraphType::upload, bucketName, column));
    layout->addSpacing(kChartGap);
    layout->addWidget(new GraphWidget(table_, GraphType::latency, bucketName, column));
    layout->addSpacing(kClosingGap);
    layout->addStretch(1);

    // Each list gets a fresh scroll area, so an update also returns the view to the top.
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    // The scroll area takes ownership of the column, so deleting the page later deletes its charts
    // too.
    scroll_->setWidget(column);
    showState(State::charts);
    emit chartsBuilt();
}

QList<GraphWidget*> GraphScreen::charts() const {
    if (state_ != State::charts || !scroll_)
        return {};
    // The charts were created with the column as parent, in display order, so searching its direct
    // children is enough.
    return scroll_->widget()->findChildren<GraphWidget*>(Qt::FindDirectChildrenOnly);
}

}  // namespace tavri

/*
 * Builds a tab bar whose strip and page view both follow one TabController. A click or key in the
 * strip moves the controller, and its indexChanged signal then repaints the strip and switches the
 * page, so neither widget calls the other. Code that calls animateTo itself takes the same path.
 * The controller is held as a plain pointer and read at each paint, so it must outlive the strip.
 * Sizes and colours that differ between variants come from topNavBarStyle.
 */
#include "tavri_design_system/navigation/top_nav_bar.h"

#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/tokens/text_contrast.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace tavri {

namespace {
// Used twice, and the two must agree: as the margin around the strip in its card, and doubled in
// the strip's fixed height. A bar of 50 leaves 50 - 2 * 4 = 42 for the strip.
constexpr int kInnerSpace = 4;
constexpr double kIndicatorRadius = 29;
constexpr double kLabelScale = 0.9;
}  // namespace

// index_ is clamped with count_, so count_ has to stay declared first. With no tabs the index is
// 0.
TabController::TabController(int count, int initialIndex, QObject* parent)
    : QObject(parent),
      count_(std::max(count, 0)),
      index_(std::clamp(initialIndex, 0, std::max(count_ - 1, 0))) {}

void TabController::animateTo(int i) {
    // With 3 tabs, asking for 7 selects 2 and asking for -1 selects 0.
    const int next = std::clamp(i, 0, std::max(count_ - 1, 0));
    if (next == index_)
        return;
    // Stored before the signal, so a slot that reads index() finds the new tab.
    index_ = next;
    emit indexChanged(index_);
}

TopNavBarStyle topNavBarStyle(TopNavBarVariant variant) {
    switch (variant) {
        case TopNavBarVariant::resultado:
            return {ColorToken::tabSelected, ColorToken::pageBackground, TextStyle::medium16, 50,
                    true};
        case TopNavBarVariant::historico:
            return {ColorToken::grey4, ColorToken::commonText, TextStyle::regular16, 50, false};
        case TopNavBarVariant::calendar:
            break;
    }
    // Calendar leaves the switch by its break, so this return also covers a value outside the
    // enum.
    return {ColorToken::grey4, ColorToken::commonText, TextStyle::regular16, 60, false};
}

NavTabStrip::NavTabStrip(QStringList labels, TopNavBarVariant variant, TabController* controller,
                         QWidget* parent)
    : QWidget(parent),
      labels_(std::move(labels)),
      style_(topNavBarStyle(variant)),
      controller_(controller) {
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(style_.barHeight - 2 * kInnerSpace);
    // Keeps the focus ring on the selected tab even when the change came from outside the strip.
    connect(controller_, &TabController::indexChanged, this, [this](int i) {
        focusTab_ = i;
        update();
    });
    // The controller announces changes, not its starting index, so that is read once here.
    focusTab_ = controller_->index();
}

void NavTabStrip::setGround(ColorRef ground) {
    ground_ = ground;
    update();
}

void NavTabStrip::setLabels(const QStringList& labels) {
    labels_ = labels;
    // Both size hints grow with the number of labels, so the layout has to ask again.
    updateGeometry();
    update();
}

QRectF NavTabStrip::tabRect(int i) const {
    if (labels_.isEmpty())
        return {};
    // Kept fractional so that the tabs fill the strip: 400 pixels over 3 labels gives 133.33 each.
    // Painting and hit testing both use this rectangle.
    const double w = double(width()) / labels_.size();
    return QRectF(w * i, 0, w, height());
}

void NavTabStrip::setShowsSelection(bool shows) {
    if (shows == showsSelection_)
        return;
    showsSelection_ = shows;
    update();
}

QSize NavTabStrip::sizeHint() const {
    return QSize(120 * std::max<qsizetype>(labels_.size(), 1), style_.barHeight - 2 * kInnerSpace);
}

QSize NavTabStrip::minimumSizeHint() const {
    return QSize(40 * std::max<qsizetype>(labels_.size(), 1), style_.barHeight - 2 * kInnerSpace);
}

void NavTabStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& set = colors(this);
    const int current = controller_->index();
    const QRgb ground = ground_.resolve(this).rgba();
    // The history's and the picker's grey pill is all but the card's colour: it gives way to
    // a grey that shows the selection, and the label on it to one that reads there.
    const QRgb pill = readableOn(set.value(style_.indicator), ground, set, kMinGraphicContrast);
    for (int i = 0; i < labels_.size(); ++i) {
        const QRectF r = tabRect(i);
        const bool selected = showsSelection_ && i == current;
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(pill));
            // Half the height wins while the strip is under 58 pixels: at 42 the radius is 21,
            // which makes the ends half circles.
            p.drawRoundedRect(r, std::min(kIndicatorRadius, r.height() / 2),
                              std::min(kIndicatorRadius, r.height() / 2));
        }
        if (i == focusTab_)
            paintFocusRing(p, this, r, std::min(kIndicatorRadius, r.height() / 2));
        const TextStyle text = selected ? style_.selectedText : TextStyle::regular16;
        // The selected label lies on the pill and the others on the card, so each is checked
        // against its own background.
        const QRgb colour = selected ? readableOn(set.value(style_.selectedLabel), pill, set)
                                     : readableOn(set.value(ColorToken::grey9), ground, set);
        p.save();
        p.translate(r.center());
        p.scale(kLabelScale, kLabelScale);
        // The painter is scaled by now, so dividing by the scale restores the tab's real size. A
        // tab 90 wide gives 100 units, less 4 at each side: 92, from -46 to 46.
        const QRectF box(-r.width() / 2 / kLabelScale + 4, -r.height() / 2 / kLabelScale,
                         r.width() / kLabelScale - 8, r.height() / kLabelScale);
        p.setFont(text.font());
        p.setPen(QColor::fromRgba(colour));
        const QString shown = p.fontMetrics().elidedText(labels_[i].section('\n', 0, 0),
                                                         Qt::ElideRight, int(box.width()));
        QString label = labels_[i];
        // A label with its own line break is drawn whole and may wrap; a single-line one is cut
        // with an ellipsis.
        if (!label.contains('\n'))
            label = shown;
        p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, label);
        p.restore();
    }
}

void NavTabStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    for (int i = 0; i < labels_.size(); ++i) {
        // QRectF counts its edges as inside, so a release exactly between two tabs goes to the
        // left one.
        if (tabRect(i).contains(event->position())) {
            // A slot that reads the controller here still gets the tab being left.
            emit tabChosen(i);
            controller_->animateTo(i);
            return;
        }
    }
}

void NavTabStrip::keyPressEvent(QKeyEvent* event) {
    const int n = int(labels_.size());
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right: {
            // The arrows choose the neighbouring tab, as in a desktop tab bar: one stop for all.
            const int step = event->key() == Qt::Key_Left ? -1 : 1;
            // Stops at the ends instead of wrapping: with 3 tabs, Right on tab 2 stays on 2.
            focusTab_ = std::clamp(focusTab_ + step, 0, std::max(n - 1, 0));
            // Arrows move the controller without emitting tabChosen, unlike a click, Space or
            // Enter.
            controller_->animateTo(focusTab_);
            update();
            return;
        }
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            emit tabChosen(focusTab_);
            controller_->animateTo(focusTab_);
            return;
        default:
            // The base class ignores the key, which lets it travel on to the parent widget.
            QWidget::keyPressEvent(event);
    }
}

void NavTabStrip::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void NavTabStrip::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

PageView* makePageView(const QList<QWidget*>& pages, TabController* controller, QWidget* parent,
                       PageSizing sizing) {
    auto* view = new PageView(sizing, parent);
    for (QWidget* page : pages)
        view->addWidget(page);
    // Set by hand because the connection below reports later changes only. Pages were added in
    // list order, so page i belongs to tab i.
    view->setCurrentIndex(controller->index());
    QObject::connect(controller, &TabController::indexChanged, view, &PageView::setCurrentIndex);
    return view;
}

TopNavBar::TopNavBar(const QStringList& tabs, const QList<QWidget*>& pages,
                     const QList<QWidget*>& extras, TopNavBarVariant variant, ColorRef color,
                     TabController* controller, QWidget* parent, PageSizing sizing)
    : QWidget(parent), controller_(controller) {
    const TopNavBarStyle style = topNavBarStyle(variant);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    strip_ = new NavTabStrip(tabs, variant, controller);
    // The same colour as the card, so the strip's contrast is worked out against what really lies
    // behind it.
    strip_->setGround(color);
    auto* holder = new QWidget;
    auto* inner = new QVBoxLayout(holder);
    inner->setContentsMargins(kInnerSpace, kInnerSpace, kInnerSpace, kInnerSpace);
    inner->addWidget(strip_);
    bar_ = TavriCard::rounded(holder, color);
    bar_->setFixedHeight(style.barHeight);

    if (!extras.isEmpty()) {
        extras_ = new QWidget;
        auto* box = new QVBoxLayout(extras_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        for (QWidget* extra : extras)
            box->addWidget(extra);
    }
    // The two conditions exclude each other, so the extras enter the column once, and the gap
    // comes after whichever is lower, bar or extras.
    if (extras_ && style.extrasAboveBar)
        column->addWidget(extras_);
    column->addWidget(bar_);
    if (extras_ && !style.extrasAboveBar)
        column->addWidget(extras_);
    column->addSpacing(kGap);
    pages_ = makePageView(pages, controller, nullptr, sizing);
    // The stretch gives the pages the height left over by the fixed bar.
    column->addWidget(pages_, 1);
}

}  // namespace tavri

/*
 * Paints and drives the navigation widgets: a floating bar of pills, a page view under a
 * collapsing header, and a carousel that carries the activity tabs. The floating bar only reports
 * taps and waits for its caller to set the current index. The collapsing header turns the deltas
 * of the followed scroll bar into one offset, which place() applies as geometry. In the carousel
 * the undrawn horizontal scroll bar holds the position; its changes build places and update the
 * arrows. A tab press scrolls first and selects when the scroll ends.
 */
#include "tavri_design_system/navigation/navigation.h"

#include "tavri_design_system/controls/enter_key.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/text/metrics.h"
#include "tavri_design_system/tokens/motion.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QScroller>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tavri {

namespace {

QColor token(const QWidget* widget, ColorToken t) {
    return QColor::fromRgba(colors(widget).value(t));
}

// Alpha is mixed like the other channels, so a pill coming in from transparent passes through
// partial opacity: from alpha 0 to 255, t = 0.5 gives 127.5, rounded to 128.
QColor mix(const QColor& from, const QColor& to, double t) {
    auto lerp = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
    return QColor(lerp(from.red(), to.red()), lerp(from.green(), to.green()),
                  lerp(from.blue(), to.blue()), lerp(from.alpha(), to.alpha()));
}

constexpr int kTabletPillHeight = 40;
constexpr int kPillHeight = 48;
constexpr double kPillRadius = 79;

}  // namespace

const std::vector<FloatingNavbarItem>& floatingNavbarItems() {
    static const std::vector<FloatingNavbarItem> items = {
        {QStringLiteral("Medição"), tavri_icons::measurementTab},
        {QStringLiteral("Histórico"), tavri_icons::historyTab},
    };
    return items;
}

// Mobile halves the window for two pills side by side: 400 gives 180 each, which with the bar's
// spacing of 8 takes 368 and leaves 32 free.
int floatingNavbarItemWidth(Breakpoint breakpoint, int windowWidth) {
    switch (breakpoint) {
        case Breakpoint::TABLET:
        case Breakpoint::TABLET_1024:
            return 93;
        case Breakpoint::DESKTOP:
            return 190;
        case Breakpoint::MOBILE:
            return windowWidth / 2 - 20;
    }
    return 180;
}

// ---------------------------------------------------------------------------------------

FloatingNavbarPill::FloatingNavbarPill(FloatingNavbarItem item, bool current, QWidget* parent)
    : QAbstractButton(parent),
      item_(std::move(item)),
      current_(current),
      progress_(current ? 1 : 0),
      animation_(new QVariantAnimation(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(item_.label);
    animation_->setEasingCurve(Motion::easeIn());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        update();
    });
}

// current_ flips at once while progress_ follows over the animation, so isCurrent() and the tablet
// label's font weight change before the colours have. Setting the same state again leaves a
// running animation alone.
void FloatingNavbarPill::setCurrent(bool current) {
    if (current == current_)
        return;
    current_ = current;
    animation_->stop();
    const int ms = Motion::duration(300);
    if (ms <= 0) {
        progress_ = current ? 1 : 0;
        update();
        return;
    }
    animation_->setDuration(ms);
    // Starts from the progress reached, not from 0 or 1: a pill turned back at 0.4 fades from 0.4
    // without a jump.
    animation_->setStartValue(progress_);
    animation_->setEndValue(current ? 1.0 : 0.0);
    animation_->start();
}

// sizeHint() reads both breakpoint_ and width_, so they are set before the fixed size is taken
// from it.
void FloatingNavbarPill::setBreakpoint(Breakpoint breakpoint, int windowWidth) {
    breakpoint_ = breakpoint;
    width_ = floatingNavbarItemWidth(breakpoint, windowWidth);
    setFixedSize(sizeHint());
    update();
}

bool FloatingNavbarPill::tabletLayout() const {
    return breakpoint_ == Breakpoint::TABLET || breakpoint_ == Breakpoint::TABLET_1024;
}

QColor FloatingNavbarPill::currentPill() const {
    return token(this, ColorToken::tabSelected);
}

QColor FloatingNavbarPill::otherPill() const {
    if (breakpoint_ == Breakpoint::MOBILE)
        return token(this, ColorToken::navbarBackground);
    return QColor(0, 0, 0, 0);
}

QColor FloatingNavbarPill::pillColor() const {
    return mix(otherPill(), currentPill(), progress_);
}

QColor FloatingNavbarPill::contentColor() const {
    const QColor other = breakpoint_ == Breakpoint::MOBILE ? token(this, ColorToken::tabSelected)
                                                           : token(this, ColorToken::grey10);
    return mix(other, token(this, ColorToken::navbarBackground), progress_);
}

// On a tablet the label's line box has 2 above it and 2 below, which makes the 4 here; paintEvent
// places the label with the same 2.
QSize FloatingNavbarPill::sizeHint() const {
    if (tabletLayout())
        return QSize(width_, kTabletPillHeight + int(TextStyle::regular16.lineBoxHeight()) + 4);
    return QSize(width_, kPillHeight);
}

void FloatingNavbarPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all = rect();
    if (tabletLayout()) {
        // The pill holds the icon; the label sits below it in the other items' colour.
        const QRectF pill(0, 0, all.width(), kTabletPillHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(pillColor());
        p.drawRoundedRect(pill, std::min(kPillRadius, pill.height() / 2),
                          std::min(kPillRadius, pill.height() / 2));
        TavriIcons::paint(p, item_.icon,
                          QRectF(pill.center().x() - 16, pill.center().y() - 16, 32, 32),
                          contentColor());
        const TextStyle style = current_ ? TextStyle::medium16 : TextStyle::regular16;
        p.setFont(style.font());
        const QColor labelColour = breakpoint_ == Breakpoint::MOBILE
                                       ? token(this, ColorToken::tabSelected)
                                       : token(this, ColorToken::grey10);
        p.setPen(labelColour);
        const QRectF label(0, kTabletPillHeight + 2, all.width(), style.lineBoxHeight());
        p.drawText(label, Qt::AlignCenter,
                   p.fontMetrics().elidedText(item_.label, Qt::ElideRight, int(label.width())));
        paintFocusRing(p, this, pill, kTabletPillHeight / 2.0);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(pillColor());
    const double radius = std::min(kPillRadius, all.height() / 2);
    p.drawRoundedRect(all, radius, radius);
    p.setFont(TextStyle::medium16.font());
    const QFontMetricsF metrics(p.font());
    const double pad = 16;
    // What two pads of 16, the icon of 24 and the gap of 8 leave: a 190 pill gives 126. One
    // narrower than 64 gives 0, not a negative width.
    const double room = std::max(0.0, all.width() - 2 * pad - 24 - 8);
    const QString label = metrics.elidedText(item_.label, Qt::ElideRight, room);
    const double contentWidth = 24 + 8 + metrics.horizontalAdvance(label);
    // Mobile centres icon and label as one block, so the elided label is measured first: in a 180
    // pill an advance of 60 makes the block 92 wide and starts it at 44.
    const double x = breakpoint_ == Breakpoint::MOBILE ? all.center().x() - contentWidth / 2 : pad;
    TavriIcons::paint(p, item_.icon, QRectF(x, all.center().y() - 12, 24, 24), contentColor());
    p.setPen(contentColor());
    p.drawText(QRectF(x + 32, 0, room, all.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    paintFocusRing(p, this, all, radius);
}

void FloatingNavbarPill::keyPressEvent(QKeyEvent* event) {
    if (!clickOnEnterKey(*this, event))
        QAbstractButton::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------

FloatingNavbar::FloatingNavbar(std::vector<FloatingNavbarItem> items, int currentIndex,
                               std::function<void(int)> onTap, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), current_(currentIndex), onTap_(std::move(onTap)) {
    setAttribute(Qt::WA_TranslucentBackground);
    layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(8);
    for (int i = 0; i < int(items_.size()); ++i) {
        auto* pill = new FloatingNavbarPill(items_[size_t(i)], i == current_);
        // The tap is only reported: current_ and the pills keep their state until the caller
        // answers with setCurrentIndex(). With an empty onTap_ a tap does nothing.
        connect(pill, &QAbstractButton::clicked, this, [this, i] {
            if (onTap_)
                onTap_(i);
        });
        pills_.push_back(pill);
        layout_->addWidget(pill);
    }
    relayout();
}

void FloatingNavbar::setCurrentIndex(int index) {
    current_ = index;
    for (int i = 0; i < pills_.size(); ++i)
        pills_[i]->setCurrent(i == index);
}

bool FloatingNavbar::isRow() const {
    return layout_->direction() == QBoxLayout::LeftToRight;
}

void FloatingNavbar::previewAs(int width) {
    previewWidth_ = width;
    relayout();
}

void FloatingNavbar::relayout() {
    // A preview width above 0 wins over the window's; previewAs(0) goes back to following the
    // window.
    const int width = previewWidth_ > 0 ? previewWidth_ : Breakpoints::windowWidth(this);
    const Breakpoint breakpoint = Breakpoints::classify(width);
    layout_->setDirection(breakpoint == Breakpoint::MOBILE ? QBoxLayout::LeftToRight
                                                           : QBoxLayout::TopToBottom);
    for (FloatingNavbarPill* pill : pills_)
        pill->setBreakpoint(breakpoint, width);
}

// ParentChange reaches the bar when it is itself given a new parent; Show catches an ancestor that
// was put into another window. Both end in relayout(), as the new window may fall in another width
// class.
bool FloatingNavbar::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        QWidget* top = window();
        if (top != window_) {
            // The filter moves along with the window. window_ is a QPointer, so a former window
            // already destroyed reads as null here.
            if (window_)
                window_->removeEventFilter(this);
            window_ = top;
            if (top != this)
                top->installEventFilter(this);
        }
        relayout();
    }
    return QWidget::event(event);
}

bool FloatingNavbar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------

namespace {

// The page's outermost scroll area, the one it shows before one it keeps hidden (a page may
// swap its content, and the one it swapped out goes away later).
QAbstractScrollArea* scrollAreaOf(QWidget* page) {
    if (auto* area = qobject_cast<QAbstractScrollArea*>(page))
        return area;
    QAbstractScrollArea* hidden = nullptr;
    // Searched level by level, so a shallower area is found before a deeper one. The children of
    // an area are not queued, which keeps nested areas out.
    QList<QWidget*> level{page};
    while (!level.isEmpty()) {
        QList<QWidget*> next;
        for (QWidget* parent : level) {
            for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                auto* area = qobject_cast<QAbstractScrollArea*>(child);
                // isVisibleTo asks about the child relative to its parent, so an area on a page
                // not yet on screen still counts as shown. The first hidden area is only
                // remembered: a visible one deeper down wins over it.
                if (area && child->isVisibleTo(parent))
                    return area;
                if (area && !hidden)
                    hidden = area;
                if (!area)
                    next << child;
            }
        }
        level = next;
    }
    return hidden;
}

}  // namespace

// Header area, bar and page view lie in no layout of this widget; place() sets their geometry.
// pages_ has to be set before the filters and connections below, which read it.
FlexibleTopNavBar::FlexibleTopNavBar(const QList<QWidget*>& pages, QWidget* header,
                                     int headerHeight, TabController* controller, QWidget* parent)
    : QWidget(parent), headerHeight_(headerHeight) {
    headerArea_ = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(headerArea_);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    if (header)
        headerLayout->addWidget(header);
    headerLayout->addStretch(1);

    const auto style = topNavBarStyle(TopNavBarVariant::historico);
    strip_ = new NavTabStrip({QStringLiteral("Medições"), QStringLiteral("Gráficos")},
                             TopNavBarVariant::historico, controller);
    auto* holder = new QWidget;
    auto* inner = new QVBoxLayout(holder);
    inner->setContentsMargins(4, 4, 4, 4);
    inner->addWidget(strip_);
    auto* card = TavriCard::rounded(holder);
    card->setFixedHeight(style.barHeight);
    bar_ = new QWidget(this);
    auto* barLayout = new QVBoxLayout(bar_);
    barLayout->setContentsMargins(0, 0, 0, 16);
    barLayout->addWidget(card);

    pages_ = makePageView(pages, controller, this);
    // A page that builds its content anew (the charts do at each result) brings a new area.
    for (QWidget* page : pages)
        page->installEventFilter(this);
    connect(controller, &TabController::indexChanged, this,
            [this](int i) { follow(pages_->widget(i)); });
    follow(pages_->currentWidget());
    // A control of a half-hidden header that takes the keyboard focus brings the header back.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // place() raises the 0 to leastOffset(), so on a short window the header comes back only
        // as far as the least page height allows.
        if (offset_ > 0 && now && headerArea_->isAncestorOf(now)) {
            offset_ = 0;
            place();
        }
    });
}

bool FlexibleTopNavBar::eventFilter(QObject* watched, QEvent* event) {
    const bool changed =
        event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved;
    if (changed && watched == pages_->currentWidget() && !refollowQueued_) {
        // Once the page has shown what it swapped in.
        refollowQueued_ = true;
        // ChildAdded can arrive while the child is still being constructed, so the search for its
        // scroll area waits for the event loop. refollowQueued_ folds a burst of additions and
        // removals into one follow(), and is cleared first so that later changes queue again.
        QMetaObject::invokeMethod(
            this,
            [this] {
                refollowQueued_ = false;
                follow(pages_->currentWidget());
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

// Moves the scroll connection to the given page's bar. Finding the same bar again changes nothing,
// so repeated calls keep lastValue_ and the offset.
void FlexibleTopNavBar::follow(QWidget* page) {
    QAbstractScrollArea* area = scrollAreaOf(page);
    QScrollBar* scroll = area ? area->verticalScrollBar() : nullptr;
    if (scroll == followed_)
        return;
    disconnect(scrollConnection_);
    followed_ = scroll;
    if (!scroll)
        return;
    // Taken before any change is heard, so the first delta counts from where this page stands and
    // not from the former page's value.
    lastValue_ = scroll->value();
    scrollConnection_ =
        connect(scroll, &QScrollBar::valueChanged, this, &FlexibleTopNavBar::scrolled);
    // A page that has not scrolled shows the header whole: one that cannot scroll (the charts'
    // empty state) would never bring it back.
    if (lastValue_ == 0 && offset_ > leastOffset()) {
        offset_ = leastOffset();
        place();
    }
}

// The amount by which header, bar and least page exceed the height: 165 + 66 + 300 in a height of
// 500 is 31 too much, so 31 stays hidden. In 600 everything fits and the clamp gives 0.
int FlexibleTopNavBar::leastOffset() const {
    return std::clamp(headerAreaHeight() + kBarHeight + leastPageHeight_ - height(), 0,
                      headerAreaHeight());
}

// A larger least height makes place() raise the offset. A smaller one gives the header back at
// once only when the followed page is at its top; otherwise the offset stays as it is.
void FlexibleTopNavBar::setLeastPageHeight(int height) {
    if (height == leastPageHeight_)
        return;
    leastPageHeight_ = height;
    place();
}

void FlexibleTopNavBar::scrolled(int value) {
    const int delta = value - lastValue_;
    // Recorded even when the change is ignored below, or the next real scroll would count the
    // layout's shift as its own.
    lastValue_ = value;
    // The page's range followed the room the header gave or took: nobody scrolled.
    if (placing_ || !followed_)
        return;
    // The top of the page shows the header whole, whatever brought the page there: a range that
    // shrank (a taller window, a shorter header) takes the value down without a scroll back.
    if (value == 0) {
        if (offset_ > leastOffset()) {
            offset_ = leastOffset();
            place();
        }
        return;
    }
    // Down hides the header as far as the content moves; up brings it straight back.
    int next = std::clamp(offset_ + delta, leastOffset(), headerAreaHeight());
    if (delta > 0) {
        // The room the header gives shortens the page's range. Hiding it no further than half
        // of what the page overflows with it whole keeps the value within the shortened range
        // and above the offset, so that the end stays in reach and the top brings it all back.
        const int overflow = followed_->maximum() + offset_;
        // The outer max keeps a scroll down from showing more header when the limit lies below the
        // present offset, as after the content became shorter.
        next = std::max(offset_, std::min(next, overflow / 2));
    }
    if (next == offset_)
        return;
    offset_ = next;
    place();
}

// The offset is cut to the new area height here, as place() does not lower it to that: a fully
// hidden area of 265 that becomes 165 stays fully hidden at 165, and the bar stays at the top edge
// instead of above it.
void FlexibleTopNavBar::setHeaderHeight(int headerHeight) {
    if (headerHeight == headerHeight_)
        return;
    headerHeight_ = headerHeight;
    offset_ = std::min(offset_, headerAreaHeight());
    place();
}

void FlexibleTopNavBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Turns offset_ into geometry. With a header area of 165 and an offset of 30, the header sits at
// -30, the bar at 135 and the pages from 201 down.
void FlexibleTopNavBar::place() {
    offset_ = std::max(offset_, leastOffset());
    {
        // Resizing the pages changes the scroll range and may move the value, which calls
        // scrolled() from inside this block; the flag makes it record the value and leave the
        // offset alone. The flag is restored at the inner brace, before the check below.
        const QScopedValueRollback<bool> placing(placing_, true);
        const int w = width();
        const int headerBottom = headerAreaHeight() - offset_;
        headerArea_->setGeometry(0, -offset_, w, headerAreaHeight());
        // Scrolled away entirely, its controls leave the Tab chain.
        headerArea_->setVisible(offset_ < headerAreaHeight());
        bar_->setGeometry(0, headerBottom, w, kBarHeight);
        const int top = headerBottom + kBarHeight;
        pages_->setGeometry(0, top, w, std::max(0, height() - top));
    }
    // The room the header gave may have taken the page back to its top (the range shrank to
    // nothing): there the header is whole.
    if (offset_ > leastOffset() && followed_ && followed_->value() == 0) {
        // The offset now equals leastOffset(), so the nested call does not enter this branch
        // again.
        offset_ = leastOffset();
        place();
    }
}

// ---------------------------------------------------------------------------------------

TavriTab::TavriTab(QString label, char32_t icon, bool selected, std::function<void()> onPressed,
                   QWidget* parent)
    : QAbstractButton(parent), icon_(icon), selected_(selected) {
    setText(label);
    setObjectName(label);  // the label's key
    setFocusPolicy(Qt::StrongFocus);
    if (onPressed)
        connect(this, &QAbstractButton::clicked, this, std::move(onPressed));
}

void TavriTab::keyPressEvent(QKeyEvent* event) {
    if (!clickOnEnterKey(*this, event))
        QAbstractButton::keyPressEvent(event);
}

void TavriTab::setSelected(bool selected) {
    selected_ = selected;
    update();
}

QColor TavriTab::fillColor() const {
    return selected_ ? token(this, ColorToken::tabSelected) : QColor(0, 0, 0, 0);
}

QColor TavriTab::labelColor() const {
    return token(this, selected_ ? ColorToken::pageBackground : ColorToken::commonText);
}

int TavriTab::widthFor(const QString& label) {
    // The label's real advance, rounded up with a pixel to spare: eliding at exactly the integer
    // advance still cuts it.
    const QFontMetricsF metrics(TextStyle::medium16.font());
    // An advance of 85.2 becomes 86, then 87, and with 64 for margins, icon and gap gives 151; an
    // advance of 80 gives 145 and is lifted to 150. paintEvent subtracts the same 64, so the two
    // sums must change together.
    const int text = static_cast<int>(std::ceil(metrics.horizontalAdvance(label))) + 1;
    return std::max(kMinWidth, 16 + 24 + 8 + text + 16);
}

QSize TavriTab::sizeHint() const {
    return QSize(widthFor(text()), kHeight);
}

QSize TavriTab::minimumSizeHint() const {
    return QSize(kMinWidth, kHeight);
}

void TavriTab::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all = rect();
    const double radius = std::min(39.0, all.height() / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(all, radius, radius);
    TavriIcons::paint(p, icon_, QRectF(16, all.center().y() - 12, 24, 24), labelColor());
    p.setFont(TextStyle::medium16.font());
    p.setPen(labelColor());
    const QRectF box(16 + 24 + 8, 0, std::max(0.0, all.width() - 16 - 24 - 8 - 16), all.height());
    p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, int(box.width())));
    paintFocusRing(p, this, all, radius);
}

// ---------------------------------------------------------------------------------------

namespace {

// A round button over one end of the strip, pointing at what lies beyond it.
class CarouselArrow final : public QAbstractButton, public TokenAware {
  public:
    static constexpr int kSide = 40;
    CarouselArrow(bool towardsEnd, QWidget* parent) : QAbstractButton(parent), end_(towardsEnd) {
        setFixedSize(kSide, kSide);
        setCursor(Qt::PointingHandCursor);
        // The strip's tabs are the keyboard's way along it; the arrows serve the pointer.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(towardsEnd ? QStringLiteral("Mais atividades")
                                     : QStringLiteral("Atividades anteriores"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(QPen(token(this, ColorToken::grey5), 1));
        p.setBrush(token(this, ColorToken::cardSurface));
        p.drawEllipse(box);
        // The origin moves to the centre first, so the half turn spins the chevron in place.
        p.translate(box.center());
        if (!end_)
            p.rotate(180);
        TavriIcons::paint(p, tavri_icons::chevron, QRectF(-10, -10, 20, 20),
                          token(this, ColorToken::commonIcon));
    }

  private:
    bool end_;
};

// Under an arrow the strip fades into the page it lies on: a label running on beneath the
// arrow would show a letter or two on either side of it.
class CarouselFade final : public QWidget, public TokenAware {
  public:
    static constexpr int kFadeLength = 24;
    CarouselFade(bool atEnd, QWidget* parent) : QWidget(parent), end_(atEnd) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedWidth(CarouselArrow::kSide + kFadeLength);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor ground = token(this, ColorToken::pageBackground);
        QColor clear = ground;
        clear.setAlpha(0);
        // The widget is 40 + 24 = 64 wide, so solid is 0.375: at the end the colour builds up over
        // the first 24 and is opaque under the whole arrow. At the start the stops are mirrored,
        // with 0.625 as the edge.
        const double solid = double(kFadeLength) / width();
        QLinearGradient fade(0, 0, width(), 0);
        fade.setColorAt(end_ ? 0 : 1, clear);
        fade.setColorAt(end_ ? solid : 1 - solid, ground);
        fade.setColorAt(end_ ? 1 : 0, ground);
        p.fillRect(rect(), fade);
    }

  private:
    bool end_;
};

}  // namespace

// The places lie on strip_, which scrolls, while arrows and fades are children of the scroll area
// itself and stay put above it. Places start as null until buildVisible() fills them; a negative
// itemCount counts as 0.
CustomCarouselSlider::CustomCarouselSlider(CarouselOptions options, std::vector<ItemFactory> items,
                                           int itemCount, QWidget* parent)
    : QScrollArea(parent),
      options_(options),
      items_(std::move(items)),
      itemCount_(std::max(itemCount, 0)),
      strip_(new QWidget),
      places_(size_t(itemCount_), nullptr),
      scroll_(new QVariantAnimation(this)) {
    setFrameShape(QFrame::NoFrame);
    // Its places hold the stops; a scroll area is one of its own by default, drawn nowhere.
    setFocusPolicy(Qt::NoFocus);
    // Off means not drawn: the horizontal bar still holds the offset and range that the methods
    // below work with.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    setFixedHeight(options_.height);
    viewport()->setAutoFillBackground(false);
    setWidget(strip_);
    // setWidget fills the strip with the palette's window colour: it shows what it lies on,
    // in either theme.
    strip_->setAutoFillBackground(false);
    scroll_->setEasingCurve(Motion::linear());
    connect(scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { horizontalScrollBar()->setValue(v.toInt()); });
    QScroller::grabGesture(viewport(), QScroller::LeftMouseButtonGesture);
    QScroller::grabGesture(viewport(), QScroller::TouchGesture);
    for (int end = 0; end < 2; ++end) {
        auto* fade = new CarouselFade(end == 1, this);
        fade->hide();
        fades_[end] = fade;
        auto* arrow = new CarouselArrow(end == 1, this);
        arrow->hide();
        connect(arrow, &QAbstractButton::clicked, this, [this, end] { stepBy(end ? 1 : -1); });
        arrows_[end] = arrow;
    }
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeArrows(); });
}

// The fraction is taken of the window, not the viewport: 0.2 of 1000 is 200, which beats a minimum
// of 190, while 800 gives 160 and falls back to 190.
int CustomCarouselSlider::placeWidth() const {
    return std::max(options_.minPlaceWidth,
                    int(std::lround(Breakpoints::windowWidth(this) * options_.viewportFraction)));
}

int CustomCarouselSlider::placeWidth(int i) const {
    const size_t at = size_t(i);
    const int own = at < options_.placeMinWidths.size() ? options_.placeMinWidths[at] : 0;
    return std::max(placeWidth(), own);
}

// Sums the widths before i, since places may differ. i = itemCount_ gives the end of the last
// place, which placeArrows() uses as the total; a larger i gives the same.
int CustomCarouselSlider::placeStart(int i) const {
    int start = 0;
    for (int j = 0; j < std::min(i, itemCount_); ++j)
        start += placeWidth(j);
    return start;
}

int CustomCarouselSlider::offset() const {
    return horizontalScrollBar()->value();
}

QWidget* CustomCarouselSlider::place(int i) const {
    return i >= 0 && i < itemCount_ ? places_[size_t(i)] : nullptr;
}

// A call during an earlier scroll takes over from the position reached, and the earlier done is
// dropped without running: of two quick tab presses only the second selects.
void CustomCarouselSlider::animateToPage(int p, std::function<void()> done) {
    if (!laidOut_ || viewport()->width() <= 0)
        return;
    scroll_->stop();
    // A callback stays connected to the shared animation after it has run; without this it would
    // run again at the end of the next scroll.
    disconnect(scroll_, &QVariantAnimation::finished, this, nullptr);
    const int target =
        std::min(placeStart(std::clamp(p, 0, itemCount_)), horizontalScrollBar()->maximum());
    const int ms = Motion::duration(300);
    if (ms <= 0) {
        horizontalScrollBar()->setValue(target);
        if (done)
            done();
        return;
    }
    scroll_->setDuration(ms);
    scroll_->setStartValue(offset());
    scroll_->setEndValue(target);
    if (done)
        connect(scroll_, &QVariantAnimation::finished, this, std::move(done));
    scroll_->start();
}

void CustomCarouselSlider::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    layoutPlaces();
}

void CustomCarouselSlider::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    buildVisible();
}

// Runs at each resize, because place widths depend on the window's width. laidOut_ is set before
// placeArrows() reads it.
void CustomCarouselSlider::layoutPlaces() {
    // The last place can still be scrolled to the start.
    const int last = std::max(itemCount_ - 1, 0);
    // Five places of 200 in a viewport of 700 make the strip 800 + 700 = 1500 wide, so the scroll
    // ends at 800, the last place's start.
    strip_->resize(std::max(placeStart(last) + viewport()->width(), viewport()->width()),
                   options_.height);
    for (int i = 0; i < itemCount_; ++i)
        if (places_[size_t(i)])
            places_[size_t(i)]->setGeometry(placeStart(i), 0, placeWidth(i), options_.height);
    laidOut_ = viewport()->width() > 0;
    buildVisible();
    placeArrows();
}

void CustomCarouselSlider::buildVisible() {
    if (placeWidth() <= 0)
        return;
    const int from = offset();
    const int to = offset() + viewport()->width();
    int start = 0;
    for (int i = 0; i < itemCount_; ++i) {
        const int w = placeWidth(i);
        // A place ending exactly at the left edge is left out, while one starting exactly at the
        // right edge is built already: with places of 200 and a viewport of 800 at offset 0,
        // places 0 to 4 are built. Once built, a place is kept.
        if (start + w > from && start <= to && !places_[size_t(i)]) {
            QWidget* built = items_.empty() ? new QWidget : items_[size_t(i) % items_.size()]();
            built->setParent(strip_);
            built->setGeometry(start, 0, w, options_.height);
            built->show();
            places_[size_t(i)] = built;
        }
        start += w;
    }
}

void CustomCarouselSlider::placeArrows() {
    // Five places of 200 with an endSpace of 40 end at 960, so in a viewport of 700 the end arrow
    // goes at offset 260, although the strip scrolls on to 800.
    const int contentEnd = placeStart(itemCount_) - options_.endSpace;
    const bool before = laidOut_ && offset() > 0;
    const bool after = laidOut_ && offset() + viewport()->width() < contentEnd;
    const int top = (height() - CarouselArrow::kSide) / 2;
    arrows_[0]->move(0, top);
    arrows_[1]->move(width() - CarouselArrow::kSide, top);
    fades_[0]->setGeometry(0, 0, fades_[0]->width(), height());
    fades_[1]->setGeometry(width() - fades_[1]->width(), 0, fades_[1]->width(), height());
    const bool shown[2] = {before, after};
    for (int end = 0; end < 2; ++end) {
        fades_[end]->setVisible(shown[end]);
        arrows_[end]->setVisible(shown[end]);
        // Raised in this order, the arrow lies on its fade and both lie on the viewport.
        fades_[end]->raise();
        arrows_[end]->raise();
    }
}

void CustomCarouselSlider::stepBy(int direction) {
    // To the next place that starts beyond the view's start, or back to the one before it.
    const int now = offset();
    // Used when no place qualifies: the last place forwards, the first backwards. Without places
    // the forward value is -1, which animateToPage() clamps to 0.
    int target = direction > 0 ? itemCount_ - 1 : 0;
    for (int i = 0; i < itemCount_; ++i) {
        const int start = placeStart(i);
        // Forwards the first start beyond the view is the nearest, so the loop stops; backwards it
        // runs on and keeps the last one before. With starts at 0, 200 and 400 and the view at
        // 250, that is 400 or 200.
        if (direction > 0 && start > now) {
            target = i;
            break;
        }
        if (direction < 0 && start < now)
            target = i;
    }
    animateToPage(target);
}

// ---------------------------------------------------------------------------------------

const std::vector<TavriTabEntry>& activityTabEntries() {
    static const std::vector<TavriTabEntry> entries = [] {
        std::vector<TavriTabEntry> list;
        for (ActivitiesPerformance activity : activitiesInDisplayOrder()) {
            const std::string_view name = enumName(activity);
            const std::string_view text = label(activity);
            list.push_back({QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                            icon(activity)});
        }
        return list;
    }();
    return entries;
}

TavriTabBar::TavriTabBar(std::function<void(const TavriTabEntry&)> onSelect,
                         std::vector<TavriTabEntry> entries, QWidget* parent)
    : QWidget(parent),
      entries_(std::move(entries)),
      onSelect_(std::move(onSelect)),
      tabs_(entries_.size()) {
    // The factories run later, when buildVisible() needs a place, and read selected_ then: a tab
    // first scrolled into view after another selection comes up in the right state. They write
    // into tabs_, which therefore has its full size beforehand.
    std::vector<CustomCarouselSlider::ItemFactory> items;
    for (size_t i = 0; i < entries_.size(); ++i) {
        items.push_back([this, i]() -> QWidget* {
            auto* place = new QWidget;
            auto* row = new QHBoxLayout(place);
            row->setContentsMargins(0, 0, kSpaceAfterTab, 0);
            auto* tab = new TavriTab(entries_[i].label, entries_[i].icon, int(i) == selected_,
                                     [this, i] { press(int(i)); });
            row->addWidget(tab);
            tabs_[i] = tab;
            return place;
        });
    }
    CarouselOptions options;
    // The gap after a tab is part of its place, as the right margin above, so both least widths
    // include it: 150 + 40 = 190 here.
    options.minPlaceWidth = TavriTab::kMinWidth + kSpaceAfterTab;
    for (const TavriTabEntry& entry : entries_)
        options.placeMinWidths.push_back(TavriTab::widthFor(entry.label) + kSpaceAfterTab);
    options.endSpace = kSpaceAfterTab;
    carousel_ = new CustomCarouselSlider(options, std::move(items), int(entries_.size()));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(carousel_);
}

TavriTab* TavriTabBar::tab(int position) const {
    return position >= 0 && position < int(tabs_.size()) ? tabs_[size_t(position)].data() : nullptr;
}

// Nothing is selected at once: the lambda runs when the scroll ends, so selected() keeps the old
// position until then, and a press before the strip is laid out has no effect. position must be a
// valid index, as the lambda indexes entries_ with it.
void TavriTabBar::press(int position) {
    carousel_->animateToPage(position, [this, position] {
        selected_ = position;
        // Tabs not built yet are null and skipped; they take their state from selected_ when
        // built.
        for (size_t i = 0; i < tabs_.size(); ++i)
            if (tabs_[i])
                tabs_[i]->setSelected(int(i) == position);
        if (onSelect_)
            onSelect_(entries_[size_t(position)]);
    });
}

}  // namespace tavri

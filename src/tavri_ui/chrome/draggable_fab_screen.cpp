/*
 * Draws the side tab, tells its taps, double taps and drags apart, and lays it over a page while a
 * flag is set. A press records where a drag would start, moves past the drag threshold shift the
 * tab, and a release starts a timer whose end is the tap, so that a double click can still cancel
 * it. target_ holds the place of the tab itself, while the widget stands kShadow further left. The
 * page wrapper makes, replaces and retires the tab in follow(), which the flag, resizes and
 * showings all lead to.
 */
#include "tavri_ui/chrome/draggable_fab_screen.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_design_system/tokens/motion.h"
#include "tavri_design_system/tokens/text_style.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"

namespace tavri {
namespace {

const QString kLabel = QStringLiteral("Como avaliamos");
constexpr int kIconSize = 24;
constexpr int kPadding = 8;
constexpr int kShadow = 4;

bool widerThanMobile(const QWidget* widget) {
    return Breakpoints::widerThanMobile(Breakpoints::windowWidth(widget));
}

}  // namespace

DraggableFABScreen::DraggableFABScreen(int tabWidth, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent),
      tabWidth_(tabWidth),
      onTap_(std::move(onTap)),
      tapTimer_(new QTimer(this)),
      animation_(new QVariantAnimation(this)) {
    setObjectName("draggable_fab");
    setAccessibleName(kLabel);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The shadow falls below and to the left of the tab, inside the widget.
    resize(tabWidth_ + kShadow, kHeight + kShadow);
    tapTimer_->setSingleShot(true);
    // A single tap is therefore reported only after the double click interval has run out.
    tapTimer_->setInterval(QApplication::doubleClickInterval());
    connect(tapTimer_, &QTimer::timeout, this, &DraggableFABScreen::tap);
    animation_->setEasingCurve(Motion::easeInOut());
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { move(value.toPoint()); });
    connect(animation_, &QVariantAnimation::finished, this, [this] { animating_ = false; });
    resetPosition();
}

bool DraggableFABScreen::showsText() const {
    return widerThanMobile(this);
}

QSize DraggableFABScreen::sizeHint() const {
    return QSize(tabWidth_ + kShadow, kHeight + kShadow);
}

// Without a parent the tab's own size stands in, so the placing arithmetic still has bounds.
QSize DraggableFABScreen::area() const {
    return parentWidget() ? parentWidget()->size() : size();
}

void DraggableFABScreen::moveTo(QPoint position) {
    animation_->stop();
    // stop() emits no finished signal when it cuts an animation short, so the flag has to be
    // cleared here.
    animating_ = false;
    target_ = position;
    // The widget starts kShadow left of the tab, so that the shadow shows.
    move(position - QPoint(kShadow, 0));
}

void DraggableFABScreen::resetPosition() {
    moveTo(QPoint(area().width() - tabWidth_, widerThanMobile(this) ? 250 : 150));
}

void DraggableFABScreen::tap() {
    if (onTap_)
        onTap_();
}

void DraggableFABScreen::doubleTap() {
    animating_ = true;
    const int drawn = tabWidth_ > 0 ? tabWidth_ : kUnmeasuredWidth;
    // inset_ picks this move's destination and is then flipped for the next one. In a parent 400
    // wide a tab of 40 goes to 400 - 40 = 360 when it is false, and to 400 - 48 = 352 when it is
    // true.
    const int x = inset_ ? area().width() - (drawn + kInset) : area().width() - tabWidth_;
    inset_ = !inset_;
    const QPoint to(x, target_.y());
    // Stored before the movement ends, so target() tells the destination and a drag begun
    // meanwhile starts from there.
    target_ = to;
    const int duration = Motion::duration(200);
    // With no time to animate the tab jumps, and no finished signal would come to clear
    // animating_.
    if (duration <= 0) {
        move(to - QPoint(kShadow, 0));
        animating_ = false;
        return;
    }
    // Stopping a running move early emits no finished, so animating_ stays true for the move that
    // starts here.
    animation_->stop();
    animation_->setDuration(duration);
    // Starts from where the widget is now, even halfway through an earlier move, so it does not
    // jump.
    animation_->setStartValue(pos());
    animation_->setEndValue(to - QPoint(kShadow, 0));
    animation_->start();
}

void DraggableFABScreen::panStart(QPoint pointer) {
    panPointer_ = pointer;
    panPosition_ = target_;
}

void DraggableFABScreen::panUpdate(QPoint pointer) {
    inset_ = false;
    // Measured from the start of the drag, not from the last event, so clamping loses nothing.
    // From a tab at (360, 150), a pointer going from (380, 160) to (300, 200) gives (280, 190).
    const QPoint moved = panPosition_ + (pointer - panPointer_);
    const QSize room = area();
    // A tab of 40 in an area of 400 by 600 may reach x 0 to 360 and y 0 to 565. The inner max
    // keeps the upper bound from falling below 0, which std::clamp does not allow, when the area
    // is smaller than the tab.
    moveTo(QPoint(std::clamp(moved.x(), 0, std::max(0, room.width() - tabWidth_)),
                  std::clamp(moved.y(), 0, std::max(0, room.height() - kHeight))));
}

void DraggableFABScreen::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    pressed_ = true;
    dragging_ = false;
    // Taken in the parent's coordinates, because the widget's own move along with it during the
    // drag.
    panStart(mapToParent(event->position().toPoint()));
}

void DraggableFABScreen::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_)
        return;
    const QPoint pointer = mapToParent(event->position().toPoint());
    // The threshold counts only until the drag begins; after that even the smallest move is
    // followed.
    if (!dragging_ && (pointer - panPointer_).manhattanLength() < QApplication::startDragDistance())
        return;
    dragging_ = true;
    // A tap still waiting from an earlier click is dropped once a drag begins.
    tapTimer_->stop();
    panUpdate(pointer);
}

void DraggableFABScreen::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_)
        return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    // The release that ends a double click, or a drag, is no tap.
    if (!dragging_ && !std::exchange(doubleClicked_, false))
        tapTimer_->start();
    dragging_ = false;
}

void DraggableFABScreen::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(event);
    // The first click's release has already started the timer; stopping it keeps that click from
    // also opening the page. Qt sends this event in place of the second press, so pressed_ is set
    // here for the coming release to be accepted.
    tapTimer_->stop();
    pressed_ = true;
    doubleClicked_ = true;
    doubleTap();
}

void DraggableFABScreen::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // A held key taps once; its repeats are swallowed. Keys have no double tap, so there
            // is no wait for the timer.
            if (!event->isAutoRepeat())
                tap();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void DraggableFABScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tab(kShadow, 0, tabWidth_, kHeight);
    const CornerRadii radii{8, 0, 0, 8};
    // Four faint layers, shifted from (-2, 2.5) down to (-0.5, 1), add up to a shadow that is
    // darkest close to the tab.
    for (int i = kShadow; i > 0; --i) {
        painter.fillPath(roundedPath(tab.translated(-i / 2.0, i / 2.0 + 0.5), radii),
                         QColor(0, 0, 0, 14));
    }
    painter.fillPath(roundedPath(tab, radii), QColor::fromRgba(colors(this).primaryYellow()));
    paintFocusRing(painter, this, tab, radii);
    const QRectF icon(tab.left() + kPadding, (kHeight - kIconSize) / 2.0, kIconSize, kIconSize);
    TavriIcons::paint(painter, tavri_icons::hint, icon, Qt::black);
    if (!showsText())
        return;
    painter.setFont(TextStyle::bold14.font());
    painter.setPen(Qt::black);
    // With a tab 167 wide, the icon spans 12 to 36 and the text starts at 42 with 121 left for it;
    // a longer label is elided.
    const QRectF text(icon.right() + 6, 0, tab.right() - icon.right() - 6 - kPadding, kHeight);
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(kLabel, Qt::ElideRight, int(text.width())));
}

// ---- DraggableFABScreenProviderState ----

DraggableFABScreenProviderState::DraggableFABScreenProviderState(QWidget* page,
                                                                 DraggableFABScreenProvider* flag,
                                                                 std::function<void()> onTap,
                                                                 QWidget* parent)
    : QWidget(parent), page_(page), flag_(flag), onTap_(std::move(onTap)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (page)
        layout->addWidget(page);
    if (!flag)
        return;
    connect(flag, &DraggableFABScreenProvider::changed, this,
            &DraggableFABScreenProviderState::follow);
    // The signal tells only later changes, so the flag's present value is applied by hand.
    follow(flag->visible());
}

int DraggableFABScreenProviderState::wantedTabWidth() const {
    return widerThanMobile(this) ? DraggableFABScreen::kWideWidth
                                 : DraggableFABScreen::kNarrowWidth;
}

void DraggableFABScreenProviderState::follow(bool visible) {
    if (!visible) {
        retireWidget(tab_);
        return;
    }
    // A tab's width is fixed when it is made, so a new width class needs a new tab; one that
    // already fits is kept where it was dragged.
    if (tab_ && tab_->tabWidth() == wantedTabWidth())
        return;
    retireWidget(tab_);
    tab_ = new DraggableFABScreen(
        wantedTabWidth(),
        [this] {
            if (flag_)
                flag_->setHide();
            if (onTap_)
                onTap_();
        },
        this);
    tab_->show();
    // The tab is in no layout and overlaps the page, so it has to be lifted above it.
    tab_->raise();
}

void DraggableFABScreenProviderState::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!tab_)
        return;
    // A replaced tab is placed by its own constructor; one that is kept is put back by
    // resetPosition().
    if (tab_->tabWidth() != wantedTabWidth())
        return follow(true);
    tab_->resetPosition();
    tab_->raise();
}

void DraggableFABScreenProviderState::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The width class may have changed while the page was hidden.
    if (tab_)
        follow(true);
}

}  // namespace tavri

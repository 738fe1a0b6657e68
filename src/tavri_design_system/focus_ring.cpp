/*
 * Tracks whether the keyboard or a pointer is in use and draws a two-tone ring on the focused
 * control while the keyboard is. One shared state is set by an event filter on the application,
 * which trackKeyboardFocus has to install before input can change it. A change of state repaints
 * the focused widget and the layers laid over controls; a ring is drawn only if its control has
 * focus and is enabled. A control gets its ring from such a layer or by calling paintFocusRing
 * while it paints.
 */
#include "tavri_design_system/focus_ring.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>

namespace tavri {

namespace {

constexpr double kOuterWidth = 2;
constexpr double kInnerWidth = 1.5;

// A modifier pressed alone, such as Shift held for a click, does not count as keyboard use.
bool isModifierOnly(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

CornerRadii inset(const CornerRadii& radii, double by) {
    auto less = [by](double r) { return std::max(0.0, r - by); };
    return {less(radii.topLeft), less(radii.topRight), less(radii.bottomRight),
            less(radii.bottomLeft)};
}

// Lies over a control's children and draws the control's ring.
class FocusRingLayer final : public QWidget {
  public:
    FocusRingLayer(QWidget* control, CornerRadii radii)
        : QWidget(control), control_(control), radii_(radii) {
        setObjectName(QStringLiteral("focus_ring"));
        // The layer covers the whole control, so without this it would take the control's clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        control->installEventFilter(this);
        connect(&KeyboardFocus::instance(), &KeyboardFocus::changed, this,
                qOverload<>(&QWidget::update));
        follow();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == control_) {
            switch (event->type()) {
                case QEvent::Resize:
                // A new child is stacked above its siblings, so the layer has to be raised again
                // to stay on top.
                case QEvent::ChildAdded:
                case QEvent::Show:
                    follow();
                    break;
                case QEvent::FocusIn:
                case QEvent::FocusOut:
                case QEvent::EnabledChange:
                    update();
                    break;
                default:
                    break;
            }
        }
        // Only observes: the control still handles the event itself.
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Asks about the control's focus, not the layer's, which accepts none.
        paintFocusRing(painter, control_, QRectF(rect()), radii_);
    }

  private:
    void follow() {
        setGeometry(control_->rect());
        raise();
    }

    QWidget* control_;
    CornerRadii radii_;
};

}  // namespace

KeyboardFocus& KeyboardFocus::instance() {
    // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
    static KeyboardFocus* focus = new KeyboardFocus;
    return *focus;
}

void KeyboardFocus::setActive(bool active) {
    if (active == active_)
        return;
    active_ = active;
    // Reaches a focused control that paints its own ring; the layers repaint through the signal
    // below.
    if (QWidget* focused = QApplication::focusWidget())
        focused->update();
    emit changed();
}

// Turns the ring on unless the last press was a pointer's; after a pointer press the state stays
// as it was.
void KeyboardFocus::focusHandedOn() {
    if (!pointerLast_)
        setActive(true);
}

// An application filter runs before the receiver, so the state is already set when a Tab press
// moves the focus.
bool KeyboardFocus::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
            if (!isModifierOnly(static_cast<QKeyEvent*>(event)->key())) {
                pointerLast_ = false;
                setActive(true);
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            pointerLast_ = true;
            setActive(false);
            break;
        case QEvent::FocusIn:
            switch (static_cast<QFocusEvent*>(event)->reason()) {
                case Qt::TabFocusReason:
                case Qt::BacktabFocusReason:
                case Qt::ShortcutFocusReason:
                    setActive(true);
                    break;
                case Qt::MouseFocusReason:
                    setActive(false);
                    break;
                default:
                    // The window coming back, or the program moving the focus: as before.
                    break;
            }
            break;
        default:
            break;
    }
    return false;
}

void trackKeyboardFocus(QApplication& application) {
    // The pointer clears itself when the application is destroyed, so a later one gets the filter
    // too, even at the same address.
    static QPointer<QApplication> tracked;
    if (tracked == &application)
        return;
    tracked = &application;
    application.installEventFilter(&KeyboardFocus::instance());
}

bool showsFocusRing(const QWidget* widget) {
    return widget && widget->hasFocus() && widget->isEnabled() &&
           KeyboardFocus::instance().active();
}

void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& box,
                    const CornerRadii& radii) {
    if (showsFocusRing(widget))
        drawFocusRing(painter, widget, box, radii);
}

void drawFocusRing(QPainter& painter, const QWidget* widget, const QRectF& box,
                   const CornerRadii& radii) {
    const auto& set = colors(widget);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so each path is inset by half its pen's width to stay inside
    // the box. The outer line, inset by 1, covers 0 to 2 from the edge; the inner one, inset by
    // 2.75, covers 2 to 3.5 and so meets it without overlap.
    const double outer = kOuterWidth / 2;
    painter.setPen(QPen(QColor::fromRgba(set.commonText()), kOuterWidth));
    painter.drawPath(roundedPath(box.adjusted(outer, outer, -outer, -outer), inset(radii, outer)));
    const double inner = kOuterWidth + kInnerWidth / 2;
    painter.setPen(QPen(QColor::fromRgba(set.pageBackground()), kInnerWidth));
    painter.drawPath(roundedPath(box.adjusted(inner, inner, -inner, -inner), inset(radii, inner)));
    painter.restore();
}

void paintFocusRing(QPainter& painter, const QWidget* widget, const QRectF& box, double radius) {
    paintFocusRing(painter, widget, box, CornerRadii::all(radius));
}

void paintFocusRing(QPainter& painter, const QWidget* widget, double radius) {
    paintFocusRing(painter, widget, QRectF(widget->rect()), radius);
}

void installFocusRing(QWidget* control, const CornerRadii& radii) {
    // The control owns the layer as its parent. Each call adds another layer, so call this once
    // per control.
    new FocusRingLayer(control, radii);
}

void installFocusRing(TavriCard* card) {
    installFocusRing(card, card->radii());
}

void makeScrollStop(QAbstractScrollArea* area) {
    // The area takes focus only while there is something to scroll, so Tab does not stop at it for
    // nothing.
    auto follow = [area](int, int most) {
        area->setFocusPolicy(most > 0 ? Qt::StrongFocus : Qt::NoFocus);
    };
    // The signal reports later changes only, so the current range is applied by hand first.
    follow(0, area->verticalScrollBar()->maximum());
    QObject::connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, area, follow);
    installFocusRing(area, CornerRadii::all(16));
}

}  // namespace tavri

#include "tavri_design_system/controls/focus_ring.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace tavri {

namespace {

constexpr double kOuterWidth = 2;
constexpr double kInnerWidth = 1.5;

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

bool isTabKey(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) &&
           !(key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
}

// The widgets under `root` in reading order (see orderTabChain).
class ReadingOrder {
  public:
    explicit ReadingOrder(QWidget* root) { visit(root); }
    std::vector<QWidget*> widgets;

  private:
    void visit(QWidget* widget) {
        if (!seen_.insert(widget).second)
            return;
        widgets.push_back(widget);
        if (QLayout* layout = widget->layout())
            visit(layout);
        // What no layout places comes after, as it lies on the screen: children() follows the
        // stacking order, which raise() changes.
        std::vector<QWidget*> placed;
        for (QObject* child : widget->children()) {
            auto* free = qobject_cast<QWidget*>(child);
            if (free && !free->isWindow() && !seen_.contains(free))
                placed.push_back(free);
        }
        std::stable_sort(placed.begin(), placed.end(), [](const QWidget* a, const QWidget* b) {
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        for (QWidget* free : placed)
            visit(free);
    }

    void visit(QLayout* layout) {
        std::vector<QLayoutItem*> items;
        for (int i = 0; i < layout->count(); ++i)
            items.push_back(layout->itemAt(i));
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            auto cell = [grid](int index) {
                int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
                grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
                return std::pair(row, column);
            };
            std::vector<int> order(items.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = int(i);
            std::stable_sort(order.begin(), order.end(),
                             [&cell](int a, int b) { return cell(a) < cell(b); });
            std::vector<QLayoutItem*> sorted;
            for (int index : order)
                sorted.push_back(items[std::size_t(index)]);
            items = std::move(sorted);
        } else if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
            if (box->direction() == QBoxLayout::RightToLeft ||
                box->direction() == QBoxLayout::BottomToTop)
                std::reverse(items.begin(), items.end());
        }
        for (QLayoutItem* item : items) {
            if (QWidget* widget = item->widget())
                visit(widget);
            else if (QLayout* inner = item->layout())
                visit(inner);
        }
    }

    std::unordered_set<QWidget*> seen_;
};

// Lies over a control's children and draws the control's ring.
class FocusRingLayer final : public QWidget {
  public:
    FocusRingLayer(QWidget* control, CornerRadii radii)
        : QWidget(control), control_(control), radii_(radii) {
        setObjectName(QStringLiteral("focus_ring"));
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
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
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
    static KeyboardFocus* focus = new KeyboardFocus;
    return *focus;
}

void KeyboardFocus::setActive(bool active) {
    if (active == active_)
        return;
    active_ = active;
    if (QWidget* focused = QApplication::focusWidget())
        focused->update();
    emit changed();
}

void KeyboardFocus::focusHandedOn() {
    if (!pointerLast_)
        setActive(true);
}

bool KeyboardFocus::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto& key = *static_cast<QKeyEvent*>(event);
            // A key from the window system reaches the window before its focused control: only
            // the control's pass counts, or the first Tab would find the keyboard leading already.
            if (!watched->isWidgetType() || isModifierOnly(key.key()))
                break;
            pointerLast_ = false;
            const bool spent = isTabKey(key) && tabPressed(watched, key.key() == Qt::Key_Tab);
            setActive(true);
            if (spent)
                return true;
            break;
        }
        case QEvent::WindowActivate:
            // Before the window hands the focus to its first stop.
            if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow())
                orderTabChain(window);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TouchBegin:
        case QEvent::TabletPress:
            pointerLast_ = true;
            setActive(false);
            break;
        case QEvent::FocusOut:
            // Qt sends each focus event to the style as well: only the control's pass counts,
            // or the style would stand in for the control that left.
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                leaving_ = widget;
                focusLeft_ = true;
            }
            break;
        case QEvent::FocusIn: {
            if (!watched->isWidgetType())
                break;
            focusUnseen_ =
                static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason;
            // A control being hidden or destroyed passes its focus on as Tab does (a toast
            // closing, a page rebuilt): that says nothing of the keyboard.
            const bool handedOn = focusLeft_ && (!leaving_ || !leaving_->isVisible());
            focusLeft_ = false;
            switch (static_cast<QFocusEvent*>(event)->reason()) {
                case Qt::TabFocusReason:
                case Qt::BacktabFocusReason:
                    if (!handedOn)
                        setActive(true);
                    break;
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
        }
        default:
            break;
    }
    return false;
}

bool KeyboardFocus::tabPressed(QObject* receiver, bool forward) {
    auto* widget = qobject_cast<QWidget*>(receiver);
    // A key travels up to the window when a widget leaves it: one pass is enough.
    if (widget == nullptr || (QApplication::focusWidget() && widget != QApplication::focusWidget()))
        return false;
    orderTabChain(widget->window());
    // The window put the focus on its first stop without showing it: the first Tab shows it
    // there instead of passing over it.
    const bool reveal = forward && focusUnseen_ && !active_ && widget->hasFocus() &&
                        (widget->focusPolicy() & Qt::TabFocus) && !widget->isWindow();
    focusUnseen_ = false;
    return reveal;
}

void trackKeyboardFocus(QApplication& application) {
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
    new FocusRingLayer(control, radii);
}

void installFocusRing(TavriCard* card) {
    installFocusRing(card, card->radii());
}

void orderTabChain(QWidget* window) {
    QWidget* previous = nullptr;
    for (QWidget* widget : ReadingOrder(window).widgets) {
        if (widget->focusPolicy() == Qt::NoFocus)
            continue;
        // Does nothing when the two already follow each other.
        if (previous != nullptr)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    // The window itself stands in the chain, where Tab starts with nothing focused and where a
    // window that comes active looks for its first stop. Qt places only widgets that take the
    // focus, and leaves one that does not wherever it was, often amid the page: the window
    // goes after the last stop, so before the first.
    if (previous != nullptr && window->focusPolicy() == Qt::NoFocus) {
        window->setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(previous, window);
        window->setFocusPolicy(Qt::NoFocus);
    }
}

QWidget* firstTabStopIn(QWidget* area) {
    QWidget* window = area->window();
    orderTabChain(window);
    for (QWidget* widget = window->nextInFocusChain(); widget != window;
         widget = widget->nextInFocusChain()) {
        if (area->isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus))
            return widget;
    }
    return nullptr;
}

void makeScrollStop(QAbstractScrollArea* area) {
    auto follow = [area](int, int most) {
        area->setFocusPolicy(most > 0 ? Qt::StrongFocus : Qt::NoFocus);
    };
    follow(0, area->verticalScrollBar()->maximum());
    QObject::connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, area, follow);
    installFocusRing(area, CornerRadii::all(16));
}

}  // namespace tavri

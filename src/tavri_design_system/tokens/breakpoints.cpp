#include "tavri_design_system/tokens/breakpoints.h"

#include <QEvent>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tavri {

std::string_view breakpointName(Breakpoint breakpoint) {
    switch (breakpoint) {
        case Breakpoint::MOBILE:
            return "MOBILE";
        case Breakpoint::TABLET:
            return "TABLET";
        case Breakpoint::TABLET_1024:
            return "TABLET_1024";
        case Breakpoint::DESKTOP:
            return "DESKTOP";
    }
    return "";
}

Breakpoint Breakpoints::classify(int width) {
    if (width <= mobileMax)
        return Breakpoint::MOBILE;
    if (width < tablet1024Min)
        return Breakpoint::TABLET;
    if (width <= tabletMax)
        return Breakpoint::TABLET_1024;
    return Breakpoint::DESKTOP;
}

int Breakpoints::windowWidth(const QWidget* widget) {
    return widget->window()->width();
}

int Breakpoints::windowWidth(const QWidget* widget, int given) {
    // Until its window shows, the widget may lie in a wrapper its builder has not placed yet.
    if (given > 0 && !widget->window()->isVisible())
        return given;
    return windowWidth(widget);
}

// One filter on each window tells its watches of a resize. A filter installed on the window
// while it dispatches an event compacts the window's list of filters under that dispatch and
// makes it skip others; watches come and go as often as pages are remade, so they only join
// and leave this list, which a resize walks as it stood when the resize began.
class WindowResizeRelay final : public QObject {
  public:
    static WindowResizeRelay* of(QWidget* window) {
        for (QObject* child : window->children()) {
            if (auto* relay = dynamic_cast<WindowResizeRelay*>(child))
                return relay;
        }
        return new WindowResizeRelay(window);
    }
    void add(WindowSizeWatch* watch) { watches_.emplace_back(watch); }
    void remove(WindowSizeWatch* watch) { std::erase(watches_, watch); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const std::vector<QPointer<WindowSizeWatch>> told = watches_;
            for (const QPointer<WindowSizeWatch>& watch : told) {
                if (watch && watch->relay_ == this)
                    watch->report();
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    explicit WindowResizeRelay(QWidget* window) : QObject(window) {
        window->installEventFilter(this);
    }

    std::vector<QPointer<WindowSizeWatch>> watches_;
};

WindowSizeWatch::WindowSizeWatch(QWidget* widget, std::function<void(QSize)> onChange)
    : QObject(widget), widget_(widget), onChange_(std::move(onChange)) {
    widget_->installEventFilter(this);
    follow();
}

WindowSizeWatch::~WindowSizeWatch() {
    if (relay_)
        relay_->remove(this);
}

void WindowSizeWatch::follow() {
    QWidget* top = widget_->window();
    if (top != window_) {
        if (relay_)
            relay_->remove(this);
        window_ = top;
        relay_ = WindowResizeRelay::of(top);
        relay_->add(this);
        size_ = QSize();  // a new window: report it even when it is as large
    }
    report();
}

void WindowSizeWatch::report() {
    if (!window_ || window_->size() == size_)
        return;
    size_ = window_->size();
    if (onChange_)
        onChange_(size_);
}

bool WindowSizeWatch::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == widget_ && (type == QEvent::ParentChange || type == QEvent::Show))
        follow();
    return QObject::eventFilter(watched, event);
}

WindowSizeWatch* followBreakpoint(QWidget* widget, std::function<void(Breakpoint)> onChange) {
    auto last = std::make_shared<std::optional<Breakpoint>>();
    return new WindowSizeWatch(widget, [last, onChange = std::move(onChange)](QSize size) {
        const Breakpoint now = Breakpoints::classify(size.width());
        if (*last == now)
            return;
        *last = now;
        onChange(now);
    });
}

}  // namespace tavri

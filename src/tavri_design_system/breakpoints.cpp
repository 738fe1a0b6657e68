/*
 * Sorts window widths into layout classes and tells widgets when their window's size or class
 * changes. WindowSizeWatch filters events of its widget and of the window around it: a new parent
 * or a show makes it look up the window again, a resize makes it report. followBreakpoint puts a
 * filter on top that passes on changes of class only.
 */
#include "tavri_design_system/breakpoints.h"

#include <QEvent>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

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

// The tests rely on ascending order. mobileMax and tabletMax still belong to the class below them,
// while tablet1024Min is the first width of its own.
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

WindowSizeWatch::WindowSizeWatch(QWidget* widget, std::function<void(QSize)> onChange)
    : QObject(widget), widget_(widget), onChange_(std::move(onChange)) {
    widget_->installEventFilter(this);
    // Reports the present size at once, so `onChange` already runs before the constructor returns.
    follow();
}

void WindowSizeWatch::follow() {
    QWidget* top = widget_->window();
    if (top != window_) {
        // When the widget is its own window, the constructor's filter serves both roles; removing
        // it here would end the watch for parent changes.
        if (window_ && window_ != widget_)
            window_->removeEventFilter(this);
        window_ = top;
        if (window_ != widget_)
            window_->installEventFilter(this);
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
    else if (watched == window_ && type == QEvent::Resize)
        report();
    return QObject::eventFilter(watched, event);
}

WindowSizeWatch* followBreakpoint(QWidget* widget, std::function<void(Breakpoint)> onChange) {
    // Held by pointer so that copies of the callback share one memory. It starts empty, which
    // equals no class, so the first size is always passed on.
    auto last = std::make_shared<std::optional<Breakpoint>>();
    return new WindowSizeWatch(widget, [last, onChange = std::move(onChange)](QSize size) {
        const Breakpoint now = Breakpoints::classify(size.width());
        if (*last == now)
            return;
        *last = now;
        // Called after `last` is updated, so a resize caused by the callback is compared with the
        // new class.
        onChange(now);
    });
}

}  // namespace tavri

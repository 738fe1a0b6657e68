/*
 * Watches a widget and its top-level window through an event filter and reports when the
 * breakpoint differs from the last one reported. A show or a change of parent looks the window up
 * again and moves the filter to it, while a resize of that window only compares.
 */
#include "common_ui/widgets/breakpoint_follower.h"

#include <QEvent>
#include <QWidget>

namespace tavri {

BreakpointFollower::BreakpointFollower(QWidget* widget, std::function<void(Breakpoint)> onChange)
    : QObject(widget), widget_(widget), onChange_(std::move(onChange)) {
    widget_->installEventFilter(this);
    follow();
}

Breakpoint BreakpointFollower::current() const {
    return Breakpoints::of(widget_);
}

void BreakpointFollower::follow() {
    QWidget* window = widget_->window();
    if (window != window_) {
        // When the widget was its own window, its filter has to stay, or later parent changes
        // would go unnoticed.
        if (window_ && window_ != widget_)
            window_->removeEventFilter(this);
        window_ = window;
        if (window_ != widget_)
            window_->installEventFilter(this);
    }
    check();
}

void BreakpointFollower::check() {
    const Breakpoint now = current();
    if (last_ == now)
        return;
    // Stored before the call, so a resize caused by onChange_ compares with the new value.
    last_ = now;
    onChange_(now);
}

bool BreakpointFollower::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == widget_ && (type == QEvent::ParentChange || type == QEvent::Show))
        follow();
    else if (watched == window_ && type == QEvent::Resize)
        check();
    return QObject::eventFilter(watched, event);
}

}  // namespace tavri

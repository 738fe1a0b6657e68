/*
 * Watches through two event filters: one on the widget for reparenting and showing, one on its
 * window for resizes. follow moves the second filter when the window changes, and report calls
 * back only when the size differs from the last one. The first report can run inside the
 * constructor.
 */
#include "common_ui/widgets/window_size_watch.h"

#include <QEvent>

namespace tavri {

WindowSizeWatch::WindowSizeWatch(QWidget* widget, std::function<void(QSize)> onChange)
    : QObject(widget), widget_(widget), onChange_(std::move(onChange)) {
    widget_->installEventFilter(this);
    follow();
}

void WindowSizeWatch::follow() {
    QWidget* top = widget_->window();
    if (top != window_) {
        // When the widget is its own window one filter serves both roles, and removing it would
        // also lose the widget's ParentChange and Show events.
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

}  // namespace tavri

#include "tavri_design_system/breakpoints.h"

#include <QEvent>
#include <QWidget>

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

BreakpointWatcher::BreakpointWatcher(QWidget* window)
    : QObject(window), window_(window), current_(Breakpoints::classify(window->width())) {
    window->installEventFilter(this);
}

bool BreakpointWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        const Breakpoint now = Breakpoints::classify(window_->width());
        if (now != current_) {
            current_ = now;
            emit changed(now);
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tavri

// tavri_ui/app/window_placement: where the window was on the desktop, kept in the preferences
// across starts and put back within the screens' available areas.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

class QWidget;

namespace tavri {

inline constexpr const char* kWindowPlacementKey = "tavri_window_placement";

// The top-left corner of the window's frame, the size of its contents, and whether it was
// maximised (position and size are then those it returns to).
struct WindowPlacement {
    QPoint position;
    QSize size;
    bool maximized = false;

    bool operator==(const WindowPlacement&) const = default;
};

// "x,y,width,height", with ",maximized" after it when so.
std::string placementText(const WindowPlacement& placement);
// None for any other text, or a size that is not positive.
std::optional<WindowPlacement> parsePlacement(std::string_view text);

// A stored placement on today's screens: on the available area that holds most of it (the
// first, the primary screen's, when none does), no larger than that area and no smaller than
// `minimum`, moved inside it. A screen that went away or shrank never loses the window.
WindowPlacement fitPlacement(WindowPlacement stored, const std::vector<QRect>& available,
                             QSize minimum);

// The window's placement as it stands.
WindowPlacement placementOf(const QWidget& window);
// Puts a stored placement back on the desktop's screens, before the window shows.
void applyPlacement(QWidget& window, const WindowPlacement& stored);

// The stored placement; none when nothing or nothing readable is stored, or the store fails
// (logged at WARNING on "Main").
QCoro::Task<std::optional<WindowPlacement>> readWindowPlacement();
// Stores the placement of `window` when it is still there.
QCoro::Task<void> storeWindowPlacement(QPointer<QWidget> window);

}  // namespace tavri

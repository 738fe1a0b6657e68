/*
 * Turns a window's placement into a short text and back, and fits a stored one to the screens
 * present now. On the way out, placementOf measures the window and placementText writes the string
 * that is stored. On the way in, parsePlacement rejects malformed text, fitPlacement picks a
 * screen and limits size and position, and applyPlacement sets the result on the window.
 */
#include "tavri_ui/app/window_placement.h"

#include <algorithm>
#include <exception>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {
namespace {

constexpr std::string_view kMaximized = "maximized";

// Empty fields are kept, so "1,,2" gives three parts and an empty text gives one; the caller's
// count and number checks then reject them.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        // For the last field comma is npos, and substr cuts the oversized count at the end of the
        // text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return parts;
        start = comma + 1;
    }
}

int overlap(const QRect& a, const QRect& b) {
    const QRect shared = a.intersected(b);
    return shared.isEmpty() ? 0 : shared.width() * shared.height();
}

// With start 1800, length 800 and an area of 1920 from 0, the result is 1120. A length beyond the
// area leaves only areaStart, and max keeps clamp's upper bound from falling below its lower.
int clampInto(int start, int length, int areaStart, int areaLength) {
    return std::clamp(start, areaStart, areaStart + std::max(0, areaLength - length));
}

}  // namespace

std::string placementText(const WindowPlacement& placement) {
    std::string text = number::integerText(placement.position.x()) + ',' +
                       number::integerText(placement.position.y()) + ',' +
                       number::integerText(placement.size.width()) + ',' +
                       number::integerText(placement.size.height());
    if (placement.maximized)
        text += ',' + std::string(kMaximized);
    return text;
}

std::optional<WindowPlacement> parsePlacement(std::string_view text) {
    const std::vector<std::string_view> parts = fields(text);
    if (parts.size() != 4 && !(parts.size() == 5 && parts[4] == kMaximized))
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        const std::optional<int64_t> value = number::parseInteger(parts[i]);
        // The bound makes the narrowing to int lossless and keeps sums such as position plus size
        // far from overflow.
        if (!value || *value < -1'000'000 || *value > 1'000'000)
            return std::nullopt;
        values[i] = int(*value);
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return WindowPlacement{QPoint(values[0], values[1]), QSize(values[2], values[3]),
                           parts.size() == 5};
}

WindowPlacement fitPlacement(WindowPlacement stored, const std::vector<QRect>& available,
                             QSize minimum) {
    if (available.empty())
        return stored;
    const QRect wanted(stored.position, stored.size);
    const QRect* area = &available.front();
    for (const QRect& candidate : available) {
        // Strictly greater, so on a tie the earlier area stays, and the first one wins when
        // nothing overlaps.
        if (overlap(candidate, wanted) > overlap(*area, wanted))
            area = &candidate;
    }
    // The area wins over the minimum: a stored 1200x400 with minimum 1024x500 on an 800x600 area
    // becomes 800x500.
    const QSize size =
        stored.size.boundedTo(area->size()).expandedTo(minimum.boundedTo(area->size()));
    const QPoint position(clampInto(wanted.x(), size.width(), area->x(), area->width()),
                          clampInto(wanted.y(), size.height(), area->y(), area->height()));
    return {position, size, stored.maximized};
}

WindowPlacement placementOf(const QWidget& window) {
    if (!window.isMaximized())
        return {window.pos(), window.size(), false};
    // The frame's offset from the contents, taken from the maximised window.
    const QPoint frame = window.geometry().topLeft() - window.pos();
    // normalGeometry leaves the frame out, while the stored position is the frame's corner.
    // Contents at (104,130) with an offset of (4,30) give (100,100).
    const QRect normal = window.normalGeometry();
    return {normal.topLeft() - frame, normal.size(), true};
}

void applyPlacement(QWidget& window, const WindowPlacement& stored) {
    // The primary screen's area first: it takes a window that fits on none.
    std::vector<QRect> available;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        available.push_back(primary->availableGeometry());
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            available.push_back(screen->availableGeometry());
    }
    const WindowPlacement fitted = fitPlacement(stored, available, window.minimumSize());
    // Size and position are set before maximising, so that they are what the window returns to
    // when restored.
    window.resize(fitted.size);
    window.move(fitted.position);
    if (fitted.maximized)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

QCoro::Task<std::optional<WindowPlacement>> readWindowPlacement() {
    try {
        const std::optional<std::string> text =
            co_await TavriStorageRepository{}.getValueByKey<std::string>(kWindowPlacementKey);
        co_return text ? parsePlacement(*text) : std::nullopt;
    } catch (const std::exception& error) {
        Logger::get("Main").warning("Could not read the window's place, opening it anew", error);
        co_return std::nullopt;
    }
}

QCoro::Task<void> storeWindowPlacement(QPointer<QWidget> window) {
    if (!window)
        co_return;
    // The text is made before the first suspension, so the window may go away while the write is
    // pending. A failing store throws to the awaiter.
    const std::string text = placementText(placementOf(*window));
    co_await TavriStorageRepository{}.addStringValueByKey(kWindowPlacementKey, text);
}

}  // namespace tavri

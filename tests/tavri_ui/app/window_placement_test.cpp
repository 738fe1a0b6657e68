/*
 * Checks the two halves of remembering a window's place: turning it into text and back, and
 * fitting a stored place onto the screens there are now. Text that does not parse gives no
 * placement instead of a partly filled one.
 */
#include "tavri_ui/app/window_placement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavri {
namespace {

TEST(WindowPlacement, TheStoredTextRoundTripsAndAnythingElseReadsAsNone) {
    for (const WindowPlacement& placement :
         {WindowPlacement{QPoint(40, 30), QSize(1100, 700), false},
          WindowPlacement{QPoint(-1880, -12), QSize(520, 560), true}}) {
        EXPECT_EQ(parsePlacement(placementText(placement)), placement) << placementText(placement);
    }
    EXPECT_EQ(placementText({QPoint(1, 2), QSize(3, 4), true}), "1,2,3,4,maximized");
    // Besides missing or extra fields, a zero or negative size, a misspelt last word, a trailing
    // comma and a number too large for an int are refused. Negative positions stay valid, as the
    // round trip above shows.
    for (const char* text : {"", "1,2,3", "1,2,3,4,5", "1,2,3,4,maximised", "1,2,0,4", "1,2,3,-4",
                             "a,2,3,4", "1,2,3,4,", "1,2,3,99999999999"}) {
        EXPECT_EQ(parsePlacement(text), std::nullopt) << text;
    }
}

// Two screens side by side, the primary's area first; each loses 32 lines to a panel.
TEST(WindowPlacement, AStoredPlaceIsKeptWithinTheAvailableArea) {
    const std::vector<QRect> screens = {QRect(0, 32, 1366, 736), QRect(1366, 32, 1920, 1048)};
    const QSize minimum(480, 0);
    struct Case {
        const char* what;
        WindowPlacement stored;
        WindowPlacement fitted;
    };
    // Off the right edge: the second area ends at 1366 + 1920 = 3286 and 32 + 1048 = 1080, so an
    // 800 by 600 window moves to 2486, 480. A window touching neither area goes to the first.
    const std::vector<Case> cases = {
        {"fits", {{100, 80}, {1100, 600}}, {{100, 80}, {1100, 600}}},
        {"on the second screen", {{1500, 100}, {1600, 900}}, {{1500, 100}, {1600, 900}}},
        {"mostly on the second", {{1200, 100}, {1000, 500}}, {{1366, 100}, {1000, 500}}},
        {"taller than the laptop", {{0, 0}, {1280, 953}}, {{0, 32}, {1280, 736}}},
        {"off the right edge", {{3200, 500}, {800, 600}}, {{2486, 480}, {800, 600}}},
        {"on a screen gone away", {{-1920, 0}, {1200, 800}}, {{0, 32}, {1200, 736}}},
        {"narrower than allowed", {{10, 40}, {200, 300}}, {{10, 40}, {480, 300}}},
        {"maximised", {{10, 40}, {900, 600}, true}, {{10, 40}, {900, 600}, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitPlacement(c.stored, screens, minimum), c.fitted) << c.what;
    }
}

}  // namespace
}  // namespace tavri

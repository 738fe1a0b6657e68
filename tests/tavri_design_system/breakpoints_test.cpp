/*
 * Checks how widths map to breakpoints and how a watcher reports changes as a window is resized.
 * The first test needs no widgets and goes through the class edges; the second uses a real window
 * and processes events after each resize so the watcher can react.
 */
#include "tavri_design_system/breakpoints.h"

#include "support/gui_support.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace tavri {
namespace {

TEST(Breakpoints, WidthsFallIntoTheirClassesAtEveryEdge) {
    struct Case {
        int width;
        Breakpoint expected;
        bool tablet;
    };
    // Both sides of each edge: 768 is the last mobile width, 1023 the last TABLET one, and 1280
    // the last that counts as a tablet.
    for (const Case& c :
         {Case{0, Breakpoint::MOBILE, false}, Case{768, Breakpoint::MOBILE, false},
          Case{769, Breakpoint::TABLET, true}, Case{1023, Breakpoint::TABLET, true},
          Case{1024, Breakpoint::TABLET_1024, true}, Case{1280, Breakpoint::TABLET_1024, true},
          Case{1281, Breakpoint::DESKTOP, false}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(Breakpoints::classify(c.width), c.expected);
        EXPECT_EQ(Breakpoints::isTabletWidth(c.width), c.tablet);
        EXPECT_EQ(Breakpoints::isMobile(c.width), c.width <= 768);
        EXPECT_EQ(Breakpoints::widerThanMobile(c.width), c.width > 768);
        EXPECT_EQ(Breakpoints::narrowerThanDesktop(c.width), c.width <= 1280);
    }
    EXPECT_EQ(breakpointName(Breakpoint::TABLET_1024), "TABLET_1024");
}

TEST(Breakpoints, AWidgetIsClassedByItsWindowAndTheWatcherSignalsOnlyChanges) {
    test::ensureGuiApplication();
    QWidget window;
    auto* child = new QWidget(&window);
    child->resize(100, 100);
    window.resize(1100, 600);
    window.show();
    // The child is 100 wide, which would be MOBILE; the answer comes from the 1100-wide window.
    EXPECT_EQ(Breakpoints::of(child), Breakpoint::TABLET_1024);

    BreakpointWatcher watcher(&window);
    std::vector<Breakpoint> seen;
    QObject::connect(&watcher, &BreakpointWatcher::changed,
                     [&seen](Breakpoint b) { seen.push_back(b); });
    // From 1100, 1200 stays in the class, 1281 enters DESKTOP, 1600 stays, 700 enters MOBILE, 760
    // stays and 900 enters TABLET: six resizes, three signals.
    for (int width : {1200, 1281, 1600, 700, 760, 900}) {
        window.resize(width, 600);
        QApplication::processEvents();
    }
    EXPECT_EQ(seen, (std::vector<Breakpoint>{Breakpoint::DESKTOP, Breakpoint::MOBILE,
                                             Breakpoint::TABLET}));
    EXPECT_EQ(watcher.current(), Breakpoint::TABLET);
}

}  // namespace
}  // namespace tavri

/*
 * Checks how widths sort into breakpoint classes and how widgets hear of changes. The first test
 * works on bare numbers; the others build real widget trees, resize the top window, let pending
 * events run and compare what the callbacks recorded. A follower is attached to a child but goes
 * by the width of the window around it: it hears the current class first, then changes of class
 * only.
 */
#include "tavri_design_system/tokens/breakpoints.h"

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
    // Each class includes its upper edge: 768 is still MOBILE and 769 is TABLET. isTabletWidth
    // spans both tablet classes, 769 to 1280.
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

TEST(Breakpoints, AWidgetIsClassedByItsWindowAndItsFollowerHearsOnlyChanges) {
    test::ensureGuiApplication();
    QWidget window;
    auto* child = new QWidget(&window);
    // At 100 wide the child itself would be MOBILE, so the result below can only come from the
    // window's 1100.
    child->resize(100, 100);
    window.resize(1100, 600);
    window.show();
    EXPECT_EQ(Breakpoints::of(child), Breakpoint::TABLET_1024);

    std::vector<Breakpoint> seen;
    followBreakpoint(child, [&seen](Breakpoint b) { seen.push_back(b); });
    // Of these six widths, 1281, 700 and 900 enter a new class; 1200, 1600 and 760 stay in the
    // current one and add nothing.
    for (int width : {1200, 1281, 1600, 700, 760, 900}) {
        window.resize(width, 600);
        QApplication::processEvents();
    }
    EXPECT_EQ(seen, (std::vector<Breakpoint>{Breakpoint::TABLET_1024, Breakpoint::DESKTOP,
                                             Breakpoint::MOBILE, Breakpoint::TABLET}));

    // Moved to another window, it follows that one and no longer the first.
    QWidget other;
    other.resize(400, 600);
    other.show();
    child->setParent(&other);
    // setParent hides a widget, so it has to be shown again.
    child->show();
    // Would report DESKTOP if the first window were still followed.
    window.resize(1600, 600);
    QApplication::processEvents();
    EXPECT_EQ(seen.back(), Breakpoint::MOBILE);
    EXPECT_EQ(seen.size(), 5u);
}

TEST(Breakpoints, TheWindowSizeWatchReportsEachNewSizeOnce) {
    test::ensureGuiApplication();
    QWidget window;
    auto* child = new QWidget(&window);
    window.resize(800, 600);
    window.show();
    std::vector<QSize> sizes;
    new WindowSizeWatch(child, [&sizes](QSize size) { sizes.push_back(size); });
    // Same size as before, so it must not add a second entry.
    window.resize(800, 600);
    window.resize(900, 500);
    QApplication::processEvents();
    EXPECT_EQ(sizes, (std::vector<QSize>{QSize(800, 600), QSize(900, 500)}));
}

// A page that remakes its pieces, each following the window, while a resize is being told:
// the followers made and deleted then must not keep another follower from hearing it.
TEST(Breakpoints, EveryFollowerHearsAResizeDuringWhichOthersAreRemade) {
    test::ensureGuiApplication();
    QWidget window;
    window.resize(500, 600);
    window.show();
    std::vector<Breakpoint> heard;
    followBreakpoint(new QWidget(&window), [&heard](Breakpoint b) { heard.push_back(b); });
    auto* page = new QWidget(&window);
    std::vector<QWidget*> pieces;
    const auto addPiece = [&] {
        pieces.push_back(new QWidget(page));
        followBreakpoint(pieces.back(), [](Breakpoint) {});
    };
    followBreakpoint(page, [&](Breakpoint) {
        for (QWidget* piece : pieces)
            delete piece;
        // The pointers dangle after the deletes; left in the list, they would be deleted again on
        // the next change.
        pieces.clear();
        addPiece();
    });
    addPiece();
    addPiece();
    window.resize(1100, 600);
    QApplication::processEvents();
    EXPECT_EQ(heard, (std::vector<Breakpoint>{Breakpoint::MOBILE, Breakpoint::TABLET_1024}));
}

}  // namespace
}  // namespace tavri

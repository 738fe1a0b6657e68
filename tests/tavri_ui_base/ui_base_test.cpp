/*
 * Checks helpers that let widgets reach shared things without being handed them: objects found
 * through the parent chain, a visibility flag that signals its changes, and a replaceable exit
 * handler. A lookup starts at the asking widget and climbs until it meets an object, so the tests
 * build small trees and ask from several depths.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QDialog>
#include <QWidget>

#include "support/gui_support.h"
#include "tavri_ui_base/app_exit.h"
#include "tavri_ui_base/app_navigator.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

struct Service {
    int id;
};

TEST(Provided, TheNearestAncestorsObjectIsFoundAndNothingOutsideItsTree) {
    test::ensureGuiApplication();
    QWidget window;
    auto* page = new QWidget(&window);
    auto* row = new QWidget(page);
    // The lookups are compared by address, so the ids only tell the two apart for a reader.
    Service outer{1}, inner{2};
    EXPECT_EQ(Provided<Service>::of(row), nullptr);

    Provided<Service>::provide(&window, &outer);
    EXPECT_EQ(Provided<Service>::of(row), &outer);
    Provided<Service>::provide(page, &inner);
    EXPECT_EQ(Provided<Service>::of(row), &inner);
    EXPECT_EQ(Provided<Service>::of(&window), &outer);

    // A dialog parented to the page finds what the page provides.
    auto* dialog = new QDialog(page);
    EXPECT_EQ(Provided<Service>::of(dialog), &inner);

    // Providing null withdraws the page's object; the lookup then climbs on to the window's.
    Provided<Service>::provide(page, nullptr);
    EXPECT_EQ(Provided<Service>::of(row), &outer);
    QWidget stranger;
    EXPECT_EQ(Provided<Service>::of(&stranger), nullptr);
    EXPECT_EQ(AppNavigator::of(row), nullptr);
    EXPECT_EQ(AppNavigator::of(nullptr), nullptr);
}

TEST(Provided, ALazyObjectIsMadeOnceAtTheFirstLookupThatReachesIt) {
    test::ensureGuiApplication();
    QWidget window;
    auto* page = new QWidget(&window);
    Service made{3};
    int calls = 0;
    Provided<Service>::provideLazily(&window, [&]() {
        ++calls;
        return &made;
    });
    // A null halfway up does not end the search, so the lookup from page still reaches the
    // window's factory.
    Provided<Service>::provide(page, nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Provided<Service>::of(page), &made);
    EXPECT_EQ(Provided<Service>::of(&window), &made);
    EXPECT_EQ(calls, 1);
}

TEST(DraggableFABScreenProvider, AnnouncesOnlyChanges) {
    DraggableFABScreenProvider flag;
    std::vector<bool> seen;
    QObject::connect(&flag, &DraggableFABScreenProvider::changed,
                     [&](bool visible) { seen.push_back(visible); });
    // The flag starts hidden, so this call changes nothing. Of the four calls only the second and
    // fourth signal.
    flag.setHide();
    flag.setVisible();
    flag.setVisible();
    flag.setHide();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_FALSE(flag.visible());
}

TEST(AppExit, TheInstalledHandlerReceivesTheCode) {
    std::vector<int> codes;
    auto previous = setAppExitHandler([&](int code) { codes.push_back(code); });
    requestAppExit(2);
    // The handler refers to the local codes, so the previous one must be back before this test
    // returns.
    setAppExitHandler(previous);
    EXPECT_EQ(codes, std::vector<int>{2});
}

}  // namespace
}  // namespace tavri

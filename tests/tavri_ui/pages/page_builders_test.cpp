// The pages come whole out of their builders, before they are placed or shown: what the
// window provides is handed to the screen as it is made.
#include <gtest/gtest.h>

#include <memory>

#include <QVBoxLayout>

#include "common_ui/developer/developer_menu.h"
#include "common_ui/home/measurement_layout_screen.h"
#include "common_ui/home/measurement_layouts.h"
#include "common_ui/report/report_layout_screen.h"
#include "common_ui/servers/peer_selection.h"
#include "common_ui/servers/peer_selection_settings.h"
#include "common_ui/settings/expert_settings.h"
#include "common_ui/settings/geolocation_settings.h"
#include "common_ui/settings/id_medidor.h"
#include "common_ui/settings/settings_screen.h"
#include "common_ui/state/theme_mode_holder.h"
#include "shell_fixture.h"
#include "tavri_design_system/controls/tavri_toggle.h"
#include "tavri_ui/pages/page_builders.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

// Expert mode is on in this window, and the theme holder is provided before the page is built,
// because the builder looks for it on the window.
TEST(PageBuilders, TheSettingsComeWithTheirExpertCardInPlaceAndInTabOrder) {
    test::ProvidedWindow window(1300, 900, true);
    ThemeModeHolder themes(ThemeMode::dark);
    Provided<ThemeModeHolder>::provide(&window.window, &themes);
    auto* page = qobject_cast<SettingsScreen*>(buildSettingsPage(&window.window, RouteState{}));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->expertSettings(), nullptr);
    EXPECT_EQ(page->layout()->indexOf(page->expertSettings()), 2);
    // The holder was made with the dark mode, which is row 1 of the colour scheme choice.
    EXPECT_EQ(page->colorScheme()->selectedRow(), 1);

    (new QVBoxLayout(&window.window))->addWidget(page);
    window.window.show();
    // After the geolocation switch, Tab reaches the expert switch before the meter ID.
    QWidget* stop = page->geolocation()->toggle()->nextInFocusChain();
    // Stops at whichever comes first, the expert switch or something inside the meter ID card. The
    // focus chain is a ring, so without the second condition a wrong order would go unnoticed.
    while (stop != page->expertSettings()->toggle() && !page->idMedidor()->isAncestorOf(stop))
        stop = stop->nextInFocusChain();
    EXPECT_EQ(stop, page->expertSettings()->toggle());
    // The holder is declared after the window and so is destroyed before it; withdrawing it keeps
    // the window from holding a dangling pointer.
    Provided<ThemeModeHolder>::provide(&window.window, nullptr);
}

// The list is created when the card opens it, so the expert setting has to travel from the window
// through the home page and the server card to the list's options.
TEST(PageBuilders, TheHomeScreensServerListHasTheExpertColumnsFromTheFirstBuild) {
    test::ProvidedWindow window(1300, 900, true);
    auto* home =
        qobject_cast<MeasurementLayoutScreen*>(buildHomePage(&window.window, RouteState{}));
    ASSERT_NE(home, nullptr);
    ASSERT_NE(home->content(), nullptr);

    (new QVBoxLayout(&window.window))->addWidget(home);
    window.window.show();
    test::settle();
    ASSERT_NE(home->content()->serverCard(), nullptr);
    ASSERT_NE(home->content()->serverCard()->openList(), nullptr);
    // Lets the opening finish before the list is searched for in the window.
    test::settle();
    auto* list = window.window.findChild<PeerSelectionSettingsWrapper*>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->list()->options().expert);
}

// The card must exist straight after the build, with no show and no event loop turn in between.
TEST(PageBuilders, TheDeveloperMenuShowsTheControllersServerBeforeItIsShown) {
    test::ProvidedWindow window(1300);
    auto* menu = qobject_cast<DeveloperMenu*>(buildDeveloperMenuPage(&window.window, RouteState{}));
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->serverCard(), nullptr);
    // The page was never put into the window's layout, so the test disposes of it itself.
    delete menu;
}

TEST(PageBuilders, TheReportKnowsTheExpertModeBeforeItIsShown) {
    test::ProvidedWindow window(1300, 900, true);
    // Declared after the window, so the page is destroyed while the window it was built for still
    // exists.
    std::unique_ptr<QWidget> page(buildReportPage(&window.window, RouteState{}));
    auto* report = page->findChild<ReportLayoutScreen*>();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->expert());
}

// Building for the wrong width would mean throwing the content away at the first resize. The test
// keeps the content pointers from before the pages are placed and expects the same ones once they
// are shown.
TEST(PageBuilders, TheHomeAndTheReportAreBuiltOnceForTheWindowsWidth) {
    // Covers the three combinations: 600 is narrow for both pages, 1000 is above the home page's
    // limit of 768 but below the report's 1280, and 1400 is wide for both.
    for (int width : {600, 1000, 1400}) {
        SCOPED_TRACE(width);
        test::ProvidedWindow window(width);
        auto* box = new QVBoxLayout(&window.window);
        auto* home =
            qobject_cast<MeasurementLayoutScreen*>(buildHomePage(&window.window, RouteState{}));
        ASSERT_NE(home, nullptr);
        QWidget* homeContent = home->content();
        EXPECT_EQ(qobject_cast<MeasurementDesktopScreen*>(homeContent) != nullptr, width > 768);
        QWidget* reportPage = buildReportPage(&window.window, RouteState{});
        auto* report = reportPage->findChild<ReportLayoutScreen*>();
        ASSERT_NE(report, nullptr);
        QWidget* reportContent = report->content();
        ASSERT_NE(reportContent, nullptr);
        EXPECT_EQ(report->desktop() != nullptr, width > 1280);

        box->addWidget(home);
        box->addWidget(reportPage);
        window.window.show();
        test::settle();
        // A different pointer here would mean that the content was rebuilt on placing or showing
        // the page.
        EXPECT_EQ(home->content(), homeContent);
        EXPECT_EQ(report->content(), reportContent);
    }
}

}  // namespace
}  // namespace tavri

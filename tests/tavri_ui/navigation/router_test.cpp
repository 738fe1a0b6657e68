/*
 * Drives the program's router in a real window and checks what a user would end up with: the
 * location, the page stack, the widgets that are alive or visible, and the telemetry and log lines
 * left behind. The tests build a Shell, navigate through the router or by clicking widgets, and
 * usually call settle() before they look, because page building, painting and deletion are queued
 * in the event loop. The report tests also follow a measurement from the push that carries it to
 * the page that shows it. Widget pointers are compared to tell a kept page from a rebuilt one.
 */
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include "common_ui/developer/developer_menu.h"
#include "common_ui/home/measurement_layouts.h"
#include "common_ui/report/report_layout_screen.h"
#include "common_ui/report/resultado_screen.h"
#include "common_ui/servers/peer_selection.h"
#include "shell_fixture.h"
#include "support/log_capture.h"
#include "tavri_common/json.h"
#include "tavri_common/telemetry.h"
#include "tavri_database/date_time.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_ui/chrome/scaffolds.h"
#include "tavri_ui/navigation/router_functions.h"
#include "tavri_ui/pages/page_builders.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"

namespace tavri {
namespace {

using Changes = std::vector<std::pair<std::string, std::string>>;

// Holds a recorder as the installed telemetry client for one scope. Declare it before the Shell:
// the router reports its first page, the change from "" to "Splash", while the Shell is being
// built, and the reverse order of destruction keeps the recorder installed until the Shell is
// gone.
class ScopedTelemetry {
  public:
    ScopedTelemetry() : recorder(std::make_shared<test::NavigationRecorder>()) {
        installTelemetryClient(recorder);
    }
    // Takes the recorder out again, so that navigation in a later test of the same process does
    // not land in it.
    ~ScopedTelemetry() { installTelemetryClient(nullptr); }
    std::shared_ptr<test::NavigationRecorder> recorder;
};

// One long walk on a single router, since the telemetry compared at the end covers the whole
// sequence. A step added or removed in the middle changes that list too.
TEST(TavriRouter, NavigatesByLocationAndNameAndKeepsItsBaseLocation) {
    ScopedTelemetry telemetry;
    test::LogCapture log;
    test::Shell shell;
    TavriRouter& router = *shell.router;
    EXPECT_EQ(router.location(), "/splash");
    EXPECT_NE(shell.visible("SplashScreen"), nullptr);

    // Home, the menu and the settings over it; closing the settings goes back home.
    router.goNamed("Home");
    router.pushNamed("Menu");
    router.pushNamed("Settings");
    EXPECT_EQ(router.location(), "/settings");
    // Pushes leave the base location where the last go put it: "/" stays the base while
    // "/settings" is on top, at depth 3 for Home, Menu and Settings.
    EXPECT_EQ(router.baseLocation(), "/");
    EXPECT_EQ(router.stackDepth(), 3);
    EXPECT_TRUE(router.canPop());
    // Closing the settings drops the menu beneath them as well, so the depth falls from 3 to 1 in
    // one step.
    shell.click("close_button");
    EXPECT_EQ(router.location(), "/");
    EXPECT_EQ(router.stackDepth(), 1);
    EXPECT_FALSE(router.canPop());
    // click() has settled by now, so a null result means the widget was destroyed; a merely hidden
    // one would still be found.
    EXPECT_EQ(shell.window.findChild<QWidget*>("key_Menu"), nullptr);
    EXPECT_EQ(shell.window.findChild<QWidget*>("key_Settings"), nullptr);

    // Matching ignores letter case.
    router.go("/HISTORICO");
    EXPECT_EQ(router.shell().currentIndex(), 1);
    EXPECT_EQ(router.topState()->route, Routes::historico);

    // A child location brings its parent, and pops to it.
    router.go("/central_conhecimento/entenda_mais");
    EXPECT_EQ(router.stackDepth(), 2);
    EXPECT_EQ(router.baseLocation(), "/central_conhecimento/entenda_mais");
    router.pop();
    EXPECT_EQ(router.location(), "/central_conhecimento");
    EXPECT_EQ(router.baseLocation(), "/central_conhecimento");

    // An unknown location changes nothing; its control characters are logged as escapes.
    log.clear();
    router.go("/nao_existe?x=1");
    router.pushNamed("NaoExiste");
    // Mixes three control characters with printable text: the newline becomes \x0a, the escape
    // \x1b and U+0085 \x85, while the accented letter stays as it is.
    router.go("/nao_existe\n\x1b[2J\u0085é");
    EXPECT_EQ(router.location(), "/central_conhecimento");
    EXPECT_EQ(router.stackDepth(), 1);
    EXPECT_EQ(
        log.linesOf("TavriRouter"),
        (std::vector<std::string>{
            "WARNING No route for the location \"/nao_existe?x=1\"; staying where we are.",
            "WARNING No route for the route name \"NaoExiste\"; staying where we are.",
            "WARNING No route for the location \"/nao_existe\\x0a\\x1b[2J\\x85é\"; staying where "
            "we are."}));

    // The list holds one entry for each change of the top page. Closing the settings gives
    // "Settings" to "Home" without passing the menu, opening the child page names the child and
    // not the parent built below it, and the three failed navigations add nothing.
    EXPECT_EQ(telemetry.recorder->changes, (Changes{{"", "Splash"},
                                                    {"Splash", "Home"},
                                                    {"Home", "Menu"},
                                                    {"Menu", "Settings"},
                                                    {"Settings", "Home"},
                                                    {"Home", "Historico"},
                                                    {"Historico", "EntendaMais"},
                                                    {"EntendaMais", "CentralConhecimento"}}));
}

// Visits the routes one after another in the same window, so each page also has to replace the one
// before it.
TEST(TavriRouter, EveryRouteShowsItsPageInsideTheRightFrame) {
    test::Shell shell;
    for (Routes route : Routes::values()) {
        SCOPED_TRACE(route.name());
        shell.router->goNamed(route.name());
        test::settle();
        const bool plain = route == Routes::splash || route == Routes::update;
        // The two plain pages and the home page are their screens already; the others show
        // their page ("page_<name>") or a placeholder until it is built.
        QWidget* placeholder = shell.visible(QString::fromStdString(
            plain ? route.name() + "Screen" : "placeholder_" + route.name()));
        // A missing placeholder means the route has its real page, so that name is tried next.
        // Home has a third name, and the assertion fails when none of them is visible.
        if (!placeholder && !plain)
            placeholder = shell.visible(QString::fromStdString("page_" + route.name()));
        if (!placeholder && route == Routes::home)
            placeholder = shell.visible(QStringLiteral("MeasurementLayoutScreen"));
        ASSERT_NE(placeholder, nullptr);
        QWidget* frame = placeholder->parentWidget();
        // Climbs from the page to its nearest enclosing frame. It ends with null when there is
        // none, which is right for the splash and update pages and wrong for the rest.
        while (frame && !qobject_cast<ScaffoldWithNestedNavigation*>(frame))
            frame = frame->parentWidget();
        EXPECT_EQ(frame == nullptr, plain);
        // Home and Historico are branches of one shared shell, so their frame is not held to a key
        // of its own route.
        if (frame && route != Routes::home && route != Routes::historico) {
            EXPECT_EQ(frame->objectName().toStdString(), "key_" + route.name());
        }
    }
    // Searched without regard to visibility: Historico is one of the first two routes, so it was
    // left long ago and its branch must still be alive in the window.
    EXPECT_NE(shell.window.findChild<QWidget*>("key_Historico"), nullptr);
}

// Breadcrumbs are read from a widget, here the router's view, so the test covers the way from a
// widget to the route on top as well as the texts.
TEST(TavriRouter, TheBreadcrumbOfAChildPageNamesItsParentFirst) {
    test::Shell shell;
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"/central_conhecimento/entenda_mais", {"Conhecimentos", "Métricas de Qualidade"}},
        {"/central_conhecimento/avaliacao", {"Conhecimentos", "Metodologias"}},
        {"/sobre", {"Sobre o TAVRI"}},
    };
    for (const auto& [location, segments] : cases) {
        shell.router->go(location);
        EXPECT_EQ(defaultGetBreadcrumbSegments(shell.router->view()), segments) << location;
    }
    // A widget outside the router gets fallbacks: no segments, home as its entry point and nothing
    // to pop.
    QWidget stranger;
    EXPECT_EQ(defaultGetBreadcrumbSegments(&stranger), std::nullopt);
    EXPECT_EQ(getNavigationEntryPoint(&stranger), Routes::home);
    EXPECT_FALSE(defaultCanPop(&stranger));
}

// Tells apart two meanings of a tap on the navigation bar: on another branch it switches and
// restores, on the branch already shown it resets the location.
TEST(TavriRouter, SwitchingBranchesKeepsEachBranchPageAndATapOnTheShownOneResetsIt) {
    test::Shell shell;
    TavriRouter& router = *shell.router;
    // The query is a marker: it comes back when the branch is merely shown again and disappears
    // when the branch is reset to "/".
    router.go("/?autoMeasure=true");
    QWidget* home = router.shell().branchPage(0);
    ASSERT_NE(home, nullptr);
    // Looks the bar up anew for each tap. The assertion needs a function returning void, and a
    // failure leaves just this lambda, not the test.
    auto tap = [&](int index) {
        auto* bar = qobject_cast<FloatingNavbar*>(shell.visible("bottom_navigation_bar"));
        ASSERT_NE(bar, nullptr);
        bar->pills()[index]->click();
        test::settle();
    };
    tap(1);
    QWidget* historico = router.shell().branchPage(1);
    EXPECT_EQ(router.location(), "/historico");
    tap(0);
    EXPECT_EQ(router.location(), "/?autoMeasure=true");
    EXPECT_EQ(router.shell().branchPage(0), home);
    // The second tap in a row on branch 0 drops the query, yet the last check still finds the same
    // home widget: the reset changes the location without replacing the page.
    tap(0);
    EXPECT_EQ(router.location(), "/");
    tap(1);
    EXPECT_EQ(router.shell().branchPage(1), historico);
    EXPECT_EQ(router.shell().branchPage(0), home);
}

// A stored row with recognisable values: id 7 to follow it through navigation, and 91.5e6 bits per
// second, which the report shows as "92" after dividing by a million and rounding.
TavriMeasurementEntity measurementAt(int64_t epochMillis) {
    TavriMeasurementEntity entity;
    entity.id = 7;
    entity.dataMedicao = DateTime::utcFromMillis(epochMillis);
    entity.dataCollector = DateTime::utcFromMillis(epochMillis);
    entity.downloadBps = 91.5e6;
    return entity;
}

// The width of 1100 gives the side rail that the last way out clicks; the default width of 600 has
// the bottom bar instead.
TEST(ReportRoute, LeavingItAnyWayHidesTheSideTab) {
    test::Shell shell(1100);
    TavriRouter& router = *shell.router;
    auto& sideTab = shell.sideTab;
    // The order matters for the final check: the branch tap comes last and ends on "/historico".
    // The lambdas capture the router and shell by reference and run within this test.
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"pop", [&] { router.pop(); }},
        {"go", [&] { router.go("/sobre"); }},
        {"replace", [&] { router.replace("/menu"); }},
        {"branch tap",
         [&] {
             auto* rail = qobject_cast<FloatingNavbar*>(shell.visible("side_navigation_bar"));
             ASSERT_NE(rail, nullptr);
             rail->pills()[1]->click();
         }},
    };
    for (const auto& [way, leave] : ways) {
        SCOPED_TRACE(way);
        // Starts each round from a stack holding just home, so that "pop" has a known page to
        // return to.
        router.go("/");
        router.pushNamed("Report", std::make_shared<const TavriMeasurementEntity>(
                                       measurementAt(1'700'000'000'000)));
        test::settle();
        // Raises the flag by hand, so that the later check sees it being lowered and not simply
        // never raised.
        sideTab.setVisible();
        leave();
        test::settle();
        EXPECT_FALSE(sideTab.visible());
        EXPECT_NE(router.topState()->route, Routes::report);
    }
    EXPECT_EQ(router.location(), "/historico");
}

TEST(ReportRoute, ReceivesTheStoredRowOrNone) {
    test::LogCapture log;
    test::Shell shell;
    TavriRouter& router = *shell.router;
    router.go("/");
    // Reads the top state afresh on each call, so the same lambda serves both pushes.
    auto received = [&] { return reportPageArgs(*router.topState()).measurement; };

    router.pushNamed("Report");
    EXPECT_EQ(received(), std::nullopt);

    // The row travels as it is, series not read: one that no longer decodes still opens.
    TavriMeasurementEntity broken = measurementAt(1'700'000'000'000);
    // Text that is not JSON. Had the push decoded the series, this row could not arrive whole; it
    // does, and still counts as having raw values.
    broken.rawValues = LazyRawValues::stored("{not json");
    auto carried = std::make_shared<const TavriMeasurementEntity>(broken);
    router.pushNamed("Report", carried);
    // Compares shared pointers, so the route state must hold the very object that was pushed and
    // not an equal copy.
    EXPECT_EQ(router.topState()->measurement, carried);
    const auto arrived = received();
    ASSERT_TRUE(arrived.has_value());
    EXPECT_EQ(arrived->id, 7);
    EXPECT_EQ(arrived->downloadBps, 91.5e6);
    EXPECT_TRUE(arrived->rawValues.has_value());
    EXPECT_EQ(defaultGetCurrentMeasurement(router.view()), arrived);
}

// The widths lie on either side of the report's 1280 pixel limit, so both of its layouts are
// tried.
TEST(ReportRoute, ShowsTheReportOfItsRowWithTheShareButton) {
    for (int width : {600, 1400}) {
        SCOPED_TRACE(width);
        test::Shell shell(width);
        shell.router->go("/");
        shell.router->pushNamed("Report", std::make_shared<const TavriMeasurementEntity>(
                                              measurementAt(1'700'000'000'000)));
        test::settle();
        auto* page = qobject_cast<ReportLayoutScreen*>(shell.visible("report_layout_screen"));
        ASSERT_NE(page, nullptr);
        ASSERT_NE(page->resultado(), nullptr);
        EXPECT_EQ(page->resultado()->metricValues().find(Metrics::download)->value, "92");
        EXPECT_NE(shell.visible("button_share"), nullptr);
    }
}

// preparePush returns an action that owns a page built ahead of time. The test follows that page
// through its stages: not built, built but hidden, shown, and discarded when the action is
// dropped.
TEST(ReportRoute, APreparedReportIsLaidOutHiddenAndShownAsItWasBuilt) {
    test::Shell shell(1400);
    TavriRouter& router = *shell.router;
    router.go("/");
    test::settle();
    auto measurement =
        std::make_shared<const TavriMeasurementEntity>(measurementAt(1'700'000'000'000));
    // Nothing may be built inside this call, which keeps the caller's turn of the event loop
    // short.
    std::function<void()> open = router.preparePush("Report", measurement);
    EXPECT_EQ(shell.window.findChild<ReportLayoutScreen*>(), nullptr)
        << "built on a turn of its own";

    // Built and laid out on later turns, hidden, at the size the stack gives its pages.
    test::settle();
    auto* built = shell.window.findChild<ReportLayoutScreen*>();
    ASSERT_NE(built, nullptr);
    EXPECT_FALSE(built->isVisible());
    EXPECT_EQ(router.topState()->route, Routes::home);
    QWidget* page = built;
    // Climbs from the report screen to the direct child of the router's view, since that outer
    // page is the widget the stack sizes.
    while (page->parentWidget() != nullptr && page->parentWidget() != router.view())
        page = page->parentWidget();
    EXPECT_EQ(page->size(), router.view()->contentsRect().size());
    ASSERT_NE(built->resultado(), nullptr);
    const QWidget* result = built->resultado();
    // A width and a vertical offset above zero show that the layout has already run, although the
    // page was never visible.
    EXPECT_GT(result->width(), 0);
    EXPECT_GT(result->mapTo(built, QPoint(0, 0)).y(), 0) << "placed below the app bar";

    open();
    // The same pointer as before: opening shows the prepared widget and does not build a second
    // one.
    EXPECT_EQ(shell.visible("report_layout_screen"), built);
    EXPECT_EQ(router.topState()->route, Routes::report);
    EXPECT_EQ(router.topState()->measurement, measurement);
    open();
    EXPECT_EQ(router.stackDepth(), 2) << "an action pushes once";

    // An action dropped unused takes its page with it; one used at once builds it then.
    {
        // The first report is still on the stack, so the prepared one makes two. Leaving the block
        // destroys the action, and the next settle() brings the count back to one.
        std::function<void()> dropped = router.preparePush("Report", measurement);
        test::settle();
        EXPECT_EQ(shell.window.findChildren<ReportLayoutScreen*>().size(), 2);
    }
    test::settle();
    EXPECT_EQ(shell.window.findChildren<ReportLayoutScreen*>().size(), 1);
    // Called before any event loop turn could prepare the page, so the action has to build it on
    // the spot. The depth goes from 2 to 3 with a new widget.
    router.preparePush("Report", measurement)();
    EXPECT_EQ(router.stackDepth(), 3);
    EXPECT_NE(shell.visible("report_layout_screen"), built);
}

// Marks the first paint of `page` or of a widget in it.
class PaintSpy final : public QObject {
  public:
    // Filters on the application and not on the page, because paint events go to each child widget
    // separately. The page must outlive the spy, which keeps a plain pointer.
    explicit PaintSpy(QWidget* page) : page_(page) { qApp->installEventFilter(this); }
    ~PaintSpy() override { qApp->removeEventFilter(this); }
    // Checks for a widget before the cast, since an application filter also sees objects that are
    // not widgets. Returning false lets the event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == page_ || page_->isAncestorOf(static_cast<QWidget*>(watched))))
            painted = true;
        return false;
    }
    bool painted = false;

  private:
    QWidget* page_;
};

// Guards against a blank frame between two pages: the old page leaves the stack at once, but is
// deleted after its successor has painted.
TEST(TavriRouter, APageLeftGoesOnlyOnceThePageInItsPlaceHasPainted) {
    test::Shell shell(1400);
    TavriRouter& router = *shell.router;
    router.go("/");
    router.pushNamed("Report");
    test::settle();
    // A QPointer turns null when its widget is destroyed, which is how the checks below notice the
    // deletion.
    const QPointer<QWidget> report = shell.visible("report_layout_screen");
    ASSERT_NE(report, nullptr);

    router.go("/sobre");
    // Set up after go(), when topPage() is already the new page, and before the event loop has had
    // a turn to paint it.
    PaintSpy spy(router.topPage());
    bool paintedBeforeItWent = false;
    // Notes at the moment of destruction whether the paint had come first; looking after settle()
    // would no longer show the order.
    QObject::connect(report, &QObject::destroyed, [&] { paintedBeforeItWent = spy.painted; });
    // Delivers pending deletions and no paint events. A router that had already scheduled the
    // deletion would lose the page here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(report, nullptr) << "deleted before a frame showed the page in its place";
    EXPECT_FALSE(report->isVisible());
    EXPECT_EQ(router.view()->indexOf(report), -1);

    test::settle();
    EXPECT_EQ(report, nullptr);
    EXPECT_TRUE(paintedBeforeItWent);
}

TEST(ReportRoute, MeasuringAgainGoesToTheHomePage) {
    test::Shell shell(1400);
    // Starts from Historico so that a plain pop, which would return there, cannot pass for going
    // home.
    shell.router->go("/historico");
    shell.router->pushNamed("Report");
    test::settle();
    QWidget* measureAgain = shell.visible("measure_again");
    ASSERT_NE(measureAgain, nullptr);
    auto* link = measureAgain->findChild<HyperlinkText*>();
    ASSERT_NE(link, nullptr);
    // Sends a real mouse click to the middle of the link, so its own event handling is exercised
    // too.
    QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
    test::settle();
    EXPECT_EQ(shell.router->location(), "/");
    EXPECT_EQ(shell.router->stackDepth(), 1);
}

TEST(DeveloperMenuRoute, ItsServerCardOpensTheServerList) {
    test::Shell shell(1400);
    shell.router->go("/developer_menu");
    test::settle();
    auto* page = qobject_cast<DeveloperMenu*>(shell.visible("page_DeveloperMenu"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->serverCard(), nullptr);
    ASSERT_NE(page->serverCard()->openList(), nullptr);
    // The list is looked for after another settle(), which lets the work queued by opening it run.
    test::settle();
    EXPECT_NE(shell.window.findChild<PeerSelectionSettingsWrapper*>(), nullptr);
}

}  // namespace
}  // namespace tavri

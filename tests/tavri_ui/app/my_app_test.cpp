/*
 * Builds the program's root window on a temporary database and preferences file and drives it as a
 * user or the desktop would, through lookups, links, resizes, theme changes and closing. The
 * fixture owns the desktop scheme, the updater and the lifecycle service and lends them to each
 * root, so a test can still ask them after the root is gone. The text scale and the exit handler
 * belong to the whole process, so the tests that change them put them back. Several tests also
 * save pictures of what they rendered.
 */
#include "tavri_ui/app/my_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QIcon>
#include <QImage>
#include <QToolButton>

#include "common_ui/history/historico_layout_screen.h"
#include "common_ui/history/measurement_list_screen.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/screen_support.h"
#include "support/store_support.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/clock.h"
#include "tavri_core/preference_store.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_database/store_connection.h"
#include "tavri_design_system/calendar/calendar_picker.h"
#include "tavri_design_system/map/maps.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/text_style.h"
#include "tavri_ui/app/app_lifecycle_service.h"
#include "tavri_ui/instance/app_links.h"
#include "tavri_ui/navigation/router_functions.h"
#include "tavri_ui/update/splash_screen.h"
#include "tavri_ui_base/app_exit.h"
#include "tavri_ui_base/provided.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// A desktop whose brightness a test can change. Setting the field tells no one; the test must also
// emit changed().
class FakeColorScheme final : public SystemColorScheme {
  public:
    std::optional<Brightness> brightness() const override { return said; }
    std::optional<Brightness> said = Brightness::light;
};

class MyAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        PreferenceStore::resetInstance(dir_ / "config" / "preferences.json");
        // Creates the folder but not the database, so a test can tell from the file's existence
        // whether the store has been opened.
        std::filesystem::create_directories(databasePath().parent_path());
    }
    void TearDown() override { PreferenceStore::resetInstance(dir_ / "closed.json"); }

    // The options carry bare pointers to the fixture's members. These outlive a root made inside a
    // test body, which is destroyed before the fixture is.
    MyAppOptions options() {
        MyAppOptions given;
        given.database.databasePath = databasePath();
        given.desktopColorScheme = &desktop_;
        given.lifecycle = &lifecycle_;
        given.updater = &updater_;
        given.logicalDpi = 96;
        return given;
    }
    // Passing nullopt means no mode was given, and the root then follows the desktop.
    std::unique_ptr<MyApp> root(std::optional<ThemeMode> mode = ThemeMode::light) {
        return std::make_unique<MyApp>(BuildFlavor::production, false, mode, options());
    }
    std::filesystem::path databasePath() const { return dir_ / "Documents" / "tavri_db.sqlite"; }

    test::TempDir dir_;
    FakeColorScheme desktop_;
    TavriUpdater updater_;
    AppLifecycleSource lifecycleSource_;
    // Declared after the source and the updater whose addresses it takes, so it is also destroyed
    // before them.
    AppLifecycleService lifecycle_{&lifecycleSource_, &updater_};
};

TEST_F(MyAppTest, TheDatabaseOpensAtTheFirstLookupTheControllerIsOneAndTeardownCloses) {
    test::LogCapture quiet;
    auto app = root();
    auto* screen = new QWidget(app.get());
    // Gives an opening that was merely postponed the time to show itself before the file is looked
    // for.
    test::settle(50ms);
    EXPECT_FALSE(std::filesystem::exists(databasePath()));
    EXPECT_EQ(app->openedDatabase(), nullptr);
    EXPECT_EQ(app->madeController(), nullptr);

    ASSERT_NE(Provided<TavriDatabaseRepository>::of(screen), nullptr);
    ASSERT_NE(app->openedDatabase(), nullptr);
    // Running a statement waits until the store is open, so the check for the file that follows
    // cannot come too soon.
    EXPECT_EQ(test::runTask(app->openedDatabase()->run(
                  [](sql::Connection& connection) { return connection.userVersion(); })),
              TavriDatabase::schemaVersion);
    EXPECT_TRUE(std::filesystem::exists(databasePath()));
    auto* controller = Provided<InterfaceMeasurementController>::of(screen);
    ASSERT_NE(controller, nullptr);
    // Asked from a different widget, the lookup must give the same object. Two controllers would
    // mean two measurements able to run side by side.
    EXPECT_EQ(Provided<InterfaceMeasurementController>::of(app->router().view()), controller);
    EXPECT_EQ(app->madeController(), controller);
    auto* expert = Provided<TavriExpertController>::of(screen);
    ASSERT_NE(expert, nullptr);
    EXPECT_FALSE(expert->state());
    EXPECT_EQ(Provided<ThemeModeHolder>::of(screen), &app->themeModeHolder());

    // Fetched before the reset because the root cannot be asked for it afterwards. Closing
    // finishes in the background, hence the wait on its state.
    const auto connection = app->openedDatabase()->connection();
    app.reset();
    EXPECT_TRUE(test::waitUntil(
        [&] { return connection->state() == store::StoreConnection::State::closed; }));
}

// A file that is no database of ours is named once, on the window and on standard error,
// however often the store is looked up, and is never written to.
TEST_F(MyAppTest, ADatabaseThatCannotBeOpenedIsToldOnceAndLeftAsItIs) {
    test::LogCapture quiet;
    // An SQLite database starts with a fixed header, so a file full of one letter is rejected when
    // it is opened. Its contents are kept to compare with later.
    const std::string notOurs(8192, 'x');
    std::ofstream(databasePath()) << notOurs;
    std::ostringstream errors;
    MyAppOptions given = options();
    given.database.workerName = "test/my-app/not-ours";
    given.errors = &errors;
    auto app = std::make_unique<MyApp>(BuildFlavor::production, false, ThemeMode::light, given);
    test::RecordingToaster toaster;
    // Put in place before the first lookup, because that lookup is what sets off the opening and
    // so the message.
    Provided<Toaster>::provide(app.get(), &toaster);
    auto* screen = new QWidget(app.get());
    ASSERT_NE(Provided<InterfaceMeasurementController>::of(screen), nullptr);
    ASSERT_NE(Provided<TavriDatabaseRepository>::of(screen), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !toaster.shown().empty(); }));
    // Statements keep failing with the same cause; nothing more is told.
    EXPECT_ANY_THROW(test::runTask(app->openedDatabase()->opened()));
    test::settle(50ms);

    const std::string path = databasePath().string();
    const std::string line = errors.str();
    EXPECT_TRUE(line.starts_with("Não foi possível abrir o banco de dados " + path + ": ")) << line;
    // One line break means one report, although two lookups and a further wait on the store all
    // met the same failure.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    const std::vector<Toast> expected{
        Toast{ToastStyle::error,
              "Não foi possível abrir o banco de dados.",
              QString::fromStdString("As medições não serão salvas em " + path + "."),
              kErrorToastDuration,
              {}}};
    EXPECT_EQ(toaster.shown(), expected);
    // The root goes first, so that a write made while closing would show up in the comparison as
    // well.
    app.reset();
    test::settle(50ms);
    std::ifstream file(databasePath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), notOurs);
}

TEST_F(MyAppTest, TheLifecycleObserverStartsAfterTheFirstFrameAndStopsWithTheRoot) {
    test::LogCapture quiet;
    auto app = root();
    test::settle(50ms);
    // The root exists and the event loop has run, but the window was not shown, so there has been
    // no first frame.
    EXPECT_FALSE(lifecycle_.initialized());
    app->resize(800, 600);
    app->show();
    EXPECT_TRUE(test::waitUntil([&] { return lifecycle_.initialized(); }));
    app.reset();
    // No wait here: the service must have stopped by the time the root's destructor returns, since
    // the root it served no longer exists.
    EXPECT_FALSE(lifecycle_.initialized());
}

// What a panel that reads the window's icon shows: the program's logo at each size it asks.
TEST_F(MyAppTest, TheWindowCarriesTheProgramsIcon) {
    auto app = root(ThemeMode::light);
    const QIcon icon = app->windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 64, 256}) {
        // A device ratio of 1.0 makes the image as many pixels wide as was asked for, even on a
        // high-density screen. The pixel tested below is at (8, 3) for size 16 and at (128, 51)
        // for size 256.
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // The logo's yellow ground, above its dial.
        EXPECT_EQ(image.pixelColor(size / 2, size / 5), QColor(0xFF, 0xB8, 0x00)) << size;
    }
}

TEST_F(MyAppTest, TheTextScaleNeverGrowsPastOne) {
    // The scale is the logical DPI over 96, capped at 1. So 120 would give 1.25 and is held at
    // 1.0, while 76.8 gives 0.8 and a 16 pixel font becomes 12.8, rounded to 13.
    const std::vector<std::pair<double, double>> cases = {{120, 1.0}, {96, 1.0}, {76.8, 0.8}};
    for (const auto& [dpi, scale] : cases) {
        MyAppOptions given = options();
        given.logicalDpi = dpi;
        MyApp app(BuildFlavor::production, false, ThemeMode::light, given);
        EXPECT_DOUBLE_EQ(TextStyle::textScale(), scale) << dpi;
        EXPECT_EQ(TextStyle::regular16.font().pixelSize(), qRound(16 * scale));
    }
    // The scale is static and the last case leaves it at 0.8, which would shrink the text in later
    // tests.
    TextStyle::setTextScale(1.0);
}

TEST_F(MyAppTest, TheThemeFollowsTheModeAndInSystemModeTheDesktop) {
    // Set before the root is built, so dark has to come from the first reading and not from a
    // change signal.
    desktop_.said = Brightness::dark;
    auto app = root(std::nullopt);
    EXPECT_EQ(app->windowTitle(), "Tavri");
    EXPECT_EQ(app->themeModeHolder().mode(), ThemeMode::system);
    // Compares addresses: colors() hands out a reference to one of two shared palettes, so
    // identity is enough to tell which is in use.
    EXPECT_EQ(&colors(app.get()), &darkColors());
    EXPECT_EQ(TavriTheme::of(app.get()), darkTheme());

    // The new value must be there before the signal, because whoever receives the signal reads it
    // back through brightness().
    desktop_.said = Brightness::light;
    emit desktop_.changed();
    EXPECT_EQ(&colors(app.get()), &lightColors());
    EXPECT_EQ(TavriTheme::of(app->router().view()), lightTheme());

    test::LogCapture quiet;
    app->router().go("/");
    // The frames follow the window's width once the resize has been handled; a frame made
    // for the new width shows only in a shown window.
    app->show();
    const auto shot = [&app](int width, const QString& name) {
        app->resize(width, 800);
        test::settle(30ms);
        test::saveArtefact(test::renderWidget(app.get()), name);
    };
    shot(600, "root-600-light");
    shot(1400, "root-1400-light");
    // The colours must change at once, before the choice has been stored. The task is kept and
    // waited for, so the write is not still under way when the test ends.
    QCoro::Task<void> stored = app->themeModeHolder().setMode(ThemeMode::dark);
    EXPECT_EQ(&colors(app.get()), &darkColors());
    test::waitUntil([&] { return stored.isReady(); });
    shot(1400, "root-1400-dark");
    shot(600, "root-600-dark");
}

TEST_F(MyAppTest, AppLinksReplaceTheRouteAndClosingTheWindowAsksForTheExit) {
    test::LogCapture capture;
    auto app = root();
    app->router().go("/");
    ASSERT_EQ(app->router().location(), "/");

    // A foreign scheme and a path that names no page are both ignored, even though the first one
    // carries a route that does exist.
    AppLinks::instance().deliver("https://open#/historico");
    AppLinks::instance().deliver("tavri://open#/nowhere");
    EXPECT_EQ(app->router().location(), "/");
    AppLinks::instance().deliver("tavri://open#/historico");
    EXPECT_EQ(app->router().location(), "/historico");

    std::vector<int> codes;
    // Stands in for the real exit, which would end the test process. The earlier handler goes back
    // before the checks, so a failing check cannot leave this one installed with a dangling
    // reference to codes.
    const AppExitHandler previous = setAppExitHandler([&](int code) { codes.push_back(code); });
    QCloseEvent close;
    QCoreApplication::sendEvent(app.get(), &close);
    setAppExitHandler(previous);
    // The event is refused, so the window does not close by itself; the exit handler, called once
    // with code 0, is what ends the program.
    EXPECT_FALSE(close.isAccepted());
    EXPECT_EQ(codes, std::vector<int>{0});
}

// A web page's link must not start a measurement: a link opens its page without the query,
// and at the start only once the splash has gone, as at every start.
TEST_F(MyAppTest, ALinkOpensItsPageWithoutItsQueryAndOnlyAfterTheSplash) {
    test::LogCapture capture;
    const std::string measureNow = "tavri://x#/?immediate_measurement=true";
    std::unique_ptr<MyApp> app;
    for (const auto& [link, location] : {std::pair<std::string, std::string>{measureNow, "/"},
                                         {"tavri://x#/developer_menu?a=1", "/developer_menu"}}) {
        SCOPED_TRACE("at the start: " + link);
        // The new root is built before the old one is destroyed, so on the second pass two exist
        // for a moment. The old one's teardown must not disturb the link handling of the new one.
        app = root();
        ASSERT_EQ(app->router().location(), "/splash");
        AppLinks::instance().deliver(link);
        // The link is held back and not lost: the location changes once the splash reports that it
        // is done.
        EXPECT_EQ(app->router().location(), "/splash");
        auto* splash = app->findChild<SplashScreen*>();
        ASSERT_NE(splash, nullptr);
        // Called directly, so the test does not depend on how long the splash's own loading takes.
        splash->onDoneLoading();
        EXPECT_EQ(app->router().location(), location);
        ASSERT_NE(app->router().topState(), nullptr);
        // Equal to the default flags, which means nothing from the link's query reached the page.
        EXPECT_EQ(homePageFlags(app->router().topState()->queryParameters), HomePageFlags{});
    }

    const std::vector<std::pair<std::string, std::string>> cases = {
        {measureNow, "/"},
        {"tavri://x#/developer_menu?autoMeasure=true", "/developer_menu"},
        // An encoded "?" is part of the path, which names no page.
        {"tavri://x#/%3Fimmediate_measurement=true", "/settings"},
        // The update screen has no way out, and the splash leads on by itself: no link opens
        // either, however it is spelt.
        {"tavri://x#/update", "/settings"},
        {"tavri://x#/UPDATE/", "/settings"},
        {"tavri://x#/%75pdate", "/settings"},
        {"tavri://x#/splash", "/settings"},
    };
    for (const auto& [link, location] : cases) {
        SCOPED_TRACE(link);
        // Each case starts from a page that no link in the table asks for, so ending on
        // "/settings" shows that the link was ignored.
        app->router().go("/settings");
        AppLinks::instance().deliver(link);
        EXPECT_EQ(app->router().location(), location);
        EXPECT_EQ(homePageFlags(app->router().topState()->queryParameters), HomePageFlags{});
    }
}

TEST_F(MyAppTest, UnderTheRootsLocaleThePeriodPickerReadsPortuguese) {
    auto app = root();
    // 2023-12-14, a Thursday.
    const FakeClock december(1'702'555'200'000'000);
    // Made as a child of the root, because a Qt widget takes its locale from its parent unless it
    // sets its own.
    auto* calendar = new RangeCalendar(december, app.get());
    calendar->setSelectedDate(QDate(2023, 12, 14));
    calendar->setCurrentPage(2023, 12);
    // This is the name Qt gives the month button inside its own calendar widget; a null result
    // would mean that the inner structure has changed.
    auto* month = calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text(), "dezembro");
    // Qt counts weekdays from 1 for Monday, hence "seg.".
    EXPECT_EQ(calendar->locale().dayName(1, QLocale::ShortFormat), "seg.");
    QWidget* card = calendarCard(calendar);
    card->setParent(app.get());
    const QImage image = test::renderWidget(card, QSize(375, 360));
    test::saveArtefact(image, "period-picker-pt-BR");
}

// A laptop's screen leaves some 700 lines: no page may hold the window taller than 560, and
// narrowing the window never makes it taller.
TEST_F(MyAppTest, NoPageHoldsTheWindowTallerThanALaptopLeaves) {
    test::LogCapture quiet;
    // Stored before the root is built, so the preference is already in place when the first page
    // opens.
    test::runTask(
        TavriStorageRepository().addStringValueByKey("show_select_tavri_mode_modal", "false"));
    constexpr int kHeight = 560;
    auto app = root();
    app->resize(1100, kHeight);
    app->show();
    const auto measurement =
        std::make_shared<const TavriMeasurementEntity>(test::minimalMeasurement());
    const std::vector<std::string> pages = {"/",
                                            "/historico",
                                            "/settings",
                                            "/menu",
                                            "/sobre",
                                            "/termos",
                                            "/privacidade",
                                            "/faq",
                                            "/central_conhecimento",
                                            "/developer_menu",
                                            "Report"};
    for (const std::string& page : pages) {
        SCOPED_TRACE(page);
        // An entry with a slash is a location to go to. One without is a route name, pushed over
        // the start page together with the measurement it shows.
        if (page.starts_with('/')) {
            app->router().go(page);
        } else {
            app->router().go("/");
            app->router().pushNamed(page, measurement);
        }
        // Comes back to 1100 after the narrowest and after the widest step, so a minimum height
        // left behind by another layout would show at a width that passed before.
        for (const int width : {1100, 520, 1100, 1600, 1100}) {
            SCOPED_TRACE(width);
            app->resize(width, kHeight);
            test::settle(30ms);
            // The layout's hint and an explicitly set minimum can each force a window taller, so
            // both are checked. The actual size is compared as well, since Qt enlarges a window
            // that is smaller than its minimum.
            EXPECT_LE(app->minimumSizeHint().height(), kHeight);
            EXPECT_LE(app->minimumHeight(), kHeight);
            EXPECT_EQ(app->width(), width);
            EXPECT_EQ(app->height(), kHeight);
        }
    }
}

// On a short window the history keeps its whole map strip, which starts scrolled away only by
// what the list lacks of its least room (an empty history cannot scroll it away), the map's
// buttons still in view; at a usual height the strip shows whole.
TEST_F(MyAppTest, OnAShortWindowTheHistoryKeepsItsStripAndTheListItsLeastRoom) {
    test::LogCapture quiet;
    test::runTask(
        TavriStorageRepository().addStringValueByKey("show_select_tavri_mode_modal", "false"));
    auto app = root();
    app->resize(1100, 900);
    app->show();
    app->router().go("/historico");
    test::settle(30ms);
    auto* page = app->findChild<HistoricoLayoutScreen*>();
    ASSERT_NE(page, nullptr);
    HistoricoLayoutScreenState& state = page->state();
    // The empty history has to come first: the rows are saved in the same database and stay there
    // for the rest of the test.
    for (const size_t rows : {0, 3}) {
        for (size_t i = 0; i < rows; ++i) {
            // The start times lie a minute apart, 1714566600000, then 60000 and 120000 more, so
            // the three measurements are distinct.
            test::runTask(app->openedDatabase()->tavriMeasurementDao().saveMeasurementToDatabase(
                test::minimalMeasurement(1714566600000 + int64_t(i) * 60000)));
        }
        // Starts and ends at 900, so the last step proves that a strip scrolled away on a short
        // window comes back whole.
        for (const int height : {900, 560, 700, 900}) {
            for (const auto& [width, nominal] :
                 {std::pair{520, HistoricoMobileTabletScreen::kMobileMapHeight},
                  std::pair{1100, HistoricoMobileTabletScreen::kTabletMapHeight}}) {
                SCOPED_TRACE(testing::Message() << width << "x" << height << ", rows " << rows);
                app->resize(width, height);
                test::settle(30ms);
                // Fetched again after each resize, since a change of width may have replaced the
                // layout.
                auto* layout = qobject_cast<HistoricoMobileTabletScreen*>(state.layout());
                ASSERT_NE(layout, nullptr);
                MeasurementListScreen* list = state.list();
                // The list fills after the page is up, so the geometry is read once it shows what
                // this round expects: the saved rows or the empty state.
                ASSERT_TRUE(test::waitUntil([&] {
                    return rows ? list->list()->rows().size() == rows : list->showsEmptyState();
                }));
                Maps* map = state.map();
                FlexibleTopNavBar* bar = layout->tabBar();
                EXPECT_EQ(map->height(), nominal);
                const int listHeight = bar->pageView()->height();
                // The height at which nothing needs to scroll: the header with the map, the tab
                // bar and the list's least room. If the bar is 40 pixels short of it, the header
                // must start 40 pixels up and the list must get exactly its least height.
                const int whole = bar->headerAreaHeight() + FlexibleTopNavBar::kBarHeight +
                                  HistoricoMobileTabletScreen::kLeastListHeight;
                if (bar->height() >= whole) {
                    EXPECT_EQ(bar->headerOffset(), 0);
                } else {
                    EXPECT_EQ(bar->headerOffset(), whole - bar->height());
                    EXPECT_EQ(listHeight, HistoricoMobileTabletScreen::kLeastListHeight);
                }
                EXPECT_TRUE(map->placeButton().isVisible());
                // In the bar's coordinates a negative y would mean that the button has been
                // scrolled off above the top edge.
                EXPECT_GE(map->placeButton().mapTo(bar, QPoint(0, 0)).y(), 0);
                // Only on a window shorter than any the program is checked at do the zoom
                // buttons scroll away with the strip's top.
                if (height >= 700) {
                    EXPECT_GE(map->zoomInButton().mapTo(bar, QPoint(0, 0)).y(), 0);
                }
                if (rows) {
                    // At least the first measurement must be visible in full without scrolling,
                    // whatever the window's height.
                    EXPECT_LE(list->list()->rowRect(0).bottom(),
                              list->list()->viewport()->height());
                } else {
                    // With no rows there is nothing to scroll by, so the message for an empty
                    // history has to fit in the room the list gets.
                    EXPECT_GE(listHeight, list->emptyState()->sizeHint().height());
                }
                test::saveArtefact(test::renderWidget(app.get()),
                                   QString("historico-%1x%2-%3").arg(width).arg(height).arg(rows));
            }
        }
    }
}

}  // namespace
}  // namespace tavri

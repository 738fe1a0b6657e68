// The history page over a real store file: filtering by place, renaming a place, following
// new measurements and a new day, the position requests, and the layouts on either side of
// the DESKTOP breakpoint.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QDateTime>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "common_ui/history/filtra_historico.h"
#include "common_ui/history/graph_screen.h"
#include "common_ui/history/historico_layout_screen.h"
#include "common_ui/services/toaster.h"
#include "gui_store_fixture.h"
#include "support/fake_location.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/screen_support.h"
#include "support/store_support.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_database/tavri_measurement_dao.h"
#include "tavri_design_system/controls/input.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/map/maps.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/tavri_theme.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

// Qt::LocalTime is resolved against the process's time zone, so the result depends on the zone in
// force at the call. Qt counts milliseconds while DateTime takes microseconds, hence the factor of
// 1000.
DateTime localAt(QDate day, int hour, int minute = 0) {
    return DateTime::local(QDateTime(day, QTime(hour, minute), Qt::LocalTime).toMSecsSinceEpoch() *
                           1000);
}

// The rows are dated relative to this day and the fake clock starts on it, so the tests don't
// depend on the date they run on.
const QDate kToday(2026, 12, 17);

struct Place {
    double latitude;
    double longitude;
};
// A and its neighbour a few metres away share the 6-character prefix; B lies elsewhere.
constexpr Place kA{-23.55052, -46.63331};
constexpr Place kANeighbour{-23.55060, -46.63340};
constexpr Place kB{-22.90685, -43.17290};

// Both date fields get the same moment. With internet false the metrics stay unset and a diagnosed
// issue takes their place. The geohash is left unset here, although the rows read back from the
// store are expected to carry one.
TavriMeasurementEntity measured(const Place& place, const DateTime& when, bool internet = true) {
    TavriMeasurementEntity m;
    m.dataMedicao = when;
    m.dataCollector = when;
    m.latitude = place.latitude;
    m.longitude = place.longitude;
    m.provedor = "Provedor";
    if (internet) {
        m.downloadBps = 90e6;
        m.uploadBps = 40e6;
        m.latenciaMs = 18;
        m.perdaPacotesPercentual = 0;
    } else {
        m.diagnosedIssue = NetworkDiagnosticIssue::likelyGatewayFailure;
    }
    return m;
}

// Joins a real store, a fake clock and a fake position source to one page inside a bare window. A
// test saves its rows or arranges its failures first and then calls show(), because the page
// starts its queries and its first position request when it is shown.
class HistoricoOnAStore : public test::GuiStoreFixture {
  protected:
    // Builds the page's dependencies but not the page, which leaves each test free to change the
    // store or the platform before show().
    void SetUp() override {
        test::ensureGuiApplication();
        TavriColors::install(&window, lightColors());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        repository = std::make_unique<TavriDatabaseRepository>(db());
        location = std::make_unique<LocationService>(platform);
    }
    // The page goes first because it was given raw pointers to the repository, the location
    // service and the clock. Position requests still waiting are then released and their events
    // processed, and the store is closed last, when nothing in the window uses it any more. A test
    // that never called show() leaves a null pointer here, and deleting that does nothing.
    void TearDown() override {
        delete screen;
        platform->releaseUnanswered();
        QApplication::processEvents();
        closeDb();
    }

    // Goes straight to the DAO and not through the page, so a page that is already open has to
    // notice the new row by itself.
    void save(const TavriMeasurementEntity& m) {
        test::runTask(db().tavriMeasurementDao().saveMeasurementToDatabase(m));
    }
    // Four rows in two places, two each: A and its neighbour form one group, B the other. That is
    // why the tests wait for 4 rows without a filter, 2 rows with one, and 2 groups on the map.
    // The newest row is A's at 09:00 today, and one of B's rows has no internet.
    void saveFixtureRows() {
        save(measured(kA, localAt(kToday, 9)));
        save(measured(kANeighbour, localAt(kToday.addDays(-3), 10)));
        save(measured(kB, localAt(kToday.addDays(-1), 11)));
        save(measured(kB, localAt(kToday.addDays(-2), 12), false));
    }

    // The returned state belongs to the page, so the reference is dead once the page is deleted.
    // The default width of 1400 gives the desktop layout.
    HistoricoLayoutScreenState& show(QSize size = {1400, 900}) {
        HistoricoOptions options;
        options.repository = repository.get();
        options.location = location.get();
        options.clock = &clock;
        options.tiles = map::MapTileSettings{std::nullopt, "", "org.example.tavri", tiles.path()};
        HistoricoActions actions;
        // The callbacks only record what they were asked to open, so a test can check the
        // navigation without another page existing.
        actions.openMeasurement = [this](const TavriMeasurementEntity& m) { opened.push_back(m); };
        actions.openPlaces = [this] { ++placesPages; };
        screen = new HistoricoLayoutScreen(actions, options);
        window.layout()->addWidget(screen);
        window.resize(size);
        window.show();
        // Lets the show and layout events run, so the layout matches the window's size on return.
        // The store's answers may still be on their way, and callers wait for those separately.
        QApplication::processEvents();
        return screen->state();
    }

    // The rows the page's list shows once the store has answered.
    const MeasurementList& listed(size_t expected) {
        // This is an EXPECT, so on a timeout the test goes on with a list of another length. The
        // reference returned is to the list's own rows, not to a snapshot: what it shows changes
        // with the next filter or measurement.
        EXPECT_TRUE(test::waitUntil([&] {
            return screen->state().list()->list()->rows().size() == expected;
        })) << "the list has "
            << screen->state().list()->list()->rows().size();
        return screen->state().list()->list()->rows();
    }

    // Call this before show(), so that the page is built with the chosen colours already installed
    // on its window.
    void useTheme(bool dark) {
        // The cast gives both arms of the conditional one common reference type.
        TavriColors::install(
            &window, dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors());
        applyTheme(&window, dark ? darkTheme() : lightTheme());
        window.setAutoFillBackground(true);
    }

    // Processing the events here means that a change of layout has already happened when the call
    // returns.
    void resize(int width) {
        window.resize(width, 900);
        QApplication::processEvents();
    }

    // Must stay above the clock: members are initialised in the order they are declared, and the
    // clock's starting value comes from localAt(), which reads the local time zone.
    test::ScopedTimeZone zone{"America/Sao_Paulo"};
    FakeClock clock{localAt(kToday, 15).epochMicros()};
    // Shared with the location service. The tests keep their own handle to count the requests, to
    // hold back an answer or to make one fail.
    std::shared_ptr<test::FakeLocationPlatform> platform =
        std::make_shared<test::FakeLocationPlatform>();
    std::unique_ptr<TavriDatabaseRepository> repository;
    std::unique_ptr<LocationService> location;
    test::TempDir tiles;
    QWidget window;
    // Also a child of the window. A test that deletes the page itself has to set this to null, or
    // TearDown() would delete it a second time.
    HistoricoLayoutScreen* screen = nullptr;
    std::vector<TavriMeasurementEntity> opened;
    int placesPages = 0;
};

TEST_F(HistoricoOnAStore, APlaceListsOnlyItsRowsAndTappingItAgainClearsIt) {
    saveFixtureRows();
    auto& state = show();
    listed(4);
    Maps& map = *state.map();
    // The list and the map are filled separately, so a full list doesn't prove that the groups are
    // there yet.
    ASSERT_TRUE(test::waitUntil([&] { return map.groups().size() == 2; }));

    // A copy, because choosing a place can rebuild the groups, and the same group is needed again
    // for the second tap.
    const GroupedMeasurement a = map.groups()[0];
    ASSERT_EQ(a.groupGeohash.size(), 6u);
    map.tapGroup(a);
    EXPECT_EQ(state.placeKey(), a.groupGeohash);
    // Each of the two places has exactly 2 rows, so the count alone could not tell them apart. The
    // loop below checks the geohash prefix of each row as well.
    const MeasurementList& rows = listed(2);
    for (const auto& row : rows)
        EXPECT_EQ(row.geohash->substr(0, 6), a.groupGeohash);
    // The charts follow the same place.
    ASSERT_TRUE(
        test::waitUntil([&] { return state.graphs()->state() == GraphScreen::State::charts; }));

    map.tapGroup(a);
    EXPECT_FALSE(state.placeKey());
    listed(4);
    // The charts need a place. Clearing it brings back the full list but sends the charts to their
    // noPlace state.
    EXPECT_EQ(state.graphs()->state(), GraphScreen::State::noPlace);

    // A row opens its report.
    QApplication::processEvents();
    auto* rowsView = state.list()->list();
    // Row 0 is the newest measurement, the one at 09:00 today, which the check on the opened
    // report relies on.
    ASSERT_NE(rowsView->rowWidget(0), nullptr);
    QTest::mouseClick(rowsView->rowWidget(0), Qt::LeftButton, {}, QPoint(30, 30));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].dataMedicao.epochMicros(), localAt(kToday, 9).epochMicros());
}

// The keyboard chooses a place on the map as a tap does: the page rebuilt for it leaves the
// focus on the map, where Escape clears the place again.
TEST_F(HistoricoOnAStore, TheKeyboardChoosesAPlaceOnTheMapAndEscapeClearsIt) {
    saveFixtureRows();
    auto& state = show();
    Maps& map = *state.map();
    ASSERT_TRUE(test::waitUntil([&] { return map.groups().size() == 2; }));
    const GroupedMeasurement a = map.groups()[0];
    map::MapView& view = map.mapView();
    // Centring the map on A at this zoom brings its marker into view, so that one Tab is enough to
    // reach a stop and Return chooses A.
    view.moveTo(a.point, 12);
    EXPECT_EQ(view.accessibleDescription(), Maps::keyboardHelp());
    // A widget has keyboard focus only while its window is the active one, so hasFocus() would be
    // false without this.
    QApplication::setActiveWindow(&window);
    view.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(view.hasFocus());

    // Inside the map, Tab moves to a marker and not to the next widget. The focus stays on the
    // view and currentStop() tells which marker is meant.
    QTest::keyClick(&view, Qt::Key_Tab);
    ASSERT_TRUE(view.currentStop());
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(state.placeKey(), a.groupGeohash);
    listed(2);
    // Waiting for the filtered list first means the page has already been rebuilt for the place,
    // so this checks that the rebuild took neither the focus nor the current stop.
    ASSERT_TRUE(view.hasFocus());
    EXPECT_TRUE(view.currentStop());
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(state.placeKey());
    EXPECT_FALSE(map.selectedGroup());
    listed(4);
    EXPECT_TRUE(view.hasFocus());
}

TEST_F(HistoricoOnAStore, RenamingToEmptyStoresAnEmptyLabelThatListAndMapShow) {
    saveFixtureRows();
    auto& state = show();
    Maps& map = *state.map();
    ASSERT_TRUE(test::waitUntil([&] { return map.groups().size() == 2; }));

    state.openPlaces();  // on a desktop width: the modal "Locais"
    QApplication::processEvents();
    // The search starts at the window because the modal is shown over the page, not inside it.
    auto* places = window.findChild<FiltraHistoricoWidget*>();
    ASSERT_NE(places, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return places->labels().size() == 2; }));
    // Kept to show later that the renamed entry is still the same place at the same index, and
    // that an empty label did not move or replace it.
    const std::string key = places->labels()[0].groupGeohash;
    places->editButton(0)->click();
    QApplication::processEvents();
    auto* panel = window.findChild<TavriChangeTextValue*>();
    ASSERT_NE(panel, nullptr);
    panel->input()->clear();
    QTest::keyClick(panel->input(), Qt::Key_Return);  // Enter saves, as "Salvar" does

    // The new label reaches the list of places and the map separately, so the wait covers both.
    // The checks for empty containers come first because indexing an empty vector is undefined.
    ASSERT_TRUE(test::waitUntil([&] {
        return !places->labels().empty() && places->labels()[0].label.empty() &&
               !map.groups().empty() && map.groups()[0].label.empty();
    }));
    EXPECT_EQ(places->labels()[0].groupGeohash, key);
    EXPECT_EQ(places->editor(), nullptr);
    const auto stored = test::runTask(db().run([](sql::Connection& c) {
        return TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel(c);
    }));
    // The name is stored as an empty string and the row stays, with its midpoint intact. Clearing
    // a name is therefore not the same as deleting the label.
    EXPECT_EQ(stored[0].label, "");
    EXPECT_TRUE(stored[0].midPointLat.has_value());
}

// A new user's "Locais" says what will be there; the first place takes its room.
TEST_F(HistoricoOnAStore, ThePlacesOfANewUserSayWhatWillBeThere) {
    auto& state = show();
    state.openPlaces();
    QApplication::processEvents();
    auto* places = window.findChild<FiltraHistoricoWidget*>();
    ASSERT_NE(places, nullptr);
    // The sentence appears only after the store has answered with no places. Until then an empty
    // list may just mean that the query is still running.
    ASSERT_TRUE(test::waitUntil([&] { return places->showsEmptyText(); }));
    EXPECT_EQ(places->emptyText()->text(), "Os locais das suas medições aparecerão aqui.");
    // The frame grows to the sentence once it shows: whole, and no scroll bar beside it.
    TavriModal* modal = nullptr;
    // Climbs from the list to the modal that frames it. The loop ends at the first TavriModal or
    // at the top of the parent chain, and the assertion below catches the second case.
    for (QWidget* up = places; up && !modal; up = up->parentWidget())
        modal = qobject_cast<TavriModal*>(up);
    ASSERT_NE(modal, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return modal->height() > 120; }));
    QApplication::processEvents();
    EXPECT_FALSE(modal->scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_EQ(test::clippedTexts(modal), std::vector<std::string>{});
    EXPECT_LE(places->height(), modal->scrollArea()->viewport()->height());
    test::saveArtefact(test::renderWidget(&window), "historico-locais-vazio");

    save(measured(kA, localAt(kToday, 9)));
    ASSERT_TRUE(test::waitUntil([&] { return places->labels().size() == 1; }));
    EXPECT_FALSE(places->showsEmptyText());

    // The frame follows the list without being told: it grows to every row and stays in the
    // middle of the window.
    QApplication::processEvents();
    // The height with one row is the baseline. The second place must add at least kRowHeight to
    // it, which shows that the frame grew and the list did not start to scroll.
    const int oneRow = modal->height();
    save(measured(kB, localAt(kToday.addDays(-1), 11)));
    ASSERT_TRUE(test::waitUntil([&] { return places->labels().size() == 2; }));
    const int twoRows = oneRow + FiltraHistoricoWidget::kRowHeight;
    ASSERT_TRUE(test::waitUntil([&] { return modal->height() >= twoRows; }))
        << "the frame is " << modal->height() << " px high, " << oneRow << " with one row";
    QApplication::processEvents();
    const Overlay* overlay = Overlay::containing(modal);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(modal->geometry(), modal->placeIn(overlay->size()));
    // One pixel of slack for rounding: QRect::center() works in whole pixels, so when one side is
    // odd and the other even the two centres can differ by one.
    EXPECT_LE(std::abs(modal->geometry().center().x() - overlay->rect().center().x()), 1);
    EXPECT_LE(std::abs(modal->geometry().center().y() - overlay->rect().center().y()), 1);
    EXPECT_FALSE(modal->scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_EQ(test::clippedTexts(modal), std::vector<std::string>{});
    EXPECT_LE(places->height(), modal->scrollArea()->viewport()->height());
    test::saveArtefact(test::renderWidget(&window), "historico-locais-dois");
}

TEST_F(HistoricoOnAStore, ARenameTheStoreRefusesKeepsTheOldNameAndSaysSo) {
    saveFixtureRows();
    test::RecordingToaster toaster;
    // Provided before show(), so the page finds it from the start. It is a local of this test
    // while the window belongs to the fixture, so it is withdrawn again at the end to leave no
    // dangling pointer behind.
    Provided<Toaster>::provide(&window, &toaster);
    auto& state = show();
    state.openPlaces();
    QApplication::processEvents();
    auto* places = window.findChild<FiltraHistoricoWidget*>();
    ASSERT_NE(places, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return places->labels().size() == 2; }));
    // A copy taken before the rename, as labels() goes on following the list.
    const std::vector<TavriMeasurementGroupLabelData> before = places->labels();
    // The trigger makes the store itself fail. RAISE(ABORT) undoes the UPDATE and returns the text
    // as the error, which must later turn up in the log. Reads and inserts still work, so just the
    // rename is refused.
    test::runTask(db().run([](sql::Connection& c) {
        c.execute(
            "CREATE TRIGGER refuse_renames BEFORE UPDATE ON tavri_measurement_group_label "
            "BEGIN SELECT RAISE(ABORT, 'the disk refused the write'); END");
        return 0;
    }));

    // Capturing starts after the setup, so that the count of exactly one record further down
    // covers just the failed rename.
    test::LogCapture logs;
    places->editButton(0)->click();
    QApplication::processEvents();
    auto* panel = window.findChild<TavriChangeTextValue*>();
    ASSERT_NE(panel, nullptr);
    panel->input()->setText("Casa");
    QTest::keyClick(panel->input(), Qt::Key_Return);

    // The write finishes some time after Return is pressed. The toast is the visible sign that its
    // failure has been handled.
    ASSERT_TRUE(test::waitUntil([&] { return !toaster.shown().empty(); }));
    EXPECT_EQ(toaster.shown(), (std::vector<Toast>{Toast{ToastStyle::error,
                                                         "Não foi possível renomear o local.",
                                                         "O nome anterior foi mantido.",
                                                         kErrorToastDuration,
                                                         {}}}));
    ASSERT_EQ(logs.recordsOf("FiltraHistoricoWidget").size(), 1u);
    EXPECT_NE(logs.recordsOf("FiltraHistoricoWidget")[0].error.value_or("").find(
                  "the disk refused the write"),
              std::string::npos);
    // The editor closes on a failure too. The old name has to be back in the list and unchanged in
    // the store, not just in one of them.
    EXPECT_EQ(places->editor(), nullptr);
    EXPECT_EQ(places->labels()[0].label, before[0].label);
    const auto stored = test::runTask(db().run([](sql::Connection& c) {
        return TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel(c);
    }));
    EXPECT_EQ(stored[0].label, before[0].label);
    Provided<Toaster>::provide(&window, nullptr);
}

TEST_F(HistoricoOnAStore, ANewMeasurementAndANewDayReachTheOpenList) {
    auto& state = show();
    ASSERT_TRUE(test::waitUntil([&] { return state.list()->list()->rows().empty(); }));
    // The wait above can succeed at once, because a list that has not been filled yet is empty as
    // well. The pause gives the store time to answer before the empty state is checked.
    test::settle(std::chrono::milliseconds(50));
    EXPECT_TRUE(state.list()->showsEmptyState());
    EXPECT_EQ(state.list()->emptyState()->subtitle()->text(), "Suas medições aparecerão aqui");

    save(measured(kA, localAt(kToday, 14)));
    listed(1);

    // Past midnight: the period ends on the new day, and what is measured then is listed.
    clock.advanceMicros(int64_t{10} * 3600 * 1'000'000);
    state.calendar().midnightTimer()->start(0);  // fire it now
    QApplication::processEvents();
    EXPECT_EQ(state.calendar().dates().back(), endOfDay(kToday.addDays(1)));
    save(measured(kA, localAt(kToday.addDays(1), 0, 30)));
    // The list runs from newest to oldest, so the row from 00:30 on the new day comes before the
    // one from 14:00.
    EXPECT_EQ(listed(2).front().dataMedicao.epochMicros(),
              localAt(kToday.addDays(1), 0, 30).epochMicros());
}

// Moving the period's end to a new day must not make it count as a chosen range: the empty state
// keeps the subtitle it has when the page opens.
TEST_F(HistoricoOnAStore, TheSubtitleStaysForTheWholeHistoryOnANewDay) {
    auto& state = show();
    clock.advanceMicros(int64_t{10} * 3600 * 1'000'000);
    state.calendar().midnightTimer()->start(0);  // fire it now
    QApplication::processEvents();
    ASSERT_TRUE(test::waitUntil([&] { return state.list()->showsEmptyState(); }));
    EXPECT_EQ(state.list()->emptyState()->subtitle()->text(), "Suas medições aparecerão aqui");
}

TEST_F(HistoricoOnAStore, AsksThePositionAtFirstShowAndWhenTheBreakpointChanges) {
    auto& state = show({1400, 900});
    ASSERT_TRUE(test::waitUntil([&] { return state.currentPosition().has_value(); }));
    // Comparing the whole vector checks two things at once: there was exactly one request, and it
    // used the default time limit.
    EXPECT_EQ(platform->positionLimits, std::vector{LocationService::defaultTimeLimit});
    EXPECT_DOUBLE_EQ(state.currentPosition()->latitude, -30.0);

    resize(1500);  // inside DESKTOP
    // That nothing happens can't be waited for, so the test gives a stray request a moment to show
    // up before it counts.
    test::settle(std::chrono::milliseconds(30));
    EXPECT_EQ(platform->positionLimits.size(), 1u);

    // A source that never answers: one request, and none while it is pending.
    platform->position.reset();
    resize(1200);
    EXPECT_EQ(platform->positionLimits.size(), 2u);
    EXPECT_TRUE(state.positionPending());
    // Going to 700 and back to 1400 crosses DESKTOP again, which would normally ask for a
    // position. The count stays at 2 because the request made at 1200 is still pending.
    resize(700);
    resize(1400);
    EXPECT_EQ(platform->positionLimits.size(), 2u);

    // A failure is logged as an uncaught one and the map keeps the last position.
    test::LogCapture log;
    platform->releaseUnanswered();
    ASSERT_TRUE(test::waitUntil([&] { return !state.positionPending(); }));
    const auto severe = log.recordsOf("Main");
    ASSERT_EQ(severe.size(), 1u);
    EXPECT_NE(severe[0].message.find("released"), std::string::npos);
    EXPECT_NE(severe[0].message.find("_updateCurrentPosition"), std::string::npos);
}

TEST_F(HistoricoOnAStore, AFailedFirstPositionLeavesTheMapOnTheDefaultCentre) {
    // Set before show(), since the first request goes out with the first show.
    platform->positionFailure = std::make_exception_ptr(std::runtime_error("no fix"));
    test::LogCapture log;
    auto& state = show();
    // No position will arrive, so the log record is what tells that the request has ended.
    ASSERT_TRUE(test::waitUntil([&] { return !log.recordsOf("Main").empty(); }));
    EXPECT_FALSE(state.currentPosition());
    const Position& centre = LocationService::defaultPosition();
    // The centre is compared within a millionth of a degree, roughly 0.1 m, and not for equality.
    EXPECT_NEAR(state.map()->mapView().centre().latitude, centre.latitude, 1e-6);
    EXPECT_NEAR(state.map()->mapView().centre().longitude, centre.longitude, 1e-6);
}

TEST_F(HistoricoOnAStore, CrossingDesktopSwapsTheLayoutAndKeepsPeriodPlaceAndTab) {
    saveFixtureRows();
    auto& state = show({1400, 900});
    ASSERT_TRUE(state.isDesktopLayout());
    ASSERT_TRUE(test::waitUntil([&] { return state.map()->groups().size() == 2; }));
    // Four calendar days that include each of the fixture's rows. Both places therefore stay on
    // the map after the period changes.
    const Period picked{startOfDay(kToday.addDays(-3)), endOfDay(kToday)};
    state.calendar().onSelectDate(picked, CalendarOptionsType::custom);
    QApplication::processEvents();
    state.map()->tapGroup(state.map()->groups()[0]);
    state.tabController()->animateTo(1);
    // The address is kept to prove that the same map widget lives on after the layout is swapped,
    // not a new one with copied settings.
    Maps* map = state.map();

    resize(1000);
    EXPECT_FALSE(state.isDesktopLayout());
    EXPECT_EQ(state.calendar().dates(), picked);
    EXPECT_EQ(state.calendar().preset(), CalendarOptionsType::custom);
    EXPECT_TRUE(state.placeKey());
    EXPECT_EQ(state.tabController()->index(), 1);
    // The one map moved with the layout and kept its selection; the strip is the tablet's.
    EXPECT_EQ(state.map(), map);
    EXPECT_TRUE(map->selectedGroup());
    EXPECT_EQ(map->height(), HistoricoMobileTabletScreen::kTabletMapHeight);
    // The map has to be re-parented into the new layout. A map that stayed under the old one would
    // go away with it.
    EXPECT_TRUE(state.layout()->isAncestorOf(map));

    resize(600);
    EXPECT_EQ(map->height(), HistoricoMobileTabletScreen::kMobileMapHeight);
    // On mobile widths the place button opens the places page.
    map->placeButton().click();
    EXPECT_EQ(placesPages, 1);
}

// The page as a person sees it, for both layouts and both themes (saved for a look), with
// the places modal and the period picker open over the desktop layout.
TEST_F(HistoricoOnAStore, RendersBothLayoutsInBothThemes) {
    saveFixtureRows();
    for (const bool dark : {false, true}) {
        // Each pass builds a new page after the theme is installed, so no colours from the
        // previous pass are left in it.
        useTheme(dark);
        const QString theme = dark ? "dark" : "light";
        auto& state = show({1400, 900});
        listed(4);
        ASSERT_TRUE(test::waitUntil([&] { return state.map()->groups().size() == 2; }));
        state.map()->tapGroup(state.map()->groups()[1]);
        listed(2);
        test::saveArtefact(test::renderWidget(&window), "historico-desktop-" + theme);
        // The charts tab needs the place chosen above. Without one the graphs would stay in
        // noPlace and this wait would time out.
        state.tabController()->animateTo(1);
        ASSERT_TRUE(
            test::waitUntil([&] { return state.graphs()->state() == GraphScreen::State::charts; }));
        QApplication::processEvents();
        test::saveArtefact(test::renderWidget(&window), "historico-desktop-graficos-" + theme);
        state.tabController()->animateTo(0);

        state.openPlaces();
        QApplication::processEvents();
        // Searching only the top overlay keeps the search away from any other widget of this type
        // under the window.
        auto* places =
            OverlayHost::of(&window)->top()->content()->findChild<FiltraHistoricoWidget*>();
        ASSERT_NE(places, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return places->labels().size() == 2; }));
        QApplication::processEvents();
        test::saveArtefact(test::renderWidget(&window), "historico-locais-" + theme);
        // The modal grew with the list.
        EXPECT_GE(places->height(), places->sizeHint().height());
        // The modal is closed before the picker opens, so that each saved picture shows one
        // overlay over the page.
        OverlayHost::of(&window)->top()->close();
        state.calendar().openPicker();
        QApplication::processEvents();
        QApplication::processEvents();
        test::saveArtefact(test::renderWidget(&window), "historico-periodo-" + theme);
        state.calendar().closePicker();

        resize(600);
        QApplication::processEvents();
        EXPECT_FALSE(state.isDesktopLayout());
        test::saveArtefact(test::renderWidget(&window), "historico-mobile-" + theme);
        resize(1100);
        test::saveArtefact(test::renderWidget(&window), "historico-tablet-" + theme);
        delete screen;
        // TearDown() deletes this pointer again, so it must be null after the last pass. The rows
        // stay in the store, which is why they are saved once, before the loop.
        screen = nullptr;
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace tavri

// The home screen over the scripted controller: its answer to every state, the server-list
// reloads, the start paths with the wake lock and the overlay, the immediate and automatic
// measurements with their console and exit codes, and the layout by width.
#include "common_ui/home/measurement_layout_screen.h"

#include <gtest/gtest.h>

#include <QTest>

#include "common_ui/home/gauge_widget.h"
#include "common_ui/home/live_display.h"
#include "common_ui/home/measurement_layouts.h"
#include "common_ui/servers/peer_selection.h"
#include "common_ui/widgets/auxiliary_panel_layout.h"
#include "common_ui/widgets/connection_type_stream_icon.h"
#include "gui_store_fixture.h"
#include "home_scene.h"
#include "live_samples.h"
#include "support/gui_support.h"
#include "support/store_support.h"
#include "tavri_common/exceptions.h"
#include "tavri_core/preference_store.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using K = MeasurementStateKind;
using test::FakeMeasurementController;
using test::FakeScreenWakeLock;
using test::HomeScene;
using test::RecordingToaster;
using test::stateOf;

// Builds the state in which the server list is loading: the screen shows the message as a toast
// for the given duration, under the notice's key.
MeasurementControllerState notice(K kind, std::string message, std::chrono::milliseconds duration) {
    MeasurementControllerState state(kind);
    state.message = std::move(message);
    state.duration = duration;
    state.isLoadingServiceList = true;
    return state;
}

// An error state carries a message but no duration, and the toast expected for it has none either.
MeasurementControllerState errorState(std::string message) {
    MeasurementControllerState state(K::measurementError);
    state.message = std::move(message);
    return state;
}

class HomeScreenTest : public test::GuiStoreFixture {
  protected:
    // The preference store is one shared instance, so each test points it at its own file under
    // the fixture's directory, and the end of the test points it away from that file again.
    void SetUp() override { PreferenceStore::resetInstance(dir_.path() / "prefs" / "p.json"); }
    void TearDown() override { PreferenceStore::resetInstance(dir_.path() / "closed" / "p.json"); }

    // The first-run choice is made already, so it opens no dialog over the screen.
    void firstRunDone() {
        test::runTask(
            TavriStorageRepository().addStringValueByKey("show_select_tavri_mode_modal", "false"));
    }
    // A completed run whose context holds its row, stored or, with a cause, not.
    static MeasurementControllerState completedRun(
        HomeScene& scene, std::optional<std::string> saveFailure = std::nullopt) {
        MeasurementControllerState completed(K::measurementControllerCompleted);
        completed.measurementContext = std::make_shared<MeasurementContext>(false, &scene.types);
        // The row is set in both cases, because the report opens from it even when the store
        // refused it. Only the id tells the two apart: 1 when stored, none otherwise.
        completed.measurementContext->measurementEntity = test::minimalMeasurement();
        if (saveFailure)
            completed.measurementContext->saveFailure = std::move(saveFailure);
        else
            completed.measurementContext->storedMeasurementId = 1;
        return completed;
    }
};

// Each row is one state and all that the screen may do about it: toasts, dismissals, the call back
// to the controller, console text and the delayed report. The whole table runs twice, and with the
// developer menu open the screen must do nothing at all.
TEST_F(HomeScreenTest, AnswersEachStateAndLeavesThemAllToTheDeveloperMenu) {
    firstRunDone();
    HomeScene scene;
    scene.open();
    const MeasurementControllerState completed = completedRun(scene);
    MeasurementControllerState withFailedTests = completedRun(scene);
    {
        // A test that failed openly: its status is an error and it has a cause. The toast names it
        // as "Latência IPv6" and leaves the cause out.
        auto train = std::make_shared<TwampResult>("urn:train");
        train->ipFamily = IpFamily::ipv6;
        train->status = Status::error;
        train->error = LmapError{"TwampError", "no reply from the reflector", std::nullopt};
        withFailedTests.measurementContext->results->push_back(train);
        // Every query lost without a word: "ok", and nothing measured.
        withFailedTests.measurementContext->results->push_back(std::make_shared<DnsResult>());
    }
    using Event = RecordingToaster::Event::Kind;
    const QString noticeKey = MeasurementLayoutScreen::kServerListNoticeKey;
    // The defaults mean that nothing happens, so a row names only the effects its state should
    // have, and an effect it does not name makes the checks fail.
    struct Row {
        MeasurementControllerState state;
        std::vector<Toast> toasts = {};
        // Of the server list's notice; nothing else is dismissed.
        int noticeDismissals = 0;
        int notifiedAtOnce = 0;
        bool reportAfterDelay = false;
        // No row sets this: outside an immediate measurement the screen prints nothing.
        std::string console = {};
    };
    const std::vector<Row> rows{
        {.state = notice(K::measurementTimeoutStateInitial, "Conectando-se ao servidor", 2s),
         .toasts = {Toast{
             ToastStyle::information, {}, "Conectando-se ao servidor", 2s, noticeKey}}},
        {.state = notice(K::measurementTimeoutStatePerformingSetup,
                         "Tentando conectar-se ao servidor (pode levar até 30s)", 30s),
         .toasts = {Toast{ToastStyle::information,
                          {},
                          "Tentando conectar-se ao servidor (pode levar até 30s)",
                          30s,
                          noticeKey}}},
        {.state = stateOf(K::measurementTimeoutCompletedStateInitial), .noticeDismissals = 1},
        {.state = stateOf(K::measurementTimeoutCompletedStatePerformingSetup),
         .noticeDismissals = 1},
        {.state = stateOf(K::measurementControllerCancelled), .notifiedAtOnce = 1},
        {.state = completed, .reportAfterDelay = true},
        // One toast names the failed tests; the engines' own texts are for the log.
        {.state = withFailedTests,
         .toasts = {Toast{ToastStyle::error,
                          "Testes que terminaram com erro",
                          "Latência IPv6; DNS (nenhum valor medido)",
                          kErrorToastDuration,
                          {}}},
         .reportAfterDelay = true},
        // The report of the run still opens; the toast says that it was not kept.
        {.state = completedRun(scene, "database or disk is full"),
         .toasts = {Toast{
             ToastStyle::error, "Não foi possível salvar a medição.", {}, kErrorToastDuration, {}}},
         .reportAfterDelay = true},
        {.state = errorState("Serviço da Service List não disponível"),
         .toasts = {Toast{
             ToastStyle::error, "Serviço da Service List não disponível", {}, std::nullopt, {}}}},
        {.state = stateOf(K::measurementControllerPacketTrainInProgress, Direction::packetTrain)},
        {.state = stateOf(K::measurementControllerBandwidthInProgress, Direction::download)},
        {.state = stateOf(K::measurementControllerFinishingMeasurement)},
        {.state = stateOf(K::measurementControllerPerformingSetup)},
    };
    for (const bool developerMenu : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message()
                         << row.state.kindName() << " developer menu " << developerMenu);
            // The reset runs with the menu closed and before the recorders are emptied, so nothing
            // it causes is counted for the row.
            scene.developerMenu = false;
            // No row uses this kind, so setting the row's state is a real change each time, also
            // when two rows in sequence share a kind, as the three completed runs do.
            scene.controller.setKind(K::measurementControllerPacketTrainCompleted);
            scene.toaster.events.clear();
            scene.controller.clearCalls();
            scene.reports.clear();
            scene.out.str({});
            scene.developerMenu = developerMenu;

            scene.controller.setState(row.state);
            scene.settle();
            std::vector<Toast> toasts = scene.toaster.shown();
            // Only dismissals under the notice's key are counted here; the next check demands that
            // there are no others, so that toasts of other origin are left on the screen.
            const auto dismissals = std::count_if(
                scene.toaster.events.begin(), scene.toaster.events.end(), [&](const auto& e) {
                    return e.kind == Event::dismiss && e.toast.key == noticeKey;
                });
            EXPECT_EQ(
                std::count_if(scene.toaster.events.begin(), scene.toaster.events.end(),
                              [&](const auto& e) {
                                  return e.kind == Event::dismissAll ||
                                         (e.kind == Event::dismiss && e.toast.key != noticeKey);
                              }),
                0);
            if (developerMenu) {
                // Stricter than the check above: with the menu open not even the notice may be
                // shown or dismissed.
                EXPECT_TRUE(scene.toaster.events.empty());
                EXPECT_TRUE(scene.controller.calls().empty());
                EXPECT_EQ(scene.out.str(), "");
            } else {
                EXPECT_EQ(toasts, row.toasts);
                EXPECT_EQ(dismissals, row.noticeDismissals);
                // Counted before the clock moves: a cancelled run is acknowledged at once, a
                // completed one not until its report opens.
                EXPECT_EQ(scene.controller.count("notifyUiCompleted"), row.notifiedAtOnce);
                EXPECT_EQ(scene.out.str(), row.console);
            }
            // One step to just before the delay's end and one of 1 ms onto it pin the delay at
            // 1500 ms exactly.
            scene.scheduler.advance(1499ms);
            EXPECT_TRUE(scene.reports.empty());
            scene.scheduler.advance(1ms);
            // With the menu open a completed run opens no report, neither at once nor after the
            // delay.
            const bool reported = row.reportAfterDelay && !developerMenu;
            EXPECT_EQ(scene.reports.size(), reported ? 1u : 0u);
            if (reported) {
                // The recorder was emptied before the row, so this one call belongs to the
                // report's opening.
                EXPECT_EQ(scene.controller.count("notifyUiCompleted"), 1);
                // With the store's id when it was stored, so that the report can tell.
                TavriMeasurementEntity expected = test::minimalMeasurement();
                // For the run the store refused there is no id, and the entity handed to the
                // report must have none either.
                expected.id = row.state.measurementContext->storedMeasurementId;
                EXPECT_EQ(scene.reports[0], expected);
            }
        }
    }
}

// The controller waits for the screen to acknowledge a completed run. If the screen is destroyed
// while the report is still due, the acknowledgement has to come all the same, exactly once, and
// no report may open.
TEST_F(HomeScreenTest, AScreenGoneWithinTheDelayReturnsTheControllerToIdleAndOpensNoReport) {
    firstRunDone();
    HomeScene scene;
    scene.open();
    scene.controller.setState(completedRun(scene));
    // The scene's pointer is cleared in the same step, so that nothing reaches the deleted screen
    // through it.
    delete std::exchange(scene.screen, nullptr);
    scene.scheduler.advance(MeasurementLayoutScreen::kReportDelay);
    EXPECT_EQ(scene.controller.count("notifyUiCompleted"), 1);
    EXPECT_TRUE(scene.reports.empty());
}

// Opening the screen loads the list once. After that a reload needs three things together: a
// change that is not the first event, a transport other than none, and no run in progress. The
// reports below each lack one of them until the last.
TEST_F(HomeScreenTest, ReloadsTheServerListOnlyOnAChangeWhileIdleToAConnection) {
    firstRunDone();
    HomeScene scene;
    scene.open();
    EXPECT_EQ(scene.controller.count("populateAvailableLocalities"), 1);
    // The events have to be processed after each report, or several reports could be handled
    // together and the counts would not tell them apart.
    const auto report = [&scene](ConnectivityTransport transport) {
        scene.connectivity.fake.report({transport});
        scene.settle();
    };
    report(ConnectivityTransport::ethernet);  // the first event after subscribing
    report(ConnectivityTransport::none);
    scene.controller.setRunning(true);
    report(ConnectivityTransport::ethernet);
    // The end of the run does not make up for the change that came during it: the count is still 1
    // after this.
    scene.controller.setRunning(false);
    EXPECT_EQ(scene.controller.count("populateAvailableLocalities"), 1);
    report(ConnectivityTransport::wifi);
    EXPECT_EQ(scene.controller.count("populateAvailableLocalities"), 2);
}

// The defaults describe the plain case, connected and idle with a start that works, so each entry
// names only what differs.
struct StartCase {
    const char* name;
    bool connected = true;
    bool running = false;
    bool startThrows = false;
};

// Whatever becomes of the start, each wake lock taken has to be released: also when a run is
// already in progress and when the start throws. Without a connection the lock is not taken at all
// and the overlay opens instead.
TEST_F(HomeScreenTest,
       TheStartControlAsksPermissionChecksTheConnectionAndAlwaysLetsTheDisplaySleep) {
    firstRunDone();
    const std::vector<StartCase> cases{{.name = "connected"},
                                       {.name = "already running", .running = true},
                                       {.name = "start fails", .startThrows = true},
                                       {.name = "no connection", .connected = false}};
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        HomeScene scene;
        if (!c.connected)
            scene.connectivity.fake.report({ConnectivityTransport::none});
        scene.controller.setRunning(c.running);
        if (c.startThrows) {
            scene.controller.onStartMeasure = [](FakeMeasurementController&) -> QCoro::Task<void> {
                throw std::runtime_error("the run could not start");
                // Never reached, but it makes the lambda a coroutine. The exception is then stored
                // in the task and appears where the task is awaited; without this line it would
                // leave the call itself.
                co_return;
            };
        }
        scene.open();
        // Opening the screen may have logged calls of its own; from here on the log holds only
        // what the click causes.
        scene.log->clear();
        auto* gauge = scene.screen->content()->gauge();
        ASSERT_NE(gauge->startButton(), nullptr);
        QTest::mouseClick(gauge->startButton(), Qt::LeftButton);
        // The click only begins the work, so the wait ends on the first sign of either outcome,
        // the overlay or a wake lock call. The settling after it lets the rest run, such as the
        // release of the lock.
        ASSERT_TRUE(test::waitUntil(
            [&] { return scene.screen->isOverlayShown() || !scene.wakeLock.calls.empty(); }));
        scene.settle();

        // The permission request comes before the connection check, whatever it answers.
        ASSERT_GE(scene.log->size(), 2u);
        EXPECT_NE(scene.log->front().find("Permission"), std::string::npos);
        EXPECT_EQ(scene.log->back(), "checkConnectivity");
        // With a run already in progress the controller is not asked to start, yet the lock is
        // still taken and released around the refusal.
        const bool starts = c.connected && !c.running;
        EXPECT_EQ(scene.controller.count("startMeasure"), starts ? 1 : 0);
        EXPECT_EQ(scene.screen->isOverlayShown(), !c.connected);
        using Call = FakeScreenWakeLock::Call;
        // The list is compared in full, so a second enable or a missing disable fails as much as a
        // wrong order.
        const std::vector<Call> lock =
            c.connected ? std::vector<Call>{Call::enable, Call::disable} : std::vector<Call>{};
        EXPECT_EQ(scene.wakeLock.calls, lock);
        std::vector<Toast> toasts;
        if (c.running)
            toasts.push_back({ToastStyle::error,
                              "Medição em andamento.",
                              "Aguarde um instante para começar uma nova medição.",
                              5s,
                              {}});
        // This toast has no duration, unlike the 5 s of the one for a run in progress.
        if (c.startThrows)
            toasts.push_back({ToastStyle::error,
                              "Servidor não alcançado.",
                              "Volte para a tela inicial, para iniciar uma nova medição.",
                              std::nullopt,
                              {}});
        EXPECT_EQ(scene.toaster.shown(), toasts);
    }
}

// Three presses of the start control with no network lead to the three ways out of the overlay:
// its close action, the Escape key and measuring anyway. The connection stays absent throughout,
// so the last one has to start the run in spite of it.
TEST_F(HomeScreenTest, TheNoConnectionOverlayClosesOrMeasuresAnyway) {
    firstRunDone();
    HomeScene scene;
    scene.connectivity.fake.report({ConnectivityTransport::none});
    scene.open();
    const auto pressStart = [&scene] {
        QTest::mouseClick(scene.screen->content()->gauge()->startButton(), Qt::LeftButton);
        EXPECT_TRUE(test::waitUntil([&] { return scene.screen->isOverlayShown(); }));
    };
    pressStart();
    test::saveArtefact(test::renderWidget(&scene.window), "home_no_connection_1300_light");
    // The same overlay is used for all three openings, so closing it must not destroy it.
    auto* overlay = scene.screen->overlay();
    EXPECT_TRUE(overlay->isVisible());
    // The focus has to move into the overlay when it opens, or Escape and Return would go to the
    // screen behind it.
    EXPECT_TRUE(overlay->hasFocus() || overlay->isAncestorOf(QApplication::focusWidget()));
    QTest::mouseClick(overlay->closeAction(), Qt::LeftButton);
    EXPECT_FALSE(scene.screen->isOverlayShown());
    EXPECT_EQ(scene.controller.count("startMeasure"), 0);

    pressStart();
    // No separate count follows: the single start at the end also proves that Escape started
    // nothing.
    QTest::keyClick(overlay, Qt::Key_Escape);
    EXPECT_FALSE(scene.screen->isOverlayShown());

    pressStart();
    // The action is used by keyboard alone here: focus, then Return.
    overlay->measureAnywayAction()->setFocus();
    QTest::keyClick(overlay->measureAnywayAction(), Qt::Key_Return);
    scene.settle();
    EXPECT_FALSE(scene.screen->isOverlayShown());
    EXPECT_EQ(scene.controller.count("startMeasure"), 1);
}

// A run of the scripted controller through its phases, ending as `ending` says.
enum class RunEnd { completed, withError, cancelled, startThrows };

// Plays a whole run by setting states on the controller. It awaits nothing, so the states follow
// each other in one go. The context is taken by value and lives in the coroutine's frame, while
// the controller is a reference and has to outlive the task.
QCoro::Task<void> scriptedRun(FakeMeasurementController& controller, RunEnd end,
                              MeasurementContextPtr context) {
    // Thrown before any state is set, so the console shows no phase for a run that could not
    // start.
    if (end == RunEnd::startThrows)
        throw std::runtime_error("the run could not start");
    controller.setKind(K::measurementControllerPerformingSetup);
    MeasurementControllerState train(K::measurementControllerPacketTrainInProgress);
    train.direction = Direction::packetTrain;
    train.measurementContext = context;
    controller.setState(train);
    // The run ends within the train, which is why the cancelled case expects only the first two
    // phases on the console.
    if (end == RunEnd::cancelled) {
        controller.setKind(K::measurementControllerCancelled);
        co_return;
    }
    // The error does not end the script: the remaining phases still follow, and so the case with
    // an error expects all of them on the console together with the message.
    if (end == RunEnd::withError)
        controller.setState(errorState("Um erro ocorreu durante a medição..."));
    // Upload comes before download, the order in which the console lists the two phases.
    for (const Direction direction : {Direction::upload, Direction::download}) {
        MeasurementControllerState bandwidth(K::measurementControllerBandwidthInProgress);
        bandwidth.direction = direction;
        bandwidth.measurementContext = context;
        controller.setState(bandwidth);
    }
    // Both states come after the measuring, yet the console has a single "Preparando relatório"
    // for the two.
    for (const K kind :
         {K::measurementControllerFinishingMeasurement, K::measurementControllerCompleted}) {
        MeasurementControllerState done(kind);
        done.measurementContext = context;
        controller.setState(done);
    }
    co_return;
}

// A run whose phases are done: each of the five cells has its value.
MeasurementContextPtr finishedRun(NetworkConnectionTypeService& types) {
    // The numbers are chosen to show the rounding on the console: 12.4 ms prints as 12, 1.6 ms as
    // 2 and 94.5 Mbps as 95. A loss of 0 is a measured value and prints as "0 %", not as an empty
    // cell.
    auto context = std::make_shared<MeasurementContext>(false, &types);
    auto train = std::make_shared<TwampResult>("urn:train");
    train->ipFamily = IpFamily::ipv4;
    train->status = Status::ok;
    train->rttMedianMs = 12.4;
    train->jitterMedianMs = 1.6;
    train->packetLossPercentage = 0;
    train->values.push_back(TwampMeasurement{.rttUs = 12'400});
    context->results->push_back(train);
    auto bandwidth = std::make_shared<DesktopTcpBandwidthMeasureResult>("urn:tcpbw");
    // The direction is left at its default, and the expected output prints this value as the
    // download.
    bandwidth->values.push_back(DesktopTcpBandwidthMeasure{0, 94'500'000, 4, 1000});
    bandwidth->values.push_back(
        DesktopTcpBandwidthMeasure{0, 41'000'000, 4, 1000, Direction::upload});
    context->results->push_back(bandwidth);
    return context;
}

// The exit code follows what was kept. It is 0 when the row was stored and nothing failed, 2 when
// the row was stored but an error, a failed test or the report file went wrong, and 1 when nothing
// was stored. The phases and values go to the standard output, the causes to the error output.
TEST_F(HomeScreenTest, TheImmediateMeasurementPrintsItsPhasesAndEndsWithItsExitCode) {
    const std::string phases =
        "Preparando o seu teste...\nLatência\nUpload\nDownload\nPreparando relatório\n";
    // The console names the report's copy once it was written.
    const std::string report = (dir_.path() / "report.json").string();
    const std::string values =
        "Download: 95 Mbps\nUpload: 41 Mbps\nLatência: 12 ms\nJitter: 2 ms\nPerda: 0 %\n"
        "Relatório: " +
        report + "\n";
    // Everything up to the line that names the file: the values are still printed when there is no
    // copy to point to.
    const std::string valuesWithoutReport = values.substr(0, values.find("Relatório"));
    // How the run ended for the store and the collector.
    enum class Kept { stored, storedReportPending, refused, nothing };
    struct Case {
        const char* name;
        bool listFails;
        RunEnd end;
        Kept kept;
        int code;
        std::string out;
        std::string err;
        bool failedTests = false;  // an IPv6 train ended in error, the DNS checks got nothing
        bool reportFileFails = false;
    };
    // The texts are compared whole, so an extra line, a missing one or a changed order fails. A
    // report left pending prints its notice and still ends with 0, as the measurement itself is
    // complete.
    const std::vector<Case> cases{
        {"completed", false, RunEnd::completed, Kept::stored, 0, phases + values, ""},
        {"with an error", false, RunEnd::withError, Kept::stored, 2, phases + values,
         "Um erro ocorreu durante a medição...\n"},
        {"tests that ended in error", false, RunEnd::completed, Kept::stored, 2, phases + values,
         "Testes que terminaram com erro: Latência IPv6 (no reply from the reflector); DNS "
         "(nenhum valor medido)\n",
         true},
        // An upload the collector refused is no failed test: the report waits for the next run.
        {"its report left pending", false, RunEnd::completed, Kept::storedReportPending, 0,
         phases + values, "O relatório ficou pendente e será enviado após a próxima medição.\n"},
        // Stored, but its copy is not where the settings say: no file is named.
        {"a report file that cannot be written", false, RunEnd::completed, Kept::stored, 2,
         phases + valuesWithoutReport,
         "Não foi possível gravar o relatório em " + report + ": Permission denied\n", false, true},
        // Measured, but the store did not take the row: no report file was written either.
        {"a row the store refused", false, RunEnd::completed, Kept::refused, 1,
         phases + valuesWithoutReport,
         "Não foi possível salvar a medição: database or disk is full\n"},
        // As when the server list came back empty: the run fails before it has an identity.
        {"an error before anything was stored", false, RunEnd::withError, Kept::nothing, 1, phases,
         "Um erro ocorreu durante a medição...\nNão foi possível salvar a medição: sem "
         "identidade\n"},
        {"cancelled", false, RunEnd::cancelled, Kept::nothing, 1,
         "Preparando o seu teste...\nLatência\n", "A medição foi cancelada.\n"},
        {"start fails", false, RunEnd::startThrows, Kept::nothing, 1, "",
         "Servidor não alcançado.\n"},
        {"no server list", true, RunEnd::completed, Kept::nothing, 1, "",
         "Não foi possível carregar a lista de servidores: a lista não veio\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HomeScene scene;
        // No network: the immediate path checks none.
        scene.connectivity.fake.report({ConnectivityTransport::none});
        // With no list the run is never asked for, so the console has no phase and startMeasure is
        // expected zero times.
        if (c.listFails) {
            scene.controller.onPopulate = [](FakeMeasurementController&) -> QCoro::Task<void> {
                throw std::runtime_error("a lista não veio");
                co_return;
            };
        }
        // The context is completed before the screen opens, because the script only hands it on
        // and changes nothing in it.
        MeasurementContextPtr context = finishedRun(scene.types);
        // A refused row is there without an id; with nothing kept there is not even a row.
        if (c.kept != Kept::nothing)
            context->measurementEntity = test::minimalMeasurement();
        if (c.kept == Kept::stored || c.kept == Kept::storedReportPending)
            context->storedMeasurementId = 1;
        // False also for the refused and the missing row, but the notice about a pending report is
        // expected only where a row was stored.
        context->reportSent = c.kept == Kept::stored;
        // Only a stored row has a report file. Whether it could be written is decided here, ahead
        // of the run: the failure's text, "Permission denied", ends up in the message after the
        // path.
        if (context->storedMeasurementId) {
            context->reportFile = MeasurementContext::ReportFile{report, Deadline<>()};
            if (c.reportFileFails)
                context->reportFile->written.fail(
                    std::make_exception_ptr(std::runtime_error("Permission denied")));
            else
                context->reportFile->written.settle();
        }
        if (c.kept == Kept::refused)
            context->saveFailure = "database or disk is full";
        // Set for the cancelled run, the failed start and the missing list as well, but their
        // expected texts do not mention it: the more direct cause is printed alone. Only the run
        // that ended with an error names both.
        if (c.kept == Kept::nothing)
            context->saveFailure = "sem identidade";
        if (c.failedTests) {
            // The same two kinds of failure as in the toast's test. Here the console adds the
            // cause of the first in brackets, which the toast leaves out.
            auto failed = std::make_shared<TwampResult>("urn:train");
            failed->ipFamily = IpFamily::ipv6;
            failed->status = Status::error;
            failed->error = LmapError{"TwampError", "no reply from the reflector", std::nullopt};
            context->results->push_back(failed);
            // Every packet lost without a word: "ok", and nothing measured.
            context->results->push_back(std::make_shared<DnsResult>());
        }
        const RunEnd end = c.end;
        // The lambda is no coroutine itself. It passes its captures on as arguments, so the task
        // keeps its own copies and does not depend on the lambda staying alive.
        scene.controller.onStartMeasure = [end, context](FakeMeasurementController& controller) {
            return scriptedRun(controller, end, context);
        };
        scene.open(true);
        // The exit is recorded instead of ending the process, so the test can wait for it and then
        // go on checking.
        ASSERT_TRUE(test::waitUntil([&] { return !scene.exits.codes.empty(); }));
        // Longer than the report delay of 1500 ms, so a report opened late or a second exit would
        // be seen by the checks below.
        scene.scheduler.advance(2s);
        EXPECT_EQ(scene.exits.codes, std::vector<int>{c.code});
        EXPECT_EQ(scene.out.str(), c.out);
        EXPECT_EQ(scene.err.str(), c.err);
        EXPECT_EQ(scene.controller.count("startMeasure"), c.listFails ? 0 : 1);
        // Neither asked for nor checked: an immediate measurement has nobody to answer a
        // permission dialog.
        EXPECT_EQ(scene.location.fake.permissionRequests + scene.location.fake.permissionChecks, 0);
        EXPECT_FALSE(scene.screen->isOverlayShown());
        EXPECT_TRUE(scene.reports.empty());
    }
}

// The first-run choice is left unmade here. Unlike the immediate measurement, the automatic one
// takes the same path as the start control: permission, then the connection check, then the
// overlay in place of a run.
TEST_F(HomeScreenTest, TheAutomaticMeasurementWithoutNetworkShowsTheOverlayThenTheFirstRunChoice) {
    HomeScene scene;
    scene.connectivity.fake.report({ConnectivityTransport::none});
    scene.open(false, true);
    ASSERT_TRUE(test::waitUntil([&] { return scene.screen->isOverlayShown(); }));
    EXPECT_EQ(scene.controller.count("startMeasure"), 0);
    EXPECT_GE(scene.location.fake.permissionRequests + scene.location.fake.permissionChecks, 1);
    // The first-run choice opens over the window once the start was requested.
    ASSERT_TRUE(test::waitUntil([&] {
        auto* host = OverlayHost::find(&scene.window);
        return host != nullptr && host->top() != nullptr;
    }));
    // Only the immediate measurement ends the program; this one leaves the window open.
    EXPECT_TRUE(scene.exits.codes.empty());
}

// Each width adds one step: 700 gives the narrow layout, 800 the wide one with its panels stacked,
// 1100 sets the panels side by side and 1300 adds the side panel.
TEST_F(HomeScreenTest, TheLayoutFollowsTheWidth) {
    firstRunDone();
    // Declared outside the loop because each scene only gets a pointer to it.
    TavriDatabaseRepository repository(db());
    struct Case {
        int width;
        bool mobile;
        bool sidePanel;
        bool row;
    };
    for (const Case c : {Case{700, true, false, false}, Case{800, false, false, false},
                         Case{1100, false, false, true}, Case{1300, false, true, true}}) {
        SCOPED_TRACE(c.width);
        HomeScene scene(QSize(c.width, 900));
        scene.provideStore(&repository);
        scene.open();
        MeasurementContentLayout* content = scene.screen->content();
        // The narrow layout has none of the panels checked below and its own test follows, so its
        // type is enough here.
        if (c.mobile) {
            EXPECT_NE(qobject_cast<MeasurementMobileScreen*>(content), nullptr);
            continue;
        }
        auto* desktop = qobject_cast<MeasurementDesktopScreen*>(content);
        ASSERT_NE(desktop, nullptr);
        EXPECT_EQ(desktop->sidePanel() != nullptr, c.sidePanel);
        EXPECT_EQ(desktop->panels()->isRow(), c.row);
        EXPECT_EQ(desktop->serverCard()->width(), MeasurementDesktopScreen::kServerCardWidth);

        // A loading list and its end each make a new card; only the newest is drawn.
        scene.controller.setState(notice(K::measurementTimeoutStateInitial, "Conectando", 2s));
        scene.controller.setKind(K::measurementInitial);
        test::settle(50ms);  // the new card is shown from the event loop
        // The cards are counted over the whole window and not through the layout, so an older card
        // that stayed visible would raise the count to 2.
        int shown = 0;
        for (const PeerSelection* card : scene.window.findChildren<PeerSelection*>())
            shown += card->isVisible() ? 1 : 0;
        EXPECT_EQ(shown, 1);
        EXPECT_TRUE(desktop->serverCard()->isVisible());
    }
}

// The server card and the start control belong to the idle screen, the header to the measuring
// phases and to an error, and the cells to a run from its setup to its completion. After an error
// only the header is left.
TEST_F(HomeScreenTest, TheNarrowLayoutShowsTheServerCardAndStartOnlyBeforeARun) {
    firstRunDone();
    HomeScene scene(QSize(700, 900));
    test::runTask(scene.expert.toggle(true));
    scene.open();
    auto* mobile = qobject_cast<MeasurementMobileScreen*>(scene.screen->content());
    ASSERT_NE(mobile, nullptr);
    struct Case {
        MeasurementControllerState state;
        bool initialPart;
        bool header;
        bool cells;
    };
    // Two notices with the same purpose differ in their place: the one for the initial phase keeps
    // the idle parts, while the one during setup already counts as part of the run.
    const std::vector<Case> cases{
        {stateOf(K::measurementInitial), true, false, false},
        {notice(K::measurementTimeoutStateInitial, "Conectando-se ao servidor", 2s), true, false,
         false},
        {stateOf(K::measurementTimeoutCompletedStateInitial), true, false, false},
        {stateOf(K::measurementControllerPerformingSetup), false, false, true},
        {notice(K::measurementTimeoutStatePerformingSetup, "Tentando", 30s), false, false, true},
        {stateOf(K::measurementTimeoutCompletedStatePerformingSetup), false, false, true},
        {stateOf(K::measurementControllerPacketTrainInProgress, Direction::packetTrain), false,
         true, true},
        {stateOf(K::measurementControllerBandwidthInProgress, Direction::download), false, true,
         true},
        {stateOf(K::measurementControllerCompleted), false, false, true},
        {errorState("falhou"), false, true, false},
    };
    // One screen goes through all the states in turn, so parts must also disappear again when the
    // state no longer calls for them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.kindName());
        scene.controller.setState(c.state);
        scene.settle();
        // The card and the cells exist only while they are needed and are null otherwise; the
        // button, the caption and the icon stay and are hidden.
        EXPECT_EQ(mobile->serverCard() != nullptr, c.initialPart);
        EXPECT_EQ(mobile->startButton()->isVisible(), c.initialPart);
        EXPECT_EQ(mobile->headerCaption()->isVisible(), c.header);
        EXPECT_EQ(mobile->headerIcon()->isVisible(), c.header);
        EXPECT_EQ(mobile->metricsList() != nullptr, c.cells);
    }
}

// Walks one screen through idle, no connection, latency, download in expert mode and completion,
// at three widths in both themes, and saves a picture of each. The gauge's checks near the end
// make sure that the drawn data is the data fed in.
TEST_F(HomeScreenTest, PicturesOfTheScreenInEachPhaseAtEachWidth) {
    firstRunDone();
    TavriDatabaseRepository repository(db());
    // The row is in the store before any screen opens, so that the pictures show a measurement
    // already kept.
    test::runTask(repository.saveMeasurementToDatabase([] {
        TavriMeasurementEntity row = test::minimalMeasurement();
        row.downloadBps = 94'500'000;
        row.uploadBps = 41'000'000;
        row.latenciaMs = 12.4;
        row.jitterMs = 1.6;
        row.perdaPacotesPercentual = 0;
        return row;
    }()));
    for (const int width : {700, 1100, 1300}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(width);
            HomeScene scene(QSize(width, 900), dark);
            scene.provideStore(&repository);
            scene.open();
            // Real time, unlike the scheduler's steps elsewhere in this test.
            test::settle(300ms);  // the store's first answers
            // The width and the theme make the file names distinct, as in home_idle_700_light;
            // without them each round would use the names of the one before.
            const QString suffix = QStringLiteral("%1_%2").arg(width).arg(dark ? "dark" : "light");
            const auto picture = [&](const char* name) {
                scene.settle();
                test::saveArtefact(test::renderWidget(&scene.window),
                                   QString::fromLatin1(name) + QLatin1Char('_') + suffix);
            };
            picture("home_idle");

            // The network goes away only after the screen is open, and comes back as Wi-Fi once
            // the overlay is closed, so the later pictures show a connected screen.
            scene.connectivity.fake.report({ConnectivityTransport::none});
            // Found by its type in the whole screen, so the same line works for the narrow and the
            // wide layouts.
            scene.screen->findChild<ButtonStartMeasurement*>()->click();
            ASSERT_TRUE(test::waitUntil([&] { return scene.screen->isOverlayShown(); }));
            picture("home_no_connection");
            QTest::mouseClick(scene.screen->overlay()->closeAction(), Qt::LeftButton);
            scene.connectivity.fake.report({ConnectivityTransport::wifi});

            auto context = std::make_shared<MeasurementContext>(false, &scene.types);
            MeasurementControllerState train(K::measurementControllerPacketTrainInProgress);
            train.direction = Direction::packetTrain;
            train.measurementContext = context;
            scene.controller.setState(train);
            for (const double rtt : {14.0, 11.6, 13.2})
                scene.controller.packets.add(test::packetOfRtt(rtt));
            // Three packet intervals of 500 ms, so all three packets have had their turn on the
            // readout, which rests on the last one.
            scene.scheduler.advance(1500ms);
            picture("home_latency");

            // Expert mode is switched on in the middle of the run, and the gauge then has to hold
            // the packets that came before the switch as well.
            test::runTask(scene.expert.toggle(true));
            const auto phase = [&](Direction direction, double base) {
                MeasurementControllerState state(K::measurementControllerBandwidthInProgress);
                state.direction = direction;
                state.measurementContext = context;
                scene.controller.setState(state);
                for (int i = 0; i < 8; ++i) {
                    InstantBandwidthMeasure sample;
                    // Two fixed patterns give the lines a shape. Upload takes the steps 0, 5, 3,
                    // 1, 6, 4, 2, 0, that is 30 to 45 Mbps. Download takes 0, -1, -2, 3, 2, 1, 6,
                    // 5, that is 85 to 105 Mbps.
                    const int step = direction == Direction::upload ? (i * 5) % 7 : i - 2 * (i % 3);
                    sample.bandwidthBitsps = base + 2'500'000 * step;
                    sample.direction = direction;
                    scene.controller.bandwidth.add(sample);
                }
            };
            phase(Direction::upload, 30'000'000);
            phase(Direction::download, 90'000'000);
            scene.settle();
            const GaugeWidget* gauge = scene.screen->content()->gauge();
            // One line for each direction: the upload's stays when the download begins.
            EXPECT_EQ(gauge->sparkLines().size(), 2);
            // The dial stands at the last download sample: 90 + 2.5 * 5 = 102.5 Mbps.
            EXPECT_DOUBLE_EQ(gauge->dialValue(), 102.5);
            EXPECT_EQ(gauge->series().size(), 3u + 16u);  // the train's packets too
            picture("home_download_expert");

            // Back to the normal mode first, so the completed picture shows the plain screen.
            test::runTask(scene.expert.toggle(false));
            MeasurementControllerState completed(K::measurementControllerCompleted);
            completed.measurementContext = finishedRun(scene.types);
            scene.controller.setState(completed);
            // Less than the report delay of 1500 ms, so the picture is taken before the report
            // would open.
            scene.scheduler.advance(1000ms);
            picture("home_completed");
        }
    }
}

}  // namespace
}  // namespace tavri

#include "tavri_ui/app/orderly_exit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QCoroTimer>

#include "support/fake_measurement_controller.h"
#include "support/gui_support.h"
#include "support/held_preference_file.h"
#include "support/log_capture.h"
#include "support/loop_watch.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_common/json.h"
#include "tavri_common/log_file.h"
#include "tavri_core/preference_store.h"
#include "tavri_database/store_connection.h"
#include "tavri_database/tavri_database.h"
#include "tavri_ui_base/app_exit.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

QCoro::Task<void> closeDatabase(TavriDatabase* database) {
    co_await database->close();
}

// Stands for a screen's start-up awaiting its dialog, or a write awaiting its worker.
QCoro::Task<void> waitFor(AsyncResult<bool> woken, std::vector<std::string>* steps,
                          std::string name) {
    co_await woken;
    steps->push_back(std::move(name));
}

TEST(OrderlyExit, EveryStepRunsOnceInOrderAndTheCodeArrivesOnce) {
    test::ensureGuiApplication();
    test::TempDir dir;
    test::LogCapture capture;
    installLogFile(std::make_shared<RotatingLogFile>(RotatingLogFileOptions{dir / "tavri.log"}));
    test::FakeMeasurementController controller;
    controller.setKind(MeasurementStateKind::measurementControllerPacketTrainInProgress);
    controller.setRunning(true);
    TavriDatabaseOptions options;
    options.databasePath = dir / "tavri_db.sqlite";
    TavriDatabase database(options);
    const auto connection = database.connection();

    std::vector<std::string> steps;
    std::vector<int> codes;
    std::vector<std::chrono::milliseconds> budgets;
    OrderlyExitSteps given;
    given.cancelMeasurement = [&] {
        steps.push_back("cancel");
        controller.stopMeasurementIfAnyIsRunning();
    };
    AsyncResult<bool> windowStored;
    windowStored.set(true);
    given.rememberWindow = [&] { return waitFor(windowStored, &steps, "window"); };
    given.closeDatabase = [&] {
        steps.push_back("database");
        return closeDatabase(&database);
    };
    // What the root's going and the shutdown wake still runs before the loop ends.
    AsyncResult<bool> dialogClosed;
    AsyncResult<bool> workerStopped;
    detachTask(waitFor(dialogClosed, &steps, "woken by the root"), "dialog");
    detachTask(waitFor(workerStopped, &steps, "woken by the shutdown"), "worker");
    given.disposeRoot = [&] {
        steps.push_back("root");
        dialogClosed.set(true);
    };
    given.shutdown = [&](std::chrono::milliseconds budget) {
        steps.push_back("shutdown");
        budgets.push_back(budget);
        workerStopped.set(true);
        return true;
    };
    given.leaveLoop = [&](int code) {
        steps.push_back("leave");
        codes.push_back(code);
    };
    OrderlyExit exit(given);
    const AppExitHandler previous = setAppExitHandler({});
    exit.install();

    requestAppExit(143);
    requestAppExit(0);
    ASSERT_TRUE(test::waitUntil([&] { return !codes.empty(); }));
    test::settle(100ms);
    requestAppExit(130);
    test::settle(50ms);
    setAppExitHandler(previous);

    EXPECT_EQ(steps,
              (std::vector<std::string>{"cancel", "window", "database", "root", "woken by the root",
                                        "shutdown", "woken by the shutdown", "leave"}));
    EXPECT_EQ(codes, std::vector<int>{143});
    EXPECT_EQ(budgets, std::vector<std::chrono::milliseconds>{3000ms});
    EXPECT_EQ(controller.count("stopMeasurementIfAnyIsRunning"), 1);
    EXPECT_EQ(connection->state(), store::StoreConnection::State::closed);
    EXPECT_FALSE(logFileInstalled());
    EXPECT_EQ(exit.exitStarted(), true);
}

TEST(OrderlyExit, AStepThatHangsOrFailsDoesNotHoldTheExitUp) {
    test::ensureGuiApplication();
    test::LogCapture capture;
    int codes = 0;
    // The two steps end only when the test ends them: an exit that waited for one would not
    // end at all.
    AsyncResult<bool> released;
    OrderlyExitSteps given;
    given.cancelMeasurement = [] { throw std::runtime_error("no controller"); };
    given.closeDatabase = [released]() -> QCoro::Task<void> { co_await released; };
    given.sendLastTelemetry = [released](std::chrono::milliseconds) -> QCoro::Task<void> {
        co_await released;
    };
    given.shutdown = [](std::chrono::milliseconds) { return true; };
    given.closeLog = [] {};
    given.leaveLoop = [&](int) { ++codes; };
    OrderlyExit exit(given);
    const test::HeldStopwatch took;
    exit.request(0);
    EXPECT_TRUE(test::waitUntil([&] { return codes == 1; }));
    // Each step's second, and a little; held time leaves out what a loaded machine makes the
    // loop wait for a CPU.
    EXPECT_LT(took.elapsed(), 2900ms);
    EXPECT_EQ(capture.recordsOf("Main").size(), 4u);
    released.set(true);
    QCoreApplication::processEvents();
}

QCoro::Task<void> writeAndNote(std::string key, bool* answered) {
    try {
        co_await PreferenceStore::instance()->set(std::move(key), Json(1));
    } catch (const PreferenceStoreStopped&) {
    }
    *answered = true;
}

// The program's exit as it runs, with its own application object and the process's shutdown,
// while a write waits on a disk that holds it past every bound (the window's place, then the
// preference store's stop). The child exits with the code of the loop when the exit ended in
// time, everything that waited on the write was answered while the loop still turned, and the
// worker, let go once the application object is gone, ended without reaching into either; under
// the address checker any touch of what went would be a report and another exit.
[[noreturn]] void exitWithAWriteHeldOnTheDisk() {
    std::string failure;
    int code = -1;
    {
        const test::TempDir dir;
        const std::filesystem::path file = dir / "preferences.json";
        static int argc = 1;
        static char name[] = "orderly_exit_test";
        static char* argv[] = {name, nullptr};
        std::optional<QApplication> application(std::in_place, argc, argv);
        test::HeldPreferenceFile held(file);
        const std::shared_ptr<PreferenceStore> store = PreferenceStore::instance();
        bool statusAnswered = false;
        bool windowAnswered = false;
        detachTask(writeAndNote("measurement_status", &statusAnswered), "status");
        if (!test::pollUntil([&] { return held.entered(); }))
            failure = "the write never reached the disk";
        OrderlyExitSteps steps;
        steps.rememberWindow = [&] {
            return writeAndNote("tavri_window_placement", &windowAnswered);
        };
        steps.closeLog = [] {};
        OrderlyExit exit(steps);
        exit.install();
        installExitSignalHandlers();
        ::kill(::getpid(), SIGTERM);
        code = QApplication::exec();
        if (!statusAnswered || !windowAnswered)
            failure = "the loop ended with a call still waiting on the held write";
        setAppExitHandler({});
        application.reset();
        held.letGo();
        if (!store->stop(test::kWaitLimit))
            failure = "the worker did not end once let go";
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("measurement_status") == std::string::npos)
            failure = "the write the worker was in did not land";
    }
    if (!failure.empty()) {
        std::cerr << failure << std::endl;
        std::exit(1);
    }
    std::exit(code);
}

TEST(OrderlyExit, SigtermWhileAWriteIsHeldOnTheDiskEndsInTimeAndLeavesNothingBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithAWriteHeldOnTheDisk(), testing::ExitedWithCode(signalExitCode(SIGTERM)),
                "");
}

TEST(OrderlyExit, EndingSignalsGiveTheirConventionalCodes) {
    EXPECT_EQ(signalExitCode(SIGINT), 130);
    EXPECT_EQ(signalExitCode(SIGTERM), 143);
}

}  // namespace
}  // namespace tavri

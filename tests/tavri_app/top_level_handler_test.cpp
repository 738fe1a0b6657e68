/*
 * Checks where an exception goes when no caller catches it: thrown from a timer slot, from a
 * detached task, or left to std::terminate. The first test installs a recording telemetry client,
 * runs the event loop until a later timer fires, then compares the log with the recorded crashes.
 * The second dies in a child process, so its client reports through stderr instead of memory.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTimer>
#include <QTimer>

#include "app_support.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/telemetry.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

struct CrashRecorder : NullTelemetryClient {
    void crash(std::string error, std::string stackTrace) override {
        crashes.emplace_back(std::move(error), std::move(stackTrace));
    }
    std::vector<std::pair<std::string, std::string>> crashes;
};

QCoro::Task<void> failAfterAWhile() {
    co_await QCoro::sleepFor(10ms);
    throw std::runtime_error("task failed");
}

TEST(TopLevelHandler, AThrowingSlotAndAThrowingTaskAreReportedAndTheLoopGoesOn) {
    test::ensureTavriApplication();
    test::LogCapture capture;
    auto telemetry = std::make_shared<CrashRecorder>();
    installTelemetryClient(telemetry);
    QTimer::singleShot(0, [] { throw std::runtime_error("slot failed"); });
    detachTask(failAfterAWhile(), "throwing task");
    bool later = false;
    // The failures are due at once and after about 10 ms, so a flag set at 60 ms shows that the
    // loop outlived both.
    QTimer::singleShot(60ms, [&later] { later = true; });
    ASSERT_TRUE(test::waitUntil([&] { return later; }));
    // Uninstalled ahead of the assertions below, which can leave the test early. The recorder
    // lives on through the local shared pointer.
    installTelemetryClient(nullptr);

    const auto records = capture.recordsOf("Main");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::severe);
    EXPECT_EQ(records[0].message, "error slot failed stackTrace <event handler>");
    EXPECT_EQ(records[1].level, LogLevel::severe);
    EXPECT_EQ(records[1].message, "error task failed stackTrace <throwing task>");
    EXPECT_EQ(telemetry->crashes,
              (std::vector<std::pair<std::string, std::string>>{
                  {"slot failed", "<event handler>"}, {"task failed", "<throwing task>"}}));
}

// Writes the crash where the parent of a death test can read it.
struct CrashPrinter : NullTelemetryClient {
    void crash(std::string error, std::string stackTrace) override {
        std::fprintf(stderr, "crash sent: %s %s\n", error.c_str(), stackTrace.c_str());
    }
};

[[noreturn]] void terminateWithHandlerAndAnotherClient() {
    installTerminateHandler(std::make_shared<CrashPrinter>());
    // The client installed for everything else later does not take the crash away.
    installTelemetryClient(std::make_shared<NullTelemetryClient>());
    try {
        throw std::runtime_error("nobody caught it");
    } catch (...) {
        // Called inside the handler, where the exception is still the current one, so its text is
        // there for the terminate handler to report.
        std::terminate();
    }
}

TEST(TopLevelHandler, TerminateSendsTheCrashToTheClientHandedOverAtStartUp) {
    // This style runs the test binary afresh for the child instead of only forking, so threads
    // left by earlier tests do not matter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(terminateWithHandlerAndAnotherClient(),
                 "crash sent: nobody caught it <terminate>");
}

}  // namespace
}  // namespace tavri

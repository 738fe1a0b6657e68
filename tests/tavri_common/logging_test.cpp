/*
 * Follows log records from a Logger through its level filter to the listeners and the console. A
 * LogCapture made at the start of each test collects what gets through, and each test uses logger
 * names of its own, so records can be picked out by name. Loggers, levels and listeners are shared
 * by the whole process, which is why tests undo the levels, listeners and main-thread names they
 * set.
 */
#include "tavri_common/logging.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "tavri_common/exceptions.h"

namespace tavri {
namespace {

TEST(Logging, RootLevelInfoDropsFinerRecordsAndKeepsOrderAndErrors) {
    test::LogCapture capture;
    Logger& log = Logger::get("LoggingTestRoot");
    ASSERT_EQ(Logger::rootLevel(), LogLevel::info);
    // Asking for the same name again gives the same object, so a level set on it persists.
    EXPECT_EQ(&log, &Logger::get("LoggingTestRoot"));

    log.fine("dropped");
    log.info("kept");
    // An error can be handed over as an exception or as an exception_ptr; both end up as the text
    // of what().
    log.warning("failed", std::runtime_error("boom"));
    log.severe("gave up", std::make_exception_ptr(std::logic_error("bad")));

    auto records = capture.recordsOf("LoggingTestRoot");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(capture.linesOf("LoggingTestRoot"),
              (std::vector<std::string>{"INFO kept", "WARNING failed", "SEVERE gave up"}));
    EXPECT_FALSE(records[0].error.has_value());
    EXPECT_EQ(records[1].error, "boom");
    EXPECT_EQ(records[2].error, "bad");
    EXPECT_EQ(formatLogRecord(records[1]), "WARNING LoggingTestRoot: failed: boom");
    // The bound is in milliseconds, so a time recorded in seconds, about a thousand times smaller,
    // would fail.
    EXPECT_GT(records[0].timeMillis, 1'600'000'000'000);
}

TEST(Logging, TheConsoleGetsWarningsAndErrorsOnly) {
    test::LogCapture capture(true);
    Logger& log = Logger::get("LoggingTestConsole");
    // Standard error is captured before the first record, so that the absence of "measuring" is
    // checked too.
    testing::internal::CaptureStderr();
    log.info("measuring");
    log.warning("no position", std::runtime_error("timeout"));
    log.severe("gave up");
    log.shout("loud");
    // One line each, even for a failure that carries the stack it was raised on.
    int here = 0;
    log.warning("no upload", ServiceException("no collector", "", StackTrace({&here})));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING LoggingTestConsole: no position: timeout\n"
              "SEVERE LoggingTestConsole: gave up\n"
              "SHOUT LoggingTestConsole: loud\n"
              "WARNING LoggingTestConsole: no upload: ServiceException: no collector\n");
    // Every listener still hears every record, the stack included.
    const auto records = capture.recordsOf("LoggingTestConsole");
    ASSERT_EQ(records.size(), 5u);
    // The console line left the stack out, but the record still has it.
    EXPECT_TRUE(records.back().stackTrace);
}

TEST(Logging, OwnFailuresBringTheirStackTrace) {
    test::LogCapture capture;
    Logger& log = Logger::get("LoggingTestStack");
    // The address of a local serves as the single stack frame; it is compared, never followed.
    int here = 0;
    ServiceException withStack("no collector", "", StackTrace({&here}));
    log.severe("aborting", withStack);
    // Passing through an exception_ptr must not lose the concrete type, or its stack trace would
    // be lost with it.
    log.severe("aborting", std::make_exception_ptr(withStack));
    log.severe("aborting", ServiceException("no collector", ""));
    auto records = capture.recordsOf("LoggingTestStack");
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records)
        EXPECT_EQ(record.error, "ServiceException: no collector");
    ASSERT_TRUE(records[0].stackTrace);
    EXPECT_FALSE(records[0].stackTrace->empty());
    EXPECT_EQ(records[1].stackTrace, records[0].stackTrace);
    // This exception was built without a trace, and logging doesn't make one up.
    EXPECT_FALSE(records[2].stackTrace);
}

TEST(Logging, LoggerLevelOverridesRoot) {
    test::LogCapture capture;
    Logger& log = Logger::get("LoggingTestLevel");
    // A logger's own level wins in both directions: finest lets through what the root's info would
    // drop, severe hides a warning the root would pass. Setting nullopt hands the choice back to
    // the root.
    log.setLevel(LogLevel::finest);
    log.finest("detail");
    log.setLevel(LogLevel::severe);
    log.warning("hidden");
    log.setLevel(std::nullopt);
    log.warning("shown");
    EXPECT_EQ(capture.linesOf("LoggingTestLevel"),
              (std::vector<std::string>{"FINEST detail", "WARNING shown"}));
}

TEST(Logging, RemovedListenerHearsNothingAndListenersMayLog) {
    test::LogCapture capture;
    int heard = 0;
    // The listener refers to the local `heard`, so it has to be removed before the test returns.
    auto id = Logger::addListener([&heard](const LogRecord& record) {
        // The name check also ends the recursion: the "echo" logged below comes back to this
        // listener and is ignored here.
        if (record.loggerName != "LoggingTestListener")
            return;
        ++heard;
        // Logging from a listener must not deadlock.
        if (record.message == "first")
            Logger::get("LoggingTestInner").info("echo");
    });
    Logger::get("LoggingTestListener").info("first");
    Logger::removeListener(id);
    Logger::get("LoggingTestListener").info("second");
    // "first" is counted, "echo" is filtered out and "second" comes after the removal, while the
    // capture still gets both outer records.
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(capture.linesOf("LoggingTestInner"), std::vector<std::string>{"INFO echo"});
    EXPECT_EQ(capture.recordsOf("LoggingTestListener").size(), 2u);
}

TEST(Logging, ManyThreadsLoseNoRecord) {
    test::LogCapture capture;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i)
                Logger::get("LoggingTestThreads").info("x");
        });
    }
    // Destroying a jthread joins it, so the 8 × 200 records are in before they are counted.
    threads.clear();
    EXPECT_EQ(capture.recordsOf("LoggingTestThreads").size(), 1600u);
}

TEST(Logging, RecordsCarryTheNameOfTheWorkerThatLogged) {
    test::LogCapture capture;
    Logger& log = Logger::get("LoggingTestWorkers");
    std::jthread([&log] { log.info("anonymous"); }).join();
    // The name is set inside the thread that logs, since it applies to that thread alone. Joining
    // at once keeps the three records in a known order.
    std::jthread([&log] {
        setWorkerName("TwampWorker");
        log.info("named");
    }).join();
    const std::string before = workerName();
    setWorkerName("main");
    log.shout("loud");
    setWorkerName(before);

    const auto records = capture.recordsOf("LoggingTestWorkers");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].workerName, "unnamed");
    EXPECT_EQ(records[1].workerName, "TwampWorker");
    EXPECT_EQ(records[2].workerName, "main");
    EXPECT_EQ(records[2].level, LogLevel::shout);
    EXPECT_EQ(static_cast<int>(LogLevel::shout), 1200);
    EXPECT_EQ(logLevelName(LogLevel::shout), "SHOUT");
}

}  // namespace
}  // namespace tavri

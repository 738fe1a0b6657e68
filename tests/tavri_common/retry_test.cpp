/*
 * Checks how retry() repeats a failing coroutine, how long it waits in between, and what it logs
 * and hands on. An Operation counts its starts and attempt() turns that count into a Failure or a
 * value, so each result tells which start produced it. recordingOptions() swaps the sleep for one
 * that notes the wait and finishes at once; one test keeps the default sleep and measures real
 * time.
 */
#include "tavri_common/retry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "support/log_capture.h"
#include "support/run_task.h"

namespace tavri {
namespace {

using std::chrono::milliseconds;

struct Failure : std::runtime_error {
    Failure(int attempt) : std::runtime_error("attempt failed"), attempt(attempt) {}
    int attempt;
};

// Counts starts and fails the first `failing` of them.
struct Operation {
    int failing = 0;
    int starts = 0;
};

// With failing = 1 the first start throws Failure(1) and the second returns 42. The task holds the
// exception until it is awaited, and op must outlive the task.
QCoro::Task<int> attempt(Operation* op) {
    ++op->starts;
    if (op->starts <= op->failing)
        throw Failure(op->starts);
    co_return 40 + op->starts;
}

QCoro::Task<void> recordWait(std::vector<milliseconds>* waits, milliseconds wait) {
    waits->push_back(wait);
    co_return;
}

RetryOptions recordingOptions(std::vector<milliseconds>* waits) {
    RetryOptions options;
    // The lambda is no coroutine itself: it passes the pointer on as a parameter, so the task does
    // not depend on the lambda's captures.
    options.sleep = [waits](milliseconds wait) { return recordWait(waits, wait); };
    return options;
}

TEST(Retry, ThreeFailuresRunThreeTimesLogEachAndHandTheLastFailureOn) {
    test::LogCapture logs;
    // Five failures exceed the three attempts, so a fourth start would fail too and show in
    // op.starts.
    Operation op{.failing = 5};
    std::vector<milliseconds> waits;
    try {
        test::runTask(retry<int>(
            "getBestPeers", [&op] { return attempt(&op); }, recordingOptions(&waits)));
        FAIL() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.attempt, 3);
    }
    EXPECT_EQ(op.starts, 3);
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_GE(waits[0], milliseconds(1000));
    EXPECT_LE(waits[0], milliseconds(1499));
    EXPECT_GE(waits[1], milliseconds(2000));
    EXPECT_LE(waits[1], milliseconds(2499));
    EXPECT_EQ(logs.linesOf("RetryFutureExtension"),
              (std::vector<std::string>{
                  "WARNING Retrying getBestPeers: 1(/2) attempts",
                  "WARNING Retrying getBestPeers: 2(/2) attempts",
                  "WARNING Retrying getBestPeers: 3(/2) attempts",
                  "SEVERE No longer retrying getBestPeers! retryIf undefined.",
              }));
    for (const auto& record : logs.recordsOf("RetryFutureExtension"))
        EXPECT_EQ(record.error, "attempt failed");
}

TEST(Retry, OneFailureThenSuccessWaitsOnce) {
    test::LogCapture logs;
    Operation op{.failing = 1};
    std::vector<milliseconds> waits;
    int value = test::runTask(retry<int>(
        "getAgentIdentity", [&op] { return attempt(&op); }, recordingOptions(&waits)));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(op.starts, 2);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GE(waits[0], milliseconds(1000));
    EXPECT_LE(waits[0], milliseconds(1499));
    EXPECT_EQ(logs.linesOf("RetryFutureExtension"),
              std::vector<std::string>{"WARNING Retrying getAgentIdentity: 1(/2) attempts"});
}

TEST(Retry, WaitsGrowAndAreCapped) {
    // The cap applies before the jitter: four failures would double to 8000 ms, are cut to 4000
    // and with 499 give 4499.
    struct Case {
        int failures;
        int jitter;
        int64_t wait;
    } cases[] = {{1, 0, 1000}, {1, 499, 1499}, {2, 0, 2000},
                 {3, 0, 4000}, {4, 499, 4499}, {40, 0, 4000}};
    for (const auto& c : cases) {
        EXPECT_EQ(retry_detail::waitAfter(c.failures, c.jitter).count(), c.wait) << c.failures;
    }
}

TEST(Retry, DefaultSleepRunsOnTheEventLoop) {
    Operation op{.failing = 1};
    RetryOptions options;
    options.jitter = [] { return 0; };
    // Only the jitter is fixed; the real timer waits the whole second.
    auto started = std::chrono::steady_clock::now();
    test::LogCapture quiet;
    // Elsewhere retry is called while the arguments are evaluated, before runTask begins; this
    // lambda leaves that call to runTask.
    test::runTask(
        [&] {
            return retry<int>(
                "getAgentIdentity", [&op] { return attempt(&op); }, options);
        },
        std::chrono::seconds(5));
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, milliseconds(1000));
    EXPECT_LT(waited, milliseconds(2000));
}

TEST(Retry, VoidOperations) {
    test::LogCapture quiet;
    Operation op{.failing = 2};
    std::vector<milliseconds> waits;
    // run captures nothing and takes the operation as a parameter, which the coroutine frame keeps
    // after the lambda is gone.
    auto run = [](Operation* o) -> QCoro::Task<void> { co_await attempt(o); };
    test::runTask(retry<void>(
        "voidOp", [&op, run] { return run(&op); }, recordingOptions(&waits)));
    EXPECT_EQ(op.starts, 3);
    EXPECT_EQ(waits.size(), 2u);
}

}  // namespace
}  // namespace tavri

/*
 * Tests how two concurrent tasks are joined and how a detached task reports its failure. The
 * branches wait on AsyncResult gates, which openInOrder opens one by one from the event loop, so a
 * test decides which branch ends first and how. awaitBoth must give both values or rethrow the
 * earliest failure, while awaitBothCombined gathers the failures in one ParallelPhaseError. The
 * last test drives detachTask and reads both the log and a telemetry recorder.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <QCoroTimer>

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/async/join.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/telemetry.h"

namespace tavri {
namespace {

// A branch that ends when its gate opens: with the gate's value, or with the gate's failure.
// `ended` records the order in which the branches finished.
QCoro::Task<int> branch(AsyncResult<int> gate, std::string name, std::vector<std::string>* ended) {
    // The name is recorded on both paths and a failure is rethrown untouched, so the join sees the
    // original exception.
    try {
        const int value = co_await gate;
        ended->push_back(name);
        co_return value;
    } catch (...) {
        ended->push_back(name);
        throw;
    }
}

QCoro::Task<void> voidBranch(AsyncResult<int> gate) {
    co_await gate;
}

std::exception_ptr failure(const std::string& text) {
    return std::make_exception_ptr(std::runtime_error(text));
}

// Opens the gates one by one on later turns of the event loop, in the order given.
QCoro::Task<void> openInOrder(std::vector<std::pair<AsyncResult<int>, std::exception_ptr>> gates) {
    for (auto& [gate, error] : gates) {
        // The task starts eagerly and stops at this pause, so the caller has time to start both
        // branches before the first gate opens.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // A null pointer stands for success and gives the gate the value 7, which the tests look
        // for.
        if (error)
            gate.fail(error);
        else
            gate.set(7);
    }
}

class JoinTest : public ::testing::Test {
  protected:
    // The sleeps in openInOrder need an event loop, and Qt needs an application object for that.
    void SetUp() override { test::ensureCoreApplication(); }
    // Copies of an AsyncResult stand for the same gate: the opener sets its copy and the branch
    // waiting on another copy goes on.
    AsyncResult<int> a, b;
    std::vector<std::string> ended;
};

TEST_F(JoinTest, AwaitBothRethrowsTheEarliestFailureUnchangedOnceBothEnded) {
    // b is cancelled first, a fails later: the cancellation comes out, as itself.
    auto opener = openInOrder({{b, CancelMeasurementException::pointer()}, {a, failure("late")}});
    try {
        test::runTask(awaitBoth<int, int>(branch(a, "a", &ended), branch(b, "b", &ended)));
        FAIL() << "no failure";
    } catch (const CancelMeasurementException&) {
    }
    // b's gate opens after about 5 ms and a's after about 10. Finding both names here shows that
    // the rethrow waited for a.
    EXPECT_EQ(ended, (std::vector<std::string>{"b", "a"}));

    // One failure while the other branch goes on: the failure waits for it.
    AsyncResult<int> c, d;
    // The names of the first half would otherwise stand before c and d in the comparison.
    ended.clear();
    auto second = openInOrder({{c, failure("c broke")}, {d, nullptr}});
    try {
        test::runTask(awaitBoth<int, int>(branch(c, "c", &ended), branch(d, "d", &ended)));
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "c broke");
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"c", "d"}));
}

TEST_F(JoinTest, AwaitBothGivesBothValuesAndJoinsVoidBranches) {
    auto opener = openInOrder({{a, nullptr}, {b, nullptr}});
    const auto values = test::runTask(awaitBoth<int, void>(branch(a, "a", &ended), voidBranch(b)));
    EXPECT_EQ(values.first, 7);
    // b opens second and its branch yields no value, so the open gate is the sign that the join
    // waited for it.
    EXPECT_TRUE(b.ready());
}

TEST_F(JoinTest, AwaitBothCombinedHoldsEveryFailureAndIsNoFailureOfTheProgramsOwn) {
    auto opener = openInOrder({{b, failure("second broke")}, {a, nullptr}});
    try {
        test::runTask(awaitBothCombined<int, int>(branch(a, "a", &ended), branch(b, "b", &ended)));
        FAIL() << "no failure";
    } catch (const TavriBaseException&) {
        // The order of the handlers matters: a ParallelPhaseError derived from TavriBaseException
        // would be caught here first and fail the test.
        FAIL() << "a combined failure must not pass for one of the program's own";
    } catch (const ParallelPhaseError& error) {
        // The slots follow the arguments, not time: b ended first, yet its failure is in second,
        // and the branch that succeeded leaves first empty and reads as none.
        EXPECT_FALSE(error.first());
        ASSERT_TRUE(error.second());
        EXPECT_STREQ(error.what(), "ParallelPhaseError: none; second broke");
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"b", "a"}));

    // Both failing, a cancellation among them: both are kept, in argument order.
    AsyncResult<int> c, d;
    auto second = openInOrder({{c, CancelMeasurementException::pointer()}, {d, failure("d")}});
    try {
        test::runTask(awaitBothCombined<int, int>(branch(c, "c", &ended), branch(d, "d", &ended)));
        FAIL() << "no failure";
    } catch (const ParallelPhaseError& error) {
        // Equal exception pointers refer to the same exception object, so the cancellation is kept
        // as it was and not rebuilt.
        EXPECT_EQ(error.first(), CancelMeasurementException::pointer());
        EXPECT_STREQ(error.what(), "ParallelPhaseError: CancelMeasurementException; d");
    }

    AsyncResult<int> e, f;
    auto third = openInOrder({{e, nullptr}, {f, nullptr}});
    EXPECT_EQ(
        test::runTask(awaitBothCombined<int, int>(branch(e, "e", &ended), branch(f, "f", &ended))),
        (std::pair<int, int>{7, 7}));
}

struct CrashRecorder : NullTelemetryClient {
    void crash(std::string error, std::string stackTrace) override {
        crashes.emplace_back(std::move(error), std::move(stackTrace));
    }
    std::vector<std::pair<std::string, std::string>> crashes;
};

TEST(DetachTask, AnEscapingFailureIsLoggedThroughMainAsTheTopLevelHandlerDoes) {
    test::ensureCoreApplication();
    test::LogCapture logs;
    auto telemetry = std::make_shared<CrashRecorder>();
    installTelemetryClient(telemetry);
    AsyncResult<int> gate;
    AsyncResult<int> pending;
    detachTask(voidBranch(gate), "measurement_status write");
    detachTask(voidBranch(pending), "still pending");  // says nothing while it waits
    gate.fail(std::make_exception_ptr(
        ServiceException("no registry", "Serviço indisponível", StackTrace::current())));
    ASSERT_TRUE(test::waitUntil([&] { return !logs.recordsOf("Main").empty(); }));
    const auto records = logs.recordsOf("Main");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::severe);
    // rfind from position 0 can match at the very start alone, which makes this a prefix test; the
    // stack frames after it vary from build to build.
    EXPECT_EQ(records[0].message.rfind("error ServiceException: no registry stackTrace "
                                       "<measurement_status write>\n#0 ",
                                       0),
              0u)
        << records[0].message;

    // A task that ends well must add nothing: after the loop has had 30 ms, the log still holds
    // the one record from the failure.
    AsyncResult<int> fine;
    detachTask(voidBranch(fine), "fine");
    fine.set(1);
    // Ended here, so that no frame outlives the test.
    pending.set(2);
    test::settle(std::chrono::milliseconds(30));
    EXPECT_EQ(logs.recordsOf("Main").size(), 1u);
    installTelemetryClient(nullptr);
    ASSERT_EQ(telemetry->crashes.size(), 1u);
    EXPECT_EQ(telemetry->crashes[0].first, "ServiceException: no registry");
    EXPECT_EQ(telemetry->crashes[0].second.rfind("<measurement_status write>\n#0 ", 0), 0u);
}

}  // namespace
}  // namespace tavri

/*
 * Tests a wait that ends with the first of a value, a failure or a time limit. A test starts a
 * coroutine that awaits the deadline, settles it from the loop's thread or another one, and then
 * runs the loop. The first settlement must win, the waiter must go on from the loop and not inside
 * the settling call, and a frame destroyed while it waits must stay untouched.
 */
#include "tavri_common/async/deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QCoroTask>

#include "support/run_task.h"
#include "support/wait_until.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// What the waiter saw: an empty value means that the limit came first, and the thread id is read
// after the wait.
struct Waited {
    std::optional<int> value;
    std::thread::id resumedOn;
};

// The deadline is taken by value, so the coroutine frame keeps its own copy. Copies share one
// settlement, which is how the tests settle it from outside.
QCoro::Task<Waited> waitOn(Deadline<int> deadline, std::chrono::milliseconds limit) {
    std::optional<int> value = co_await deadline.wait(limit);
    co_return Waited{value, std::this_thread::get_id()};
}

struct WaitCase {
    std::string name;
    std::chrono::milliseconds limit;
    // Run once the coroutine waits, or before it starts waiting; a thread it starts goes in
    // `worker`, joined at the end of the case.
    std::function<void(const Deadline<int>&, std::jthread& worker)> settle;
    bool settledBeforeTheWait = false;
    std::optional<int> expected;
};

void PrintTo(const WaitCase& row, std::ostream* out) {
    *out << row.name;
}

class DeadlineWait : public ::testing::TestWithParam<WaitCase> {
  protected:
    void SetUp() override { test::ensureCoreApplication(); }
};

TEST_P(DeadlineWait, GivesTheFirstOutcomeOnTheAwaitingThreadAfterTheSettlingCall) {
    const WaitCase& row = GetParam();
    const Deadline<int> deadline;
    // The destructor joins at the end of the test body. In the row with the late worker this holds
    // the test until the worker's own check, some 100 ms in, is done.
    std::jthread worker;
    if (row.settledBeforeTheWait)
        row.settle(deadline, worker);
    // A QCoro task starts at once, so the coroutine has run up to its wait when this call returns.
    QCoro::Task<Waited> task = waitOn(deadline, row.limit);
    if (!row.settledBeforeTheWait) {
        // In the rows that leave the wait to its limit this does nothing, and the check below then
        // shows that even a limit of 0 ms does not end the wait without the loop.
        row.settle(deadline, worker);
        // Whoever settled may still be on the stack: the waiter goes on from the loop.
        EXPECT_FALSE(task.isReady());
    }
    const Waited waited = test::runTask(std::move(task));
    EXPECT_EQ(waited.value, row.expected);
    EXPECT_EQ(waited.resumedOn, std::this_thread::get_id());
    // Holds for the limit too: running out of time is itself a settlement, so a later settle is
    // turned down.
    EXPECT_TRUE(deadline.settled());
}

// A row gives name, limit, settling step, whether that step comes before the wait, and the
// expected value. The 10 s limits are far beyond what those rows need, so a value there comes from
// the settlement; nullopt marks the rows where the limit wins.
INSTANTIATE_TEST_SUITE_P(
    Rows, DeadlineWait,
    ::testing::Values(WaitCase{"settled_before_the_limit", 10s,
                               [](const Deadline<int>& d, std::jthread&) { d.settle(7); }, false,
                               7},
                      WaitCase{"settled_before_it_is_awaited", 10s,
                               [](const Deadline<int>& d, std::jthread&) { d.settle(3); }, true, 3},
                      WaitCase{"the_limit_first", 20ms, [](const Deadline<int>&, std::jthread&) {},
                               false, std::nullopt},
                      WaitCase{"a_zero_limit_still_waits_for_the_loop", 0ms,
                               [](const Deadline<int>&, std::jthread&) {}, false, std::nullopt},
                      WaitCase{"settled_twice_keeps_the_first", 10s,
                               [](const Deadline<int>& d, std::jthread&) {
                                   // The result tells whether this call decided the outcome: 1
                                   // stays, and neither 2 nor the failure replaces it.
                                   EXPECT_TRUE(d.settle(1));
                                   EXPECT_FALSE(d.settle(2));
                                   EXPECT_FALSE(
                                       d.fail(std::make_exception_ptr(std::runtime_error("late"))));
                               },
                               false, 1},
                      WaitCase{"settled_from_another_thread", 10s,
                               [](const Deadline<int>& d, std::jthread&) {
                                   // Joined on the spot, so the settlement is complete before the
                                   // loop runs, yet the waiter must resume on the test's thread.
                                   std::thread([d] { d.settle(9); }).join();
                               },
                               false, 9},
                      WaitCase{"settled_from_another_thread_while_the_loop_runs", 10s,
                               [](const Deadline<int>& d, std::jthread& worker) {
                                   worker = std::jthread([d] {
                                       // The pause gives the loop time to start waiting, so that
                                       // the settlement has to wake it from outside.
                                       std::this_thread::sleep_for(20ms);
                                       d.settle(11);
                                   });
                               },
                               false, 11},
                      WaitCase{"a_worker_late_for_the_limit_changes_nothing", 10ms,
                               [](const Deadline<int>& d, std::jthread& worker) {
                                   worker = std::jthread([d] {
                                       // The limit is 10 ms, so by 100 ms the outcome is fixed and
                                       // the value 5 is refused.
                                       std::this_thread::sleep_for(100ms);
                                       EXPECT_FALSE(d.settle(5));
                                   });
                               },
                               false, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(Deadline, AFailureIsRaisedAtTheWait) {
    test::ensureCoreApplication();
    const Deadline<int> deadline;
    QCoro::Task<Waited> task = waitOn(deadline, 10s);
    EXPECT_TRUE(deadline.fail(std::make_exception_ptr(std::runtime_error("refused"))));
    // A failure counts as the first outcome like a value does, so the value that follows is
    // refused and the wait throws.
    EXPECT_FALSE(deadline.settle(1));
    EXPECT_THROW(test::runTask(std::move(task)), std::runtime_error);
}

QCoro::Task<void> recordTheEnd(Deadline<> deadline, std::vector<std::string>* seen) {
    co_await deadline.wait();
    seen->push_back("resumed");
}

// What a worker posts before it settles (progress, say) reaches the waiter first; once the
// wait is over, nothing more reaches it.
TEST(Deadline, JobsPostedBeforeTheSettlementRunBeforeTheWaitEnds) {
    test::ensureCoreApplication();
    const Deadline<> deadline;
    std::vector<std::string> seen;
    QCoro::Task<void> task = recordTheEnd(deadline, &seen);
    // Joined before the loop runs, so three jobs and the settlement are already in place when
    // runTask starts, and the order seen is the order posted.
    std::thread([deadline, &seen] {
        for (int i = 0; i < 3; ++i)
            deadline.post([&seen, i] { seen.push_back("job " + std::to_string(i)); });
        deadline.settle();
    }).join();
    test::runTask(std::move(task));
    deadline.post([&seen] { seen.push_back("after the end"); });
    // Gives a job that was wrongly queued the time to run and show up in the list.
    test::settle(50ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"job 0", "job 1", "job 2", "resumed"}));
}

// A coroutine whose owner may destroy it while it is suspended, which a QCoro task never does.
struct OwnedFrame {
    struct promise_type {
        OwnedFrame get_return_object() {
            return OwnedFrame{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        // Runs straight to the first co_await, so the frame is already waiting when the call that
        // made it returns.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Stopping at the end keeps the frame in existence until its owner destroys it. Without
        // this a finished coroutine would free itself and the destructor would destroy it again.
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;

    explicit OwnedFrame(std::coroutine_handle<promise_type> made) : handle(made) {}
    // Two owners would destroy one frame twice. Returning the object from get_return_object still
    // works, as it is built in place.
    OwnedFrame(const OwnedFrame&) = delete;
    OwnedFrame& operator=(const OwnedFrame&) = delete;
    // Allowed only while the coroutine is suspended, which it is here both at its wait and at its
    // end.
    ~OwnedFrame() { handle.destroy(); }
};

OwnedFrame waitThenNote(Deadline<int> deadline, std::chrono::milliseconds limit, bool* resumed) {
    co_await deadline.wait(limit);
    *resumed = true;
}

TEST(Deadline, AFrameDestroyedWhileItWaitsIsNeverResumed) {
    test::ensureCoreApplication();
    const std::vector<std::pair<std::string, std::function<void(const Deadline<int>&)>>> endings{
        {"settled on the loop", [](const Deadline<int>& d) { d.settle(1); }},
        {"settled from another thread",
         [](const Deadline<int>& d) { std::thread([d] { d.settle(2); }).join(); }},
        {"left to its limit", [](const Deadline<int>&) {}},
    };
    for (const auto& [name, ending] : endings) {
        const Deadline<int> deadline;
        bool resumed = false;
        {
            const OwnedFrame frame = waitThenNote(deadline, 20ms, &resumed);
            // Settled in the same turn as the frame goes: the resumption is already queued.
            ending(deadline);
        }
        // 100 ms is well past the 20 ms limit, so in the last ending the limit has also run out
        // with the frame gone.
        test::settle(100ms);
        EXPECT_FALSE(resumed) << name;
    }
}

}  // namespace
}  // namespace tavri

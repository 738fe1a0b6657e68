// The screens' timers: the real ones die with their owner, and the manual one runs what falls
// due in time order, as often as a periodic timer is due.
#include "common_ui/services/ui_scheduler.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/gui_support.h"
#include "support/run_task.h"
#include "support/screen_support.h"
#include "support/wait_until.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Checks the timer contract in two ways: with real delays on the system scheduler, and with a
// hand-advanced clock on which exact times can be asserted. The real test runs until both timers
// have fired, destroys their owner, then waits to see that the counts stand still. The sleep test
// starts coroutines that suspend at once and resume only when the clock is advanced or the owner
// goes. The last test records each callback with its clock time and compares the whole sequence.
TEST(UiScheduler, TheRealTimersFireOnceOrRepeatAndStopWithTheirOwner) {
    test::ensureGuiApplication();
    auto owner = std::make_unique<QObject>();
    int once = 0, ticks = 0, orphaned = 0;
    UiScheduler& scheduler = UiScheduler::system();
    const UiTimerPtr shot = scheduler.singleShot(owner.get(), 10ms, [&] { ++once; });
    const UiTimerPtr periodic = scheduler.periodic(owner.get(), 5ms, [&] { ++ticks; });
    scheduler.singleShot(owner.get(), 40ms, [&] { ++orphaned; });
    ASSERT_TRUE(test::waitUntil([&] { return once == 1 && ticks >= 3; }));
    EXPECT_FALSE(shot->isActive());
    EXPECT_TRUE(periodic->isActive());
    owner.reset();
    EXPECT_FALSE(periodic->isActive());
    const int ticksAtEnd = ticks;
    // Waits past the 40 ms shot and many 5 ms periods, so a timer that outlived the owner would
    // show in the counts.
    test::settle(80ms);
    EXPECT_EQ(ticks, ticksAtEnd);
    EXPECT_EQ(orphaned, 0);
    EXPECT_EQ(once, 1);
}

TEST(UiScheduler, ASleepEndsEarlyWithFalseWhenItsOwnerGoes) {
    test::ensureGuiApplication();
    test::ManualUiScheduler scheduler;
    auto owner = std::make_unique<QObject>();
    std::optional<bool> slept;
    // The scheduler, owner and result are parameters, not captures: the lambda is a temporary that
    // dies with this statement, while the coroutine frame keeps its parameters across the
    // suspension.
    auto sleeper = [](UiScheduler& s, QObject* o, std::optional<bool>& out) -> QCoro::Task<void> {
        out = co_await s.sleep(o, 5s);
    }(scheduler, owner.get(), slept);
    scheduler.advance(4999ms);
    EXPECT_FALSE(slept.has_value());
    owner.reset();
    // No time passes here, so the false comes from the owner's end, one millisecond before the
    // sleep was due.
    scheduler.advance(0ms);
    EXPECT_EQ(slept, false);

    std::optional<bool> sleptToTheEnd;
    auto other = std::make_unique<QObject>();
    auto second = [](UiScheduler& s, QObject* o, std::optional<bool>& out) -> QCoro::Task<void> {
        out = co_await s.sleep(o, 5s);
    }(scheduler, other.get(), sleptToTheEnd);
    scheduler.advance(5s);
    EXPECT_EQ(sleptToTheEnd, true);
}

TEST(ManualUiScheduler, RunsWhatFallsDueInTimeOrderAndEachTickOfAPeriodicTimer) {
    test::ManualUiScheduler scheduler;
    const int64_t start = scheduler.now();
    std::vector<std::pair<char, int64_t>> fired;
    const UiTimerPtr ticking = scheduler.periodic(
        nullptr, 500ms, [&] { fired.emplace_back('p', scheduler.now() - start); });
    // The returned handle is dropped, yet the shot is still expected at 1200.
    scheduler.singleShot(nullptr, 1200ms,
                         [&] { fired.emplace_back('s', scheduler.now() - start); });
    // The next tick would be at 2000, beyond the target, but the clock still ends at 1600 and not
    // at the last tick.
    scheduler.advance(1600ms);
    const std::vector<std::pair<char, int64_t>> expected{
        {'p', 500}, {'p', 1000}, {'s', 1200}, {'p', 1500}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(scheduler.now() - start, 1600);
    ticking->cancel();
    scheduler.advance(2s);
    EXPECT_EQ(fired.size(), expected.size());
    EXPECT_EQ(scheduler.activeTimers(), 0);
}

}  // namespace
}  // namespace tavri

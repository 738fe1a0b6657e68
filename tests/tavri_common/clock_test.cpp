#include "tavri_common/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavri {
namespace {

TEST(Clock, EpochFollowsMonotonicTimeAndFakeClockMovesOnlyWhenTold) {
    const Clock& clock = Clock::system();
    int64_t e1 = clock.epochMicros();
    int64_t m1 = clock.monotonicMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t e2 = clock.epochMicros();
    int64_t m2 = clock.monotonicMicros();
    // Both readings come from the same monotonic source.
    EXPECT_NEAR(static_cast<double>(e2 - e1), static_cast<double>(m2 - m1), 2000.0);
    EXPECT_GE(m2 - m1, 20'000);
    EXPECT_EQ(clock.epochMillis(), clock.epochMicros() / 1000);

    FakeClock fake(1'000'999, 5'000);
    Stopwatch watch(fake);
    EXPECT_EQ(fake.epochMillis(), 1000);
    fake.advanceMillis(3);
    EXPECT_EQ(watch.elapsedMicros(), 3000);
    fake.setEpochMicros(0);  // a wall-clock step leaves durations alone
    EXPECT_EQ(watch.elapsedMillis(), 3);
    FakeClock negative(-1);
    EXPECT_EQ(negative.epochMillis(), -1);
}

}  // namespace
}  // namespace tavri

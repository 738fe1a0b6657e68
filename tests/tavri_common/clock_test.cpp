#include "tavri_common/clock.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tavri {
namespace {

TEST(Clock, EpochAndMonotonicTimeAdvanceAlikeAndFakeClockMovesOnlyWhenTold) {
    const Clock& clock = Clock::system();
    int64_t e1 = clock.epochMicros();
    int64_t m1 = clock.monotonicMicros();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int64_t e2 = clock.epochMicros();
    int64_t m2 = clock.monotonicMicros();
    // Without a suspend the boot-time and the monotonic clocks advance alike.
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

// A machine whose three clocks the test moves by hand.
struct FakeMachine {
    std::atomic<int64_t> wall{1'700'000'000'000'000};
    std::atomic<int64_t> boot{50'000'000};
    std::atomic<int64_t> monotonic{40'000'000};

    ClockSources sources() {
        return {[this] { return wall.load(); }, [this] { return boot.load(); },
                [this] { return monotonic.load(); }};
    }
    void run(int64_t micros) {
        wall += micros;
        boot += micros;
        monotonic += micros;
    }
    void sleep(int64_t micros) {
        wall += micros;
        boot += micros;
    }
};

TEST(Clock, EpochTimeFollowsTheWallClockAcrossASuspend) {
    constexpr int64_t kHour = 3'600'000'000;
    FakeMachine machine;
    const SystemClock clock(machine.sources());
    EXPECT_EQ(clock.epochMicros(), machine.wall.load());

    machine.run(250'000);
    machine.sleep(8 * kHour);
    machine.run(1'000);
    EXPECT_EQ(clock.epochMicros(), machine.wall.load());
    // Durations leave the night out.
    EXPECT_EQ(clock.monotonicMicros(), 40'251'000);
    EXPECT_FALSE(clock.reanchorIfDrifted());
}

TEST(Clock, AWallClockCorrectionIsTakenOnlyBetweenMeasurements) {
    FakeMachine machine;
    const SystemClock clock(machine.sources());
    const int64_t before = clock.epochMicros();

    // A correction of a second or less is left alone: stamps keep one time base.
    machine.wall += Clock::kDriftLimitMicros;
    EXPECT_FALSE(clock.reanchorIfDrifted());
    EXPECT_EQ(clock.epochMicros(), before);

    // A larger one, either way, moves epoch time onto the wall clock once asked.
    for (const int64_t step : {int64_t{-90'000'000}, int64_t{3'000'000}}) {
        machine.wall += step;
        machine.run(10);
        EXPECT_NE(clock.epochMicros(), machine.wall.load());
        EXPECT_TRUE(clock.reanchorIfDrifted());
        EXPECT_EQ(clock.epochMicros(), machine.wall.load());
    }
    // A fake clock is its own wall clock.
    FakeClock fake;
    EXPECT_FALSE(fake.reanchorIfDrifted());
}

TEST(Clock, TheProcessClockStartsOnTheWallClock) {
    const int64_t epoch = Clock::system().epochMicros();
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    // Unless the wall clock was set while the test ran, they agree to a second.
    EXPECT_NEAR(static_cast<double>(epoch),
                static_cast<double>(int64_t{wall.tv_sec} * 1'000'000 + wall.tv_nsec / 1000), 1e6);
}

}  // namespace
}  // namespace tavri

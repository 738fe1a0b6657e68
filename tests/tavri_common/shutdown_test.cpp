/*
 * Checks that shutdown steps run in a fixed order within a shared time budget, and that a thread
 * is joined only if it ends in time. Steps are registered by name, layer and time bound; run()
 * then calls each with the time it may take and reports whether all stopped properly. The timing
 * test moves a fake clock inside its steps, so its numbers are exact.
 */
#include "tavri_common/shutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "tavri_common/clock.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using L = ShutdownLayer;

TEST(Shutdown, StepsRunOnceHighestLayerFirstAndLatestFirstWithinALayer) {
    ShutdownRegistry registry;
    std::vector<std::string> ran;
    // Each step holds its own copy of the name but a reference to ran, which must outlive the run.
    auto step = [&ran](std::string name) {
        return [&ran, name](std::chrono::milliseconds) {
            ran.push_back(name);
            return true;
        };
    };
    EXPECT_TRUE(registry.add("http", L::common, 1s, step("http")));
    EXPECT_TRUE(registry.add("store", L::database, 1s, step("store")));
    EXPECT_TRUE(registry.add("lookups", L::dnsClient, 1s, step("lookups")));
    EXPECT_TRUE(registry.add("timers", L::common, 1s, step("timers")));
    EXPECT_TRUE(registry.add("workers", L::measurement, 1s, step("workers")));
    // A component registering at every use keeps its first step.
    EXPECT_FALSE(registry.add("store", L::database, 1s, step("store again")));
    EXPECT_FALSE(registry.started());

    test::LogCapture capture;
    EXPECT_TRUE(registry.run(5s));
    // http and timers share the lowest layer, so timers, registered later, goes first.
    EXPECT_EQ(ran, (std::vector<std::string>{"store", "workers", "lookups", "timers", "http"}));
    EXPECT_TRUE(capture.recordsOf("Shutdown").empty());

    EXPECT_TRUE(registry.started());
    EXPECT_FALSE(registry.add("late", L::database, 1s, step("late")));
    // A second run calls no step again and still reports success.
    EXPECT_TRUE(registry.run(5s));
    EXPECT_EQ(ran.size(), 5u);
}

TEST(Shutdown, EachStepWaitsAtMostItsBoundOrWhatIsLeftAndOverrunsAreLogged) {
    FakeClock clock;
    ShutdownRegistry registry(clock);
    std::vector<std::chrono::milliseconds> limits;
    // Each step records its limit and takes the time given.
    auto taking = [&](std::chrono::milliseconds took, bool stopped) {
        // A step can overrun in two ways: by returning false, or by moving the clock past its
        // limit.
        return [&limits, &clock, took, stopped](std::chrono::milliseconds limit) {
            limits.push_back(limit);
            clock.advanceMillis(took.count());
            return stopped;
        };
    };
    registry.add("store", L::database, 1s, taking(150ms, true));
    registry.add("stuck workers", L::measurement, 1s, taking(30ms, false));
    registry.add("broken lookups", L::dnsClient, 1s,
                 [](std::chrono::milliseconds) -> bool { throw std::runtime_error("boom"); });
    registry.add("slow timers", L::common, 10ms, taking(15ms, true));
    registry.add("http", L::common, 1s, taking(0ms, true));

    test::LogCapture capture;
    EXPECT_FALSE(registry.run(200ms));
    // store may use all 200 ms and takes 150, stuck workers gets the remaining 50 and takes 30,
    // which leaves 20. The throwing step records no limit, so the 20 here is that of http, which
    // runs before slow timers; the latter is held to its own bound of 10.
    EXPECT_EQ(limits, (std::vector<std::chrono::milliseconds>{200ms, 50ms, 20ms, 10ms}));
    // stuck workers is logged for returning false although it took only 30 of 50 ms, slow timers
    // for taking 15 of 10 although it returned true.
    EXPECT_EQ(capture.linesOf("Shutdown"),
              (std::vector<std::string>{
                  "WARNING Shutdown step stuck workers overran its 50 ms (took 30 ms)",
                  "WARNING Shutdown step broken lookups failed",
                  "WARNING Shutdown step broken lookups overran its 20 ms (took 0 ms)",
                  "WARNING Shutdown step slow timers overran its 10 ms (took 15 ms)",
              }));
}

TEST(Shutdown, AServiceThreadIsJoinedWhenItEndsInTimeAndLeftRunningOtherwise) {
    std::atomic<bool> release = false;
    ServiceThread thread([&release] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    // A failed join leaves the thread running and the object usable, so joining can be tried
    // again.
    EXPECT_FALSE(thread.joinWithin(10ms));
    release = true;
    EXPECT_TRUE(thread.joinWithin(5s));
    // Without a thread there is nothing to wait for, so even a limit of zero succeeds.
    EXPECT_TRUE(ServiceThread().joinWithin(0ms));
}

}  // namespace
}  // namespace tavri

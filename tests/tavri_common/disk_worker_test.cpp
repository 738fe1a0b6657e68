/*
 * Checks that a DiskWorker runs posted jobs in order on a thread of its own, finishes the queue
 * before a stop returns, and logs a throwing job without losing the next one. Each test waits on
 * the worker before it looks at what the jobs left behind.
 */
#include "tavri_common/disk_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

TEST(DiskWorker, RunsTheJobsInTurnOnItsOwnThreadAndStopsOnlyAfterThem) {
    DiskWorker worker;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<int> ran;
    std::thread::id ranOn;
    // Holds the worker until the promise is set, so the five jobs behind it must queue and the 50
    // ms wait must run out.
    worker.post([released] { released.wait(); });
    for (int i = 0; i < 5; ++i) {
        worker.post([&, i] {
            std::lock_guard lock(mutex);
            ran.push_back(i);
            ranOn = std::this_thread::get_id();
        });
    }
    // The caller goes on while the worker is held up.
    EXPECT_FALSE(worker.waitUntilIdle(50ms));
    release.set_value();
    EXPECT_TRUE(worker.waitUntilIdle(5s));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
        EXPECT_NE(ranOn, std::this_thread::get_id());
    }

    // What is queued when the stop comes still runs; what comes after runs at once, here.
    bool queuedRan = false;
    worker.post([&] {
        std::this_thread::sleep_for(50ms);
        queuedRan = true;
    });
    EXPECT_TRUE(worker.stop(5s));
    EXPECT_TRUE(queuedRan);
    std::thread::id lateOn;
    // After the stop, post runs the job before it returns, so lateOn can be read at once.
    worker.post([&] { lateOn = std::this_thread::get_id(); });
    EXPECT_EQ(lateOn, std::this_thread::get_id());
}

TEST(DiskWorker, AFailingJobIsLoggedAndTheNextOnesStillRun) {
    test::LogCapture log;
    DiskWorker worker;
    bool after = false;
    worker.post([] { throw std::runtime_error("disk full"); });
    worker.post([&] { after = true; });
    ASSERT_TRUE(worker.waitUntilIdle(5s));
    EXPECT_TRUE(after);
    const auto lines = log.linesOf("DiskWorker");
    // Exactly one line: the job that succeeds adds nothing under this name.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("SEVERE A file job failed")) << lines[0];
}

}  // namespace
}  // namespace tavri

#include "tavri_common/reused_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "support/wait_until.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// The kernel's thread ids, which unlike std::thread::id are not handed to a new thread as
// soon as an old one has gone.
class Seen {
  public:
    void note() {
        std::lock_guard lock(mutex_);
        ids_.insert(::gettid());
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return ids_.size();
    }

  private:
    std::mutex mutex_;
    std::set<pid_t> ids_;
};

// Runs `job` on the pool and waits until its thread is idle again (it is back waiting once
// nothing is pending).
void runAndWait(ReusedThreads& pool, std::function<void()> job) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    pool.run([job = std::move(job), done] {
        struct Signal {
            std::shared_ptr<std::promise<void>> done;
            ~Signal() { done->set_value(); }
        } signal{done};
        job();
    });
    ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(test::pollUntil([&pool] { return pool.pending() == 0; }));
}

TEST(ReusedThreads, JobsOneAfterAnotherShareOneThreadEvenAfterAFailure) {
    ReusedThreads pool("test pool");
    Seen seen;
    for (int i = 0; i < 6; ++i) {
        runAndWait(pool, [&seen, i] {
            seen.note();
            if (i == 2)
                throw std::runtime_error("dropped");
        });
    }
    EXPECT_EQ(seen.count(), 1u);
    EXPECT_EQ(pool.threadsStarted(), 1u);
    EXPECT_TRUE(pool.stop(5s));
}

TEST(ReusedThreads, GrowsToTheJobsAtOnceUpToItsLimitAndKeepsTheThreads) {
    ReusedThreads pool("test pool", 2);
    Seen seen;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::latch together(2);  // the first two only end once both run at once
    std::vector<std::future<void>> ended;
    for (int i = 0; i < 3; ++i) {
        auto done = std::make_shared<std::promise<void>>();
        ended.push_back(done->get_future());
        pool.run([&seen, &together, gate, done, i] {
            seen.note();
            if (i < 2)
                together.arrive_and_wait();
            gate.wait();
            done->set_value();
        });
    }
    EXPECT_EQ(pool.pending(), 3u);
    open.set_value();
    for (auto& end : ended)
        ASSERT_EQ(end.wait_for(10s), std::future_status::ready);
    // The third waited for a thread of the first two.
    EXPECT_EQ(pool.threadsStarted(), 2u);
    EXPECT_EQ(seen.count(), 2u);

    // The next burst finds them idle.
    for (int round = 0; round < 3; ++round)
        runAndWait(pool, [&seen] { seen.note(); });
    EXPECT_EQ(pool.threadsStarted(), 2u);
    EXPECT_EQ(seen.count(), 2u);
    EXPECT_TRUE(pool.stop(5s));
    EXPECT_EQ(pool.pending(), 0u);
}

TEST(ReusedThreads, StopIsBoundedByAStuckJobAndTheNextJobStartsAThreadAnew) {
    ReusedThreads pool("test pool");
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto inside = std::make_shared<std::promise<void>>();
    auto left = std::make_shared<std::promise<void>>();
    std::future<void> hasLeft = left->get_future();
    pool.run([gate, inside, left] {
        inside->set_value();
        gate.wait();
        left->set_value();
    });
    ASSERT_EQ(inside->get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(pool.stop(0ms));
    EXPECT_EQ(pool.pending(), 1u);
    open.set_value();
    ASSERT_EQ(hasLeft.wait_for(10s), std::future_status::ready);

    Seen seen;
    runAndWait(pool, [&seen] { seen.note(); });
    EXPECT_EQ(pool.threadsStarted(), 2u);
    EXPECT_TRUE(pool.stop(5s));
}

}  // namespace
}  // namespace tavri

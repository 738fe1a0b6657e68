#include "tavri_common/reused_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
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

// Counts the ends of the threads that called watchThisThread(). An end is counted by a
// thread-local object, whose destructor runs as the thread exits and before a join of it
// returns; `lingering` holds each end back, so that a thread left to end on its own is seen
// not to have ended when the call that let it go returns.
class ThreadEnds {
  public:
    explicit ThreadEnds(std::chrono::milliseconds lingering = 0ms) : lingering_(lingering) {}
    ~ThreadEnds() {
        // The threads watched refer to this object until they are gone.
        test::pollUntil([this] { return count() == watched_; });
    }

    void watchThisThread() {
        struct Watch {
            ThreadEnds* ends = nullptr;
            ~Watch() {
                if (ends != nullptr)
                    ends->ended();
            }
        };
        thread_local Watch watch;
        if (watch.ends == nullptr) {
            watch.ends = this;
            ++watched_;
        }
    }
    int count() const { return count_.load(); }

  private:
    void ended() {
        std::this_thread::sleep_for(lingering_);
        ++count_;
    }

    std::chrono::milliseconds lingering_;
    std::atomic<int> watched_ = 0;
    std::atomic<int> count_ = 0;
};

// `count` callers meeting, each waiting a generous while for the rest.
class Together {
  public:
    explicit Together(int count) : count_(count) {}
    // True when all met.
    bool arriveAndWait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        met_.notify_all();
        return met_.wait_for(lock, 10s, [this] { return arrived_ >= count_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable met_;
    int arrived_ = 0;
    const int count_;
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

TEST(ReusedThreads, AJobNeverWaitsForAThreadAndOnlyTheLimitIsKept) {
    ThreadEnds ends;
    ReusedThreads pool("test pool", 2);
    Seen seen;
    // Each of the three only ends once all three run at once: a third that waited for one of
    // the two kept threads would leave them all waiting.
    Together together(3);
    std::vector<std::future<bool>> met;
    for (int i = 0; i < 3; ++i) {
        auto done = std::make_shared<std::promise<bool>>();
        met.push_back(done->get_future());
        pool.run([&seen, &ends, &together, done] {
            seen.note();
            ends.watchThisThread();
            done->set_value(together.arriveAndWait());
        });
    }
    for (auto& each : met) {
        ASSERT_EQ(each.wait_for(20s), std::future_status::ready);
        EXPECT_TRUE(each.get()) << "a job waited for a thread";
    }
    EXPECT_EQ(pool.threadsStarted(), 3u);
    // The one beyond the limit ends once the burst is over; the other two wait for the next.
    ASSERT_TRUE(test::pollUntil([&ends] { return ends.count() == 1; }));

    for (int round = 0; round < 3; ++round)
        runAndWait(pool, [&seen] { seen.note(); });
    EXPECT_EQ(pool.threadsStarted(), 3u);
    EXPECT_EQ(seen.count(), 3u);
    EXPECT_TRUE(pool.stop(5s));
    EXPECT_EQ(pool.pending(), 0u);
    EXPECT_EQ(ends.count(), 3);
}

TEST(ReusedThreads, StopJoinsTheIdleThreadsHoweverShortItsLimit) {
    // Each end is held back a while: only a stop that joins the threads sees them ended.
    ThreadEnds ends(100ms);
    ReusedThreads pool("test pool");
    constexpr int kThreads = 3;
    Together together(kThreads);  // one thread each
    for (int i = 0; i < kThreads; ++i) {
        pool.run([&ends, &together] {
            ends.watchThisThread();
            together.arriveAndWait();
        });
    }
    ASSERT_TRUE(test::pollUntil([&pool] { return pool.pending() == 0; }));
    EXPECT_TRUE(pool.stop(0ms));
    EXPECT_EQ(ends.count(), kThreads) << "idle threads were left running";
}

TEST(ReusedThreads, StopJoinsTheIdleThreadsAndLeavesAStuckJobToEndOnItsOwn) {
    // The idle thread's end is held back a while: only a stop that joins it sees it ended.
    ThreadEnds ends(200ms);
    ReusedThreads pool("test pool");
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto inside = std::make_shared<std::promise<void>>();
    auto left = std::make_shared<std::promise<void>>();
    std::future<void> hasLeft = left->get_future();
    // Meeting puts the two on threads of their own.
    Together together(2);
    pool.run([gate, inside, left, &together] {
        together.arriveAndWait();
        inside->set_value();
        gate.wait();
        left->set_value();
    });
    pool.run([&ends, &together] {
        ends.watchThisThread();
        together.arriveAndWait();
    });
    ASSERT_EQ(inside->get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(test::pollUntil([&pool] { return pool.pending() == 1; }));

    EXPECT_FALSE(pool.stop(0ms));
    EXPECT_EQ(ends.count(), 1) << "the idle thread was left running";
    EXPECT_EQ(pool.pending(), 1u);
    open.set_value();
    ASSERT_EQ(hasLeft.wait_for(10s), std::future_status::ready);

    Seen seen;
    runAndWait(pool, [&seen] { seen.note(); });
    EXPECT_EQ(pool.threadsStarted(), 3u);
    EXPECT_TRUE(pool.stop(5s));
}

}  // namespace
}  // namespace tavri

#include "tavri_common/async/loop_executor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/run_task.h"
#include "support/wait_until.h"

namespace tavri {
namespace {

// Notes the thread it is destroyed on.
struct DestroyedOn {
    std::thread::id* where;
    ~DestroyedOn() { *where = std::this_thread::get_id(); }
};

class LoopExecutorTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureCoreApplication(); }

    // What deleteLater handed to the loop, outside any loop of its own.
    static void runDeferredDeletes() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// A job posted by another thread reads what that thread wrote before posting,
// with no lock of its own: the executor is what orders the two. A race checker
// sees the hand-off only when it happens through something it can follow.
TEST_F(LoopExecutorTest, RunsOtherThreadsJobsInOrderOnItsOwnThread) {
    LoopExecutor executor;
    std::vector<std::string> seen;
    bool allOnLoop = true;
    const auto loop = std::this_thread::get_id();
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            auto text = std::make_shared<std::string>("job " + std::to_string(i));
            executor.post([&, text] {
                allOnLoop = allOnLoop && std::this_thread::get_id() == loop;
                seen.push_back(*text);
            });
        }
    });
    poster.join();
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 50; }));
    EXPECT_TRUE(allOnLoop);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], "job " + std::to_string(i));
}

// What a shutdown drops still holds objects of the loop's thread: it is
// destroyed there, unrun, even when another thread shut the executor down.
TEST_F(LoopExecutorTest, ShutdownDropsPendingJobsOnTheLoopsThread) {
    LoopExecutor executor;
    bool ran = false;
    std::thread::id destroyedOn;
    std::thread other([&] {
        std::shared_ptr<DestroyedOn> guard(new DestroyedOn{&destroyedOn});
        executor.post([&ran, guard] { ran = true; });
        guard.reset();
        executor.shutdown();
        executor.post([&ran] { ran = true; });  // refused at once
    });
    other.join();
    EXPECT_EQ(destroyedOn, std::thread::id());
    QCoreApplication::processEvents();
    runDeferredDeletes();
    EXPECT_FALSE(ran);
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

// The owner of an executor may go with the last job that holds it.
TEST_F(LoopExecutorTest, AJobMayDestroyItsOwnExecutor) {
    struct Owner {
        LoopExecutor executor;
        int runs = 0;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> watch = owner;
    int later = 0;
    owner->executor.post([owner] { ++owner->runs; });
    owner->executor.post([&later] { ++later; });  // dropped by the owner's end
    Owner* raw = owner.get();
    owner.reset();  // the first job now holds the last reference
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(raw->runs, 0);
    ASSERT_TRUE(test::waitUntil([&] { return watch.expired(); }));
    test::settle();
    runDeferredDeletes();
    EXPECT_EQ(later, 0);
}

// Counts what Qt's queue delivers to any object of the application: wake-ups and deletions.
class DeliveredEvents final : public QObject {
  public:
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() >= QEvent::User || event->type() == QEvent::DeferredDelete)
            ++count;
        return false;
    }
};

// Once the thread's loop has ended for good, none of its executors, made before the closing or
// after, hands Qt's queue anything: a job another thread posts is destroyed there, unrun, and
// an executor shut down keeps its context rather than have the loop delete it.
[[noreturn]] void postAfterTheLoopIsClosed() {
    LoopExecutor before;
    LoopExecutor::closeThisThreadsLoop();
    LoopExecutor after;
    DeliveredEvents delivered;
    QCoreApplication::instance()->installEventFilter(&delivered);
    bool ran = false;
    std::thread::id destroyedOn;
    std::thread::id posterId;
    std::thread poster([&] {
        posterId = std::this_thread::get_id();
        std::shared_ptr<DestroyedOn> guard(new DestroyedOn{&destroyedOn});
        before.post([&ran, guard] { ran = true; });
        after.post([&ran, guard] { ran = true; });
        guard.reset();
        before.shutdown();
    });
    poster.join();
    after.shutdown();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::instance()->removeEventFilter(&delivered);
    const bool refused = !ran && destroyedOn == posterId;
    if (!refused || delivered.count != 0) {
        std::cerr << "ran " << ran << ", destroyed on the poster " << (destroyedOn == posterId)
                  << ", delivered " << delivered.count << std::endl;
        std::exit(1);
    }
    std::exit(0);
}

TEST_F(LoopExecutorTest, AClosedLoopsExecutorsHandQtsQueueNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(postAfterTheLoopIsClosed(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavri

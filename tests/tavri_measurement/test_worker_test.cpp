// The worker protocol shared by every kind of test, with a scripted test in
// place of an engine: what the worker sends and in which order, "cancel"
// before and right behind the parameters, failures, and the worker threads.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "support/worker_test.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_measurement/test_worker.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// The parameters are the test itself: what the scripted test does in the worker.
struct Script;
using Link = worker::WorkerLink<Script, int>;
struct Script {
    std::function<void(Link&)> run;
};

class ScriptedController : public worker::TestController<Script, int> {
  public:
    ScriptedController()
        : TestController("ScriptedController", "Exception at scripted test", "ScriptedWorker") {}

    static std::unique_ptr<ScriptedController> spawn() {
        auto controller = std::make_unique<ScriptedController>();
        test::runTask(controller->startWorker([](Script script, Link& link) { script.run(link); }));
        return controller;
    }
    void runTest(Script script) { sendParameters(std::move(script)); }
};

LmapResultPtr resultTagged(int64_t tag) {
    auto result = std::make_shared<DnsResult>();
    result->eventMs = tag;
    return result;
}

// Sends `samples`, then its result, then "closeStream", as every engine does.
Script sending(std::vector<int> samples, LmapResultPtr result) {
    return Script{[samples, result](Link& link) {
        for (int sample : samples) {
            link.sendSample(sample);
            std::this_thread::yield();
        }
        link.sendResult(result);
        link.sendClose();
    }};
}

using Outcome = test::StreamOutcome<int, LmapResultPtr>;

const std::string kNoResult = "Exception at scripted test: the test ended without a result";

class TestWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureCoreApplication(); }
    void TearDown() override { test::expectWorkersEnded(); }
};

TEST_F(TestWorkerTest, SamplesThenTheResultThenTheEndInTheOrderSent) {
    auto controller = ScriptedController::spawn();
    const LmapResultPtr sent = resultTagged(7);
    controller->runTest(sending({3, 1, 4, 1, 5, 9, 2, 6}, sent));
    const Outcome outcome = test::runTask(test::readToEnd(*controller));
    EXPECT_EQ(outcome.samples, (std::vector<int>{3, 1, 4, 1, 5, 9, 2, 6}));
    EXPECT_TRUE(outcome.resultBeforeEnd) << "a reader of the stream finds the result already in";
    EXPECT_EQ(outcome.result, sent);
    // A late listener still sees the latest sample and the end.
    std::vector<int> late;
    bool ended = false;
    auto subscription = controller->stream().listen([&](int sample) { late.push_back(sample); },
                                                    [&] { ended = true; });
    EXPECT_EQ(late, std::vector<int>{6});
    EXPECT_TRUE(ended);
    // Once "closeStream" is out the thread goes by itself; a cancel now is ignored.
    EXPECT_TRUE(controller->cancel());
    test::pollUntil([&] { return worker::workerThreadCount() == 0; }, 2000ms);
    EXPECT_EQ(worker::workerThreadCount(), 0u) << "the finished worker was not joined";
}

TEST_F(TestWorkerTest, TheNextRunsWorkerTakesTheThreadTheLastOneLeft) {
    std::vector<pid_t> threads;  // kernel ids: a new thread never takes a recent one's
    for (int run = 0; run < 3; ++run) {
        auto controller = ScriptedController::spawn();
        const auto sent = resultTagged(run);
        auto thread = std::make_shared<std::atomic<pid_t>>(0);
        controller->runTest(Script{[thread, sent](Link& link) {
            *thread = ::gettid();
            link.sendResult(sent);
            link.sendClose();
        }});
        EXPECT_EQ(test::runTask(test::readToEnd(*controller)).result, sent);
        controller.reset();
        ASSERT_TRUE(test::pollUntil([] { return worker::workerThreadCount() == 0; }));
        threads.push_back(*thread);
    }
    EXPECT_EQ(threads, std::vector<pid_t>(3, threads.front()));
}

TEST_F(TestWorkerTest, ParametersAfterACancelEndTheTestAtOnceWithoutAResult) {
    for (int cancels : {1, 2}) {
        SCOPED_TRACE(cancels);
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto controller = ScriptedController::spawn();
        for (int i = 0; i < cancels; ++i)
            EXPECT_TRUE(controller->cancel());
        controller->runTest(Script{[ran](Link& link) {
            *ran = true;
            link.sendResult(resultTagged(1));
            link.sendClose();
        }});
        EXPECT_EQ(test::failureOf(test::readToEnd(*controller), 2s), kNoResult);
        EXPECT_TRUE(controller->stream().isClosed());
        EXPECT_FALSE(*ran) << "the test started after the cancel";
    }
}

TEST_F(TestWorkerTest, ACancelRightBehindTheParametersReachesTheTest) {
    auto controller = ScriptedController::spawn();
    controller->runTest(Script{[](Link& link) {
        int cancels = 0;
        const io::WakeSource wake = link.wakeSource([&] { ++cancels; }, {});
        // Watches the port the way an engine's poll loop does, for at most 2 s.
        for (int i = 0; i < 40 && cancels == 0; ++i) {
            pollfd fd{wake.fd, POLLIN, 0};
            if (::poll(&fd, 1, 50) > 0)
                wake.service();
        }
        link.sendSample(cancels);
        link.sendResult(resultTagged(cancels));
        link.sendClose();
    }});
    controller->cancel();
    const Outcome outcome = test::runTask(test::readToEnd(*controller), 5s);
    EXPECT_EQ(outcome.samples, std::vector<int>{1});
}

TEST_F(TestWorkerTest, ErrorObjectsAreLoggedAndAFailedTestEndsTheWaitForItsResult) {
    test::LogCapture logs;
    auto controller = ScriptedController::spawn();
    controller->runTest(Script{[](Link& link) {
        link.sendError("a stream stalled");
        for (int i = 0; i < 3; ++i)
            link.sendSample(i);
        throw std::runtime_error("socket vanished");
    }});
    EXPECT_EQ(test::failureOf(test::readToEnd(*controller), 3s), kNoResult);
    const auto records = logs.recordsOf("ScriptedController");
    ASSERT_EQ(records.size(), 2u);
    for (const LogRecord& record : records) {
        EXPECT_EQ(record.level, LogLevel::severe);
        EXPECT_EQ(record.message, "Exception at scripted test");
    }
    EXPECT_EQ(records[0].error, "a stream stalled");
    EXPECT_NE(records[1].error.value_or("").find("socket vanished"), std::string::npos);
}

TEST_F(TestWorkerTest, TwoWorkersSideBySideNeverMix) {
    std::vector<int> odd, even;
    for (int i = 0; i < 200; ++i)
        (i % 2 ? odd : even).push_back(i);
    auto first = ScriptedController::spawn();
    auto second = ScriptedController::spawn();
    first->runTest(sending(odd, resultTagged(1)));
    second->runTest(sending(even, resultTagged(2)));
    auto both = [&]() -> QCoro::Task<std::pair<Outcome, Outcome>> {
        auto a = test::readToEnd(*first);
        auto b = test::readToEnd(*second);
        Outcome oa = co_await a;
        Outcome ob = co_await b;
        co_return std::pair{std::move(oa), std::move(ob)};
    };
    const auto [a, b] = test::runTask(both());
    EXPECT_EQ(a.samples, odd);
    EXPECT_EQ(b.samples, even);
    EXPECT_EQ(a.result->eventMs, 1);
    EXPECT_EQ(b.result->eventMs, 2);
}

// A worker inside a call that can not be interrupted, as a name lookup is: dropping its
// controller must not wait for it, and the worker is still joined once the call returns.
TEST_F(TestWorkerTest, DroppingAControllerWhoseWorkerIsStuckInASlowLookupDoesNotStallTheUiLoop) {
    auto inside = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto left = std::make_shared<std::atomic<bool>>(false);
    auto controller = ScriptedController::spawn();
    // The call lasts until the test ends it: a drop that waited for the worker would return
    // only once the call gave up, and find it left.
    controller->runTest(Script{[inside, released, left](Link&) {
        inside->set_value();
        released.wait_for(30s);
        *left = true;
    }});
    ASSERT_EQ(inside->get_future().wait_for(10s), std::future_status::ready);

    controller.reset();
    EXPECT_FALSE(*left) << "the UI thread waited for the worker while the controller was dropped";
    EXPECT_EQ(worker::workerThreadCount(), 1u);
    EXPECT_FALSE(worker::waitForWorkers(0ms)) << "the wait at the end of the process is bounded";
    release->set_value();
}

}  // namespace
}  // namespace tavri

// The shared worker base with a test that fails before it has a result.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/run_task.h"
#include "tavri_measurement/test_worker.h"

namespace tavri {
namespace {

class ThrowingController : public worker::TestController<int, int> {
  public:
    ThrowingController() : TestController("ThrowingController", "Error in test") {}

    QCoro::Task<void> start() {
        co_await startWorker([](int samples, worker::WorkerLink<int, int>& link) {
            for (int i = 0; i < samples; ++i)
                link.sendSample(i);
            throw std::runtime_error("socket vanished");
        });
    }
    void run(int samples) { sendParameters(samples); }
};

QCoro::Task<int> samplesThenResult(ThrowingController& controller) {
    int count = 0;
    auto reader = controller.stream().reader();
    while (co_await reader.next())
        ++count;
    try {
        co_await controller.getLmapData();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error in test: the test ended without a result");
        co_return count;
    }
    ADD_FAILURE() << "a result appeared out of nowhere";
    co_return -1;
}

TEST(TestWorker, ATestThatFailsBeforeItsResultEndsTheWaitForIt) {
    test::ensureCoreApplication();
    ThrowingController controller;
    test::runTask(controller.start());
    controller.run(3);
    EXPECT_EQ(test::runTask(samplesThenResult(controller), std::chrono::seconds(3)), 3);
}

}  // namespace
}  // namespace tavri

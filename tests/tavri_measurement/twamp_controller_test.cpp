// TWAMP sessions in their workers, driven from the UI loop, against the lab
// server on loopback: what is particular to the TWAMP engine in its worker.
// The worker protocol itself is tested with a scripted test (test_worker_test).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/run_task.h"
#include "support/twamp_train.h"
#include "support/wait_until.h"
#include "support/worker_test.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_measurement/twamp_controller.h"
#include "twamp_lab_server.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using test::readToEnd;
using test::smallTrain;

using Outcome = test::StreamOutcome<TestPacket, LmapResultPtr>;

class TwampControllerTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureCoreApplication(); }
    void TearDown() override { test::expectWorkersEnded(); }
};

TEST_F(TwampControllerTest, TheSamplesAreTheResultsRowsAndTheSessionSaysGoodbye) {
    lab::TwampLabServer server;
    server.start();
    auto controller = test::runTask(TwampController::spawn());
    controller->runTest(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 8));
    const Outcome outcome = test::runTask(readToEnd(*controller));
    ASSERT_NE(outcome.result, nullptr);
    EXPECT_EQ(outcome.result->status, Status::ok);
    const auto& rows = dynamic_cast<const TwampResult&>(*outcome.result).values;
    ASSERT_EQ(rows.size(), 8u);
    ASSERT_EQ(outcome.samples.size(), 8u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(outcome.samples[i], rows[i]->toTestPacket());
    // The session said goodbye and closed its control connection.
    test::pollUntil([&] { return server.stats().connectionsClosed != 0; }, 500ms);
    EXPECT_EQ(server.stats().stopSessionsReceived, 1);
    EXPECT_EQ(server.stats().connectionsClosed, 1);
}

// Two real sessions at once, as the IPv4 and IPv6 trains run: each keeps its own socket
// and packets.
TEST_F(TwampControllerTest, TwoSessionsSideBySideNeverMix) {
    lab::TwampLabOptions v4;
    v4.addedDelay = 3ms;
    lab::TwampLabOptions v6;
    v6.bindAddress = "::1";
    // Far apart, so that a stalled thread on a busy machine can not blur them.
    v6.addedDelay = 40ms;
    lab::TwampLabServer server4(v4), server6(v6);
    server4.start();
    server6.start();
    auto first = test::runTask(TwampController::spawn());
    auto second = test::runTask(TwampController::spawn());
    first->runTest(smallTrain("127.0.0.1", server4.controlPort(), IpFamily::ipv4, 12));
    second->runTest(smallTrain("::1", server6.controlPort(), IpFamily::ipv6, 20));
    auto both = [&]() -> QCoro::Task<std::pair<Outcome, Outcome>> {
        // Read them interleaved: both streams fill at the same time.
        auto a = readToEnd(*first);
        auto b = readToEnd(*second);
        Outcome oa = co_await a;
        Outcome ob = co_await b;
        co_return std::pair{std::move(oa), std::move(ob)};
    };
    const auto [a, b] = test::runTask(both());
    EXPECT_EQ(a.samples.size(), 12u);
    EXPECT_EQ(b.samples.size(), 20u);
    EXPECT_EQ(a.result->ipFamily, IpFamily::ipv4);
    EXPECT_EQ(b.result->ipFamily, IpFamily::ipv6);
    for (const TestPacket& packet : a.samples)
        EXPECT_LT(*packet.roundTripTimeMs, 20.0);
    // The cut-off sits halfway: a packet of one session never shows the other's delay.
    for (const TestPacket& packet : b.samples)
        EXPECT_GE(*packet.roundTripTimeMs, 20.0);
}

TEST_F(TwampControllerTest, CancelMidTrainKeepsThePacketsSoFarAndEndsTheStream) {
    lab::TwampLabServer server;
    server.start();
    auto controller = test::runTask(TwampController::spawn());
    TwampContext context = smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 500);
    context.intervalDurationUs = 10'000;
    context.lossThresholdUs = 30'000'000;
    controller->runTest(context);
    auto subscription = controller->stream().listen([&](const TestPacket& packet) {
        if (packet.senderSequenceNumber == 10) {
            controller->cancel();
            controller->cancel();  // the second has no further effect
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = test::runTask(readToEnd(*controller), 60s);
    // Less than the 5 s train (whose rows are counted below) and far less than the 30 s loss
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_EQ(outcome.result->status, Status::ok);
    const auto& rows = dynamic_cast<const TwampResult&>(*outcome.result).values;
    EXPECT_GE(rows.size(), 11u);
    EXPECT_LT(rows.size(), 100u);
    EXPECT_EQ(outcome.samples.size(), rows.size());
}

TEST_F(TwampControllerTest, ParametersAfterACancelEndWithoutASession) {
    lab::TwampLabServer server;
    server.start();
    auto controller = test::runTask(TwampController::spawn());
    controller->cancel();
    controller->runTest(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 3));
    EXPECT_EQ(test::failureOf(readToEnd(*controller), 2s),
              "Exception at TWAMP measurement: the test ended without a result");
    EXPECT_EQ(server.stats().connectionsAccepted, 0);
}

TEST_F(TwampControllerTest, CancelRightBehindTheParametersReachesTheSession) {
    lab::TwampLabServer server;
    server.start();
    auto controller = test::runTask(TwampController::spawn());
    controller->runTest(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 200));
    controller->cancel();
    const Outcome outcome = test::runTask(readToEnd(*controller), 3s);
    EXPECT_EQ(outcome.result->status, Status::ok);
    EXPECT_TRUE(outcome.samples.empty());
    EXPECT_EQ(server.stats().testPacketsReceived, 0);
}

TEST_F(TwampControllerTest, FailedSessionStillEndsWithAResultAndTheStreamEnd) {
    lab::TwampLabOptions options;
    options.silentAfterConnect = true;
    lab::TwampLabServer server(options);
    server.start();
    TwampLimits limits;
    limits.readTimeout = 200ms;
    auto controller = test::runTask(TwampController::spawn(limits));
    controller->runTest(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 3));
    const Outcome outcome = test::runTask(readToEnd(*controller));
    EXPECT_TRUE(outcome.samples.empty());
    EXPECT_EQ(outcome.result->status, Status::error);
    EXPECT_EQ(outcome.result->error->message,
              "SocketException: Timeout while waiting for packet occurred!");
}

TEST_F(TwampControllerTest, DroppingAControllerMidSessionEndsItsWorkerPromptly) {
    lab::TwampLabOptions options;
    options.silentAfterConnect = true;
    lab::TwampLabServer server(options);
    server.start();
    auto controller = test::runTask(TwampController::spawn());
    controller->runTest(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 3));
    test::pollUntil([&] { return server.stats().connectionsAccepted != 0; }, 500ms);
    // The session gives up its wait for the silent server at once, well before its read
    // time-out, and its thread is joined.
    controller.reset();
    EXPECT_TRUE(worker::waitForWorkers(1s));
}

}  // namespace
}  // namespace tavri

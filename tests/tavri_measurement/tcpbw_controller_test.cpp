// Bandwidth tests in their worker, driven from the UI loop, against the lab
// bandwidth server on loopback: what is particular to the bandwidth engine in
// its worker. The worker protocol itself is tested with a scripted test
// (test_worker_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/bandwidth_lab_fixture.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "support/worker_test.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_measurement/tcpbw_controller.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// What one run gives the UI side: the samples streamed while it ran, and the final result.
struct Outcome {
    std::vector<InstantBandwidthMeasure> samples;
    std::shared_ptr<DesktopTcpBandwidthMeasureResult> result;
};

// Narrows the general result to the bandwidth type. A result of another type becomes a null
// pointer, so a test has to check the pointer before using it.
QCoro::Task<Outcome> readToEnd(TcpbwController& controller) {
    auto outcome = co_await test::readToEnd(controller);
    co_return Outcome{std::move(outcome.samples),
                      std::dynamic_pointer_cast<DesktopTcpBandwidthMeasureResult>(outcome.result)};
}

// Entries of the result may be empty; those are skipped, and each match adds the bool as 1.
std::size_t countOf(const DesktopTcpBandwidthMeasureResult& result, Direction direction) {
    std::size_t n = 0;
    for (const auto& value : result.values)
        n += value && value->direction == direction;
    return n;
}

// A test's local controller is destroyed when its body ends, before TearDown runs. A worker that
// outlives its controller therefore fails the test that started it.
class TcpbwControllerTest : public test::BandwidthLabTest {
  protected:
    void SetUp() override { test::ensureCoreApplication(); }
    void TearDown() override { test::expectWorkersEnded(); }
};

// The upload phase comes first and the download last. The download samples streamed to the UI must
// be as many as those kept in the result, so none is lost or doubled between the worker and the UI
// loop.
TEST_F(TcpbwControllerTest, SamplesThenTheResultThenTheEnd) {
    auto& server = startLab();
    auto controller = test::runTask(TcpbwController::spawn(quickLimits()));
    controller->runTest(contextFor(server));
    const Outcome outcome = test::runTask(readToEnd(*controller));
    ASSERT_NE(outcome.result, nullptr);
    EXPECT_EQ(outcome.result->status, Status::ok);
    EXPECT_GE(outcome.samples.size(), 6u);
    EXPECT_EQ(outcome.samples.front().direction, Direction::upload);
    EXPECT_EQ(outcome.samples.back().direction, Direction::download);
    EXPECT_EQ(countOf(*outcome.result, Direction::download),
              static_cast<std::size_t>(
                  std::count_if(outcome.samples.begin(), outcome.samples.end(),
                                [](auto& s) { return s.direction == Direction::download; })));
}

TEST_F(TcpbwControllerTest, TheServiceMustHaveAHostName) {
    auto controller = test::runTask(TcpbwController::spawn(quickLimits()));
    PeerService service;
    service.serviceName = ServicesEnum::tcpbw;
    // The error is thrown to the caller from runTest itself and does not arrive later as a failed
    // result.
    EXPECT_THROW(controller->runTest(service, "agent", "token", IpFamily::ipv4, 11),
                 std::invalid_argument);
}

TEST_F(TcpbwControllerTest, AFailureIsLoggedAndEndsInTheResult) {
    test::LogCapture logs;
    lab::BandwidthLabOptions options;
    // The lab server answers the booking without a port, so the test fails before any data flows
    // and no samples are expected.
    options.booking = lab::BookingReply::noPort;
    auto& server = startLab(options);
    auto controller = test::runTask(TcpbwController::spawn(quickLimits()));
    controller->runTest(contextFor(server));
    const Outcome outcome = test::runTask(readToEnd(*controller));
    ASSERT_EQ(outcome.result->status, Status::error);
    EXPECT_TRUE(outcome.samples.empty());
    const auto lines = logs.linesOf("TcpbwController");
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 matches only at the beginning of the line, so this is a prefix check;
    // whatever follows the prefix is left open.
    EXPECT_EQ(lines[0].rfind("SEVERE Exception at TCPBW measurement", 0), 0u) << lines[0];
}

// A cancel cuts short the phase that is running but does not abort the run: the result is still ok
// and the server still sees the full series of requests. A cancel during booking or upload also
// leaves the download without samples.
TEST_F(TcpbwControllerTest, ACancelShortensThePhaseAndTheRequestsGoOn) {
    enum class When { booking, upload, download };
    for (When when : {When::booking, When::upload, When::download}) {
        SCOPED_TRACE(static_cast<int>(when));
        lab::BandwidthLabOptions options;
        options.slowOn = "/session/request";
        // Booking on loopback would be over too quickly to hit. Held up for 300 ms, it is still
        // under way when the cancel comes after 50 ms.
        options.slowBy = when == When::booking ? 300ms : 0ms;
        auto& server = startLab(options);
        auto controller = test::runTask(TcpbwController::spawn(quickLimits()));
        TcpbwContext context = contextFor(server);
        // Six seconds for each phase, so 12 s for a whole test, which leaves a clear gap to the
        // time bounds checked below.
        context.testLength = 6;
        controller->runTest(context);
        if (when == When::booking) {
            std::this_thread::sleep_for(50ms);
            controller->cancel();
        }
        const Direction phase = when == When::download ? Direction::download : Direction::upload;
        // Cancels from inside the sample callback, so the phase is known to be running at that
        // moment. The listener is attached before readToEnd starts the loop, so that it sees the
        // first sample of the phase.
        auto subscription = controller->stream().listen([&](const InstantBandwidthMeasure& sample) {
            if (when != When::booking && sample.direction == phase) {
                controller->cancel();
                controller->cancel();  // the second has no further effect
            }
        });
        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = test::runTask(readToEnd(*controller), 30s);
        // A full test would take 12 s, one whose download was cut 6 s; the checkers slow each
        // step, not the phases' clock.
        const auto bound = when == When::download ? 9500ms : 4500ms;
        EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
        ASSERT_EQ(outcome.result->status, Status::ok);
        EXPECT_EQ(paths(server), allPaths());
        EXPECT_TRUE(outcome.result->uploadTimestamps.has_value());
        // The upload had finished before the cancel, so its samples are all there, while the
        // download stops after the one or two that arrived around the cancel.
        if (when == When::download) {
            EXPECT_GE(countOf(*outcome.result, Direction::download), 1u);
            EXPECT_LE(countOf(*outcome.result, Direction::download), 2u);
            EXPECT_GE(countOf(*outcome.result, Direction::upload), 10u);
        } else {
            EXPECT_EQ(countOf(*outcome.result, Direction::download), 0u);
            EXPECT_LE(countOf(*outcome.result, Direction::upload), 2u);
        }
    }
}

// A cancel that comes before the parameters is remembered: the later runTest ends without
// contacting the server, and the reader gets a failure instead of waiting without end.
TEST_F(TcpbwControllerTest, ParametersAfterACancelEndWithoutARequest) {
    auto& server = startLab();
    auto controller = test::runTask(TcpbwController::spawn(quickLimits()));
    controller->cancel();
    controller->runTest(contextFor(server));
    EXPECT_EQ(test::failureOf(readToEnd(*controller), 2s),
              "Exception at TCPBW measurement: the test ended without a result");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TcpbwControllerTest, DroppingTheControllerAbandonsABlockedRequest) {
    lab::BandwidthLabOptions options;
    options.silentOn = "/session/start-upload";
    auto& server = startLab(options);
    // The default limits are used instead of quickLimits, so that a receive time-out cannot be
    // what ends the request within the one second allowed below.
    TcpbwLimits limits;  // the full 15 s receive time-out
    auto controller = test::runTask(TcpbwController::spawn(limits));
    controller->runTest(contextFor(server));
    // The second request is the one the server never answers. Waiting for it makes sure the worker
    // is really blocked when the controller is dropped; the ASSERT below catches the case where
    // the poll ran out of time.
    test::pollUntil([&] { return server.requests().size() >= 2; }, 2000ms);
    ASSERT_EQ(server.requests().size(), 2u);
    // The test abandons the request at once, well before its 15 s time-out, and its thread
    // is joined.
    controller.reset();
    EXPECT_TRUE(worker::waitForWorkers(1s));
}

}  // namespace
}  // namespace tavri

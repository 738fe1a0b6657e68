// The figures of a whole bandwidth test against what the lab bandwidth server
// saw on its side of the test streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/bandwidth_lab_fixture.h"
#include "support/wait_until.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tcpbw_client/tcpbw_controller_impl.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

class TcpbwFiguresTest : public test::BandwidthLabTest {};

TEST_F(TcpbwFiguresTest, TheDownloadRowsAddUpToWhatTheServerSent) {
    auto& server = startLab();
    TcpbwContext context = contextFor(server);
    // Long periods, so that one period's worth dwarfs what the socket buffers
    // still hold when the streams close.
    context.testLength = 2;
    context.samplingPeriod = 500;
    TcpbwControllerImpl test(context, quickLimits());
    std::vector<InstantBandwidthMeasure> live;
    test.dataStream([&live](const InstantBandwidthMeasure& sample) {
        if (sample.direction == Direction::download)
            live.push_back(sample);
    });
    const auto result = std::dynamic_pointer_cast<DesktopTcpBandwidthMeasureResult>(test.runTest());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->status, Status::ok) << (result->error ? result->error->message : "");

    std::vector<DesktopTcpBandwidthMeasure> rows;
    for (const auto& value : result->values) {
        if (value && value->direction == Direction::download)
            rows.push_back(*value);
    }
    ASSERT_GE(rows.size(), 3u);
    int64_t bits = 0;
    for (const auto& row : rows)
        bits += row.bits;

    // Every stream has seen the client close it: the server sends no more.
    test::pollUntil([&] { return server.closedByClient() >= 3; }, 2000ms);
    ASSERT_EQ(server.closedByClient(), 3);
    const int64_t sentBits = server.downloadBytes() * 8;
    const int64_t onePeriod = bits / static_cast<int64_t>(rows.size());
    // Nothing counted twice, nothing made up...
    EXPECT_LE(bits, sentBits);
    // ...and nothing lost beyond what was still on its way when the streams closed.
    EXPECT_GE(bits, sentBits - onePeriod)
        << "sent " << sentBits << " bits, one period " << onePeriod;

    // The live readings are the rows over their intervals.
    ASSERT_EQ(live.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(live[i].bandwidthBitsps * live[i].elapsedTimeMs / 1000.0,
                    static_cast<double>(rows[i].bits), 1.0);
        EXPECT_NEAR(live[i].elapsedTimeMs, static_cast<double>(rows[i].intervalMs), 0.5);
    }
}

}  // namespace
}  // namespace tavri

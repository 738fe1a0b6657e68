// The figures of a TWAMP train through the seam against what the lab's reflector
// really did to its packets.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "support/run_task.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_measurement_common/tavri_measurement_common.h"
#include "twamp_lab_server.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

TEST(TwampFigures, LossAndRoundTripAreWhatTheReflectorDid) {
    test::ensureCoreApplication();
    // A fifth of the packets dropped, the rest held 20 ms. The reflector draws its drops
    // from a seeded generator, so every run drops the same packets.
    lab::TwampLabOptions options;
    options.dropRate = 0.2;
    options.addedDelay = 20ms;
    options.seed = 2024;
    lab::TwampLabServer server(options);
    server.start();

    const std::string host = "127.0.0.1";
    const PeerServices services{
        {ServicesEnum::twamp, PeerService{ServicesEnum::twamp, "udp", host,
                                          std::vector<int64_t>{server.controlPort()}, ""}}};
    const MeasurementPeer peer(host, "Lab", PeersGroups::ixPeers, IpFamily::ipv4, 0, 1.0,
                               Json(nullptr), services);
    auto common = std::make_shared<TavriMeasurementCommon>();

    // With a measurement duration the train has 750 packets; not under load, the seam
    // computes its figures.
    auto run = [&]() -> QCoro::Task<std::pair<std::size_t, LmapResultList>> {
        auto record =
            co_await common->runPacketTrainMeasurement(peer, IpFamily::ipv4, false, 22'500ms);
        std::size_t samples = 0;
        auto reader = record.stream.reader();
        while (co_await reader.next())
            ++samples;
        LmapResultList results = co_await record.lmapResult;
        co_return std::pair{samples, std::move(results)};
    };
    const auto [samples, results] = test::runTask(run(), 60s);
    ASSERT_EQ(results.size(), 1u);
    auto* result = dynamic_cast<TwampResult*>(results[0].get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, Status::ok);

    constexpr int kPackets = 750;
    const lab::TwampLabStats stats = server.stats();
    ASSERT_EQ(stats.testPacketsReceived, kPackets);
    EXPECT_EQ(samples, static_cast<std::size_t>(stats.reflectionsSent));
    const double dropped = 100.0 * (kPackets - stats.reflectionsSent) / kPackets;
    ASSERT_TRUE(result->packetLossPercentage);
    // The figure is rounded to three significant digits.
    EXPECT_NEAR(*result->packetLossPercentage, dropped, 0.05);
    // And the reflector's drops are what it was asked for: within four standard
    // deviations of a binomial draw of 750 at 20 %.
    const double sigma = 100.0 * std::sqrt(0.2 * 0.8 / kPackets);
    EXPECT_NEAR(*result->packetLossPercentage, 20.0, 4 * sigma);

    ASSERT_TRUE(result->rttMedianMs);
    EXPECT_GE(*result->rttMedianMs, 20.0);
    EXPECT_TRUE(result->jitterMedianMs);
}

}  // namespace
}  // namespace tavri

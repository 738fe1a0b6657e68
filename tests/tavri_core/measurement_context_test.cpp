/*
 * Checks what a measurement context shows and shares. Small builders make latency trains and TCP
 * results with a chosen status and chosen numbers; the tests push them into the context's result
 * list and read back the display strings of its metrics. The metrics follow the list as it stands
 * at the call, so the order of the results, their status and the context's ipFamily decide what
 * appears. Two table tests cover selection and rounding; the last one covers the starting state,
 * the list shared with a report and the collected connection types.
 */
#include "tavri_core/measurement_context.h"

#include "support/whole_number_cases.h"
#include "tavri_lmap_report/lmap_results.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavri {
namespace {

// Status and numbers are set independently, so a failed train can still carry values, as the 99 ms
// one below does. Jitter and loss that are left out stay nullopt and show as a dash, not as zero.
std::shared_ptr<TwampResult> train(IpFamily family, Status status, std::optional<double> rtt,
                                   std::optional<double> jitter = std::nullopt,
                                   std::optional<double> loss = std::nullopt) {
    auto result = std::make_shared<TwampResult>("urn:train");
    result->ipFamily = family;
    result->status = status;
    result->rttMedianMs = rtt;
    result->jitterMedianMs = jitter;
    result->packetLossPercentage = loss;
    return result;
}

// A sample's rate is its bits over its interval: 4'000'000 bits in 2000 ms is 2 Mbps. The
// direction defaults to download, so an upload sample has to name it.
DesktopTcpBandwidthMeasure sample(int64_t bits, int64_t intervalMs,
                                  Direction direction = Direction::download) {
    return DesktopTcpBandwidthMeasure{0, bits, 4, intervalMs, direction};
}

std::shared_ptr<DesktopTcpBandwidthMeasureResult> bandwidth(
    std::vector<DesktopTcpBandwidthMeasure> samples) {
    auto result = std::make_shared<DesktopTcpBandwidthMeasureResult>("urn:tcpbw");
    for (auto& s : samples)
        result->values.emplace_back(s);
    return result;
}

// Keeps the samples and changes only the status, so an absent value in the display comes from the
// error and not from an empty sample list.
std::shared_ptr<DesktopTcpBandwidthMeasureResult> failedBandwidth(
    std::vector<DesktopTcpBandwidthMeasure> samples) {
    auto result = bandwidth(std::move(samples));
    result->status = Status::error;
    return result;
}

// Groups the five display strings so that one comparison covers a whole case and a mismatch prints
// them together.
struct Shown {
    std::string latency, jitter, loss, download, upload;
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of Shown; elsewhere a failing case would not print its strings.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << "{" << s.latency << ", " << s.jitter << ", " << s.loss << ", " << s.download << ", "
        << s.upload << "}";
}

Shown shownBy(const MeasurementContext& context) {
    return Shown{context.latencyMetric().displayValue(), context.jitterMetric().displayValue(),
                 context.packetLossMetric().displayValue(), context.downloadMetric().displayValue(),
                 context.uploadMetric().displayValue()};
}

TEST(MeasurementContext, DisplayedValuesComeFromTheResultsAsTheyStand) {
    struct Case {
        const char* name;
        IpFamily family;
        std::vector<LmapResultPtr> results;
        Shown shown;
    };
    // Samples of 2 and 4 Mbps over equal intervals show 3 Mbps; 12.5 ms shows 13 and 2.5 % shows
    // 3, while 0.4 ms shows 0 and not a dash. Of two TCP results the first gives 2 and 3 Mbps, and
    // the 90 Mbps of the second has no effect.
    const Case cases[] = {
        {"no results", IpFamily::ipv4, {}, {"- ms", "- ms", "- %", "— ", "— "}},
        // Before the family choice IPv4 is shown: a failed IPv4 train shows nothing even when
        // the IPv6 one succeeded.
        {"IPv4 failed before the family choice",
         IpFamily::ipv4,
         {train(IpFamily::ipv4, Status::error, std::nullopt),
          train(IpFamily::ipv6, Status::ok, 20, 2, 1)},
         {"- ms", "- ms", "- %", "— ", "— "}},
        {"IPv6 chosen",
         IpFamily::ipv6,
         {train(IpFamily::ipv4, Status::error, std::nullopt),
          train(IpFamily::ipv6, Status::ok, 20, 2, 1)},
         {"20 ms", "2 ms", "1 %", "— ", "— "}},
        {"a successful train of the family wins over an earlier failed one",
         IpFamily::ipv4,
         {train(IpFamily::ipv4, Status::error, 99), train(IpFamily::ipv4, Status::ok, 7)},
         {"7 ms", "- ms", "- %", "— ", "— "}},
        {"halves away from zero",
         IpFamily::ipv4,
         {train(IpFamily::ipv4, Status::ok, 12.5, 0.4, 2.5)},
         {"13 ms", "0 ms", "3 %", "— ", "— "}},
        {"no upload samples",
         IpFamily::ipv4,
         {bandwidth({sample(4'000'000, 2000), sample(8'000'000, 2000)})},
         {"- ms", "- ms", "- %", "3 Mbps", "— "}},
        {"the first TCP result counts",
         IpFamily::ipv4,
         {bandwidth({sample(4'000'000, 2000), sample(3'000'000, 1000, Direction::upload)}),
          bandwidth({sample(90'000'000, 1000), sample(90'000'000, 1000, Direction::upload)})},
         {"- ms", "- ms", "- %", "2 Mbps", "3 Mbps"}},
        // A path gone silent mid-test leaves a few seconds it did measure: the test still
        // measured nothing, as one that found no server.
        {"tests that ended in error show no value",
         IpFamily::ipv4,
         {train(IpFamily::ipv4, Status::error, 15, 1, 0),
          failedBandwidth({sample(4'000'000, 1000), sample(0, 1000), sample(0, 1000),
                           sample(3'000'000, 1000, Direction::upload)})},
         {"- ms", "- ms", "- %", "— ", "— "}},
    };
    for (const Case& c : cases) {
        // Each case needs its own context, because results pushed for an earlier case would
        // otherwise come first in the list.
        MeasurementContext context(false);
        context.ipFamily = c.family;
        for (const auto& result : c.results)
            context.results->push_back(result);
        EXPECT_EQ(shownBy(context), c.shown) << c.name;
    }
}

// The history and the report show a stored number by the same table (display_values_test).
TEST(MeasurementContext, ShowsEachLatencyValueAsTheSharedTableSays) {
    for (const test::WholeNumberCase& c : test::wholeNumberCases()) {
        MeasurementContext context(false);
        context.results->push_back(train(IpFamily::ipv4, Status::ok, c.value, c.value, c.value));
        EXPECT_EQ(context.latencyMetric().displayValue(), c.whole + " ms") << c.value;
        EXPECT_EQ(context.jitterMetric().displayValue(), c.whole + " ms") << c.value;
        EXPECT_EQ(context.packetLossMetric().displayValue(), c.whole + " %") << c.value;
    }
}

TEST(MeasurementContext, StartsEmptyAndSharesItsResultsAndPeers) {
    MeasurementContext context(true);
    EXPECT_EQ(&context.connectionTypeService, &NetworkConnectionTypeService::instance());
    EXPECT_TRUE(context.peerManuallySelected);
    EXPECT_EQ(context.ipFamily, IpFamily::ipv4);
    EXPECT_TRUE(context.results->empty());
    EXPECT_EQ(context.displayedLatencyResult(), nullptr);

    // The report holds the very list: results appended later are in it too.
    LmapReport report("date", "agent", context.results);
    context.results->push_back(train(IpFamily::ipv4, Status::ok, 3));
    // The report was built while the list was empty, so a size of 1 shows that it shares the list
    // instead of holding a copy.
    EXPECT_EQ(report.result->size(), 1u);
    EXPECT_EQ(context.displayedLatencyResult(), context.results->front());

    // Wi-Fi is added again after Ethernet: a repeat is dropped even when it is not adjacent, and
    // the order of first appearance is kept.
    for (ConnectionType type : {ConnectionType::wifi, ConnectionType::ethernet,
                                ConnectionType::wifi, ConnectionType::mobile4g})
        context.connectionTypes.add(type);
    EXPECT_EQ(
        context.connectionTypes.values(),
        (std::vector{ConnectionType::wifi, ConnectionType::ethernet, ConnectionType::mobile4g}));
}

}  // namespace
}  // namespace tavri

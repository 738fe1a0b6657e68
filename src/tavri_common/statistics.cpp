/*
 * Turns raw measurement samples into the figures that are reported and shown: round-trip times and
 * jitter from packet timestamps, medians and a percentile, bandwidth texts, and one summary of
 * many Wi-Fi samples. The functions are pure: they work on copies and keep no state between calls.
 * Jitter builds on the round-trip time, and the Wi-Fi summary on the percentile. Sorting goes
 * through totalLess(), which puts NaN last.
 */
#include "tavri_common/statistics.h"

#include "tavri_common/number.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace tavri {
namespace {

// The time a packet train covers; divided by the interval it gives the number of packets.
constexpr double kTrainLengthMs = 22500.0;

// An unknown unit counts as plain bits per second, factor 1.
double unitFactor(BandwidthUnit unit) {
    switch (unit) {
        case BandwidthUnit::kbps:
            return 1e3;
        case BandwidthUnit::mbps:
            return 1e6;
        case BandwidthUnit::gbps:
            return 1e9;
        case BandwidthUnit::tbps:
            return 1e12;
        case BandwidthUnit::bps:
        case BandwidthUnit::unknown:
            break;
    }
    return 1.0;
}

// A strict weak order, so that a NaN among the values (a zero-length interval, say) cannot break
// the sort: every NaN ends up after every number, whatever its sign bit (0/0 computed at run time
// gives a NaN with the sign bit set, which IEEE's total order would put first).
bool totalLess(double a, double b) {
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a < b;
}

// Integer text of a value rounded half away from zero.
std::string integerTextOf(double value) {
    return number::fixedText(value, 0);
}

}  // namespace

// Subtracts the peer's holding time from the sender's total. Sent at 100, received by the peer at
// 40, answered at 45 and back at 130 gives (130 - 100) - (45 - 40) = 25. Each difference stays
// within one side's clock, so the two clocks need not agree. A missing timestamp gives 0, which a
// caller cannot tell from a measured 0.
double calculateRtt(const TestPacket& packet) {
    if (!packet.senderReceiveElapsedTimeMs || !packet.senderElapsedTimeMs ||
        !packet.peerElapsedTimeMs || !packet.peerReceiveElapsedTimeMs)
        return 0.0;
    const double rtt = (*packet.senderReceiveElapsedTimeMs - *packet.senderElapsedTimeMs) -
                       (*packet.peerElapsedTimeMs - *packet.peerReceiveElapsedTimeMs);
    if (!std::isfinite(rtt))
        return 0.0;
    return number::roundSignificant(rtt, 2);
}

// Round-trip times of 20, 25 and 22 give 5 and 3, one value fewer than packets. A packet without
// its timestamps enters as 0 and so shows as a jump on both sides.
std::vector<double> calculateJitter(const std::vector<TestPacket>& packets) {
    std::vector<double> jitters;
    if (packets.size() < 2)
        return jitters;
    jitters.reserve(packets.size() - 1);
    double previous = calculateRtt(packets.front());
    for (size_t i = 1; i < packets.size(); ++i) {
        const double current = calculateRtt(packets[i]);
        jitters.push_back(number::roundSignificant(std::fabs(previous - current), 8));
        previous = current;
    }
    return jitters;
}

std::optional<double> calculateMedian(const std::vector<double>& values) {
    if (values.empty())
        return std::nullopt;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end(), totalLess);
    const size_t n = sorted.size();
    if (n % 2 == 1)
        return sorted[n / 2];
    // An even count has two middle values: 1, 2, 4, 10 gives (2 + 4) / 2 = 3.
    return (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}

std::optional<double> calculatePercentil(const std::vector<double>& values) {
    if (values.empty())
        return std::nullopt;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end(), totalLess);
    // The 90th percentile's place among the sorted values, mostly between two of them. For 10, 20,
    // 30, 40, 50 it is 4 * 0.9 = 3.6, so the result lies 0.6 of the way from 40 to 50, at 46.
    const double x = static_cast<double>(sorted.size() - 1) * 0.9;
    const auto a = static_cast<size_t>(std::floor(x));
    const auto b = static_cast<size_t>(std::ceil(x));
    if (a == b)
        return sorted[a];
    return sorted[a] + (x - static_cast<double>(a)) * (sorted[b] - sorted[a]);
}

std::optional<double> calculateBasicWeightedMedian(const std::vector<WeightedValue>& values) {
    if (values.empty())
        return std::nullopt;
    std::vector<WeightedValue> sorted = values;
    std::sort(sorted.begin(), sorted.end(), [](const WeightedValue& a, const WeightedValue& b) {
        return totalLess(a.value, b.value);
    });
    if (sorted.size() == 1)
        return sorted.front().value;
    const double total =
        std::accumulate(sorted.begin(), sorted.end(), 0.0,
                        [](double sum, const WeightedValue& v) { return sum + v.weight; });
    // The loop below stops at the value whose weight brings the running sum to this half. Values
    // 10, 20, 30 with weights 2, 3, 5 have a half of 5, reached exactly at 20.
    const double half = std::trunc(total / 2.0);
    size_t i = 0;
    double cumulative = 0.0;
    // The bound only matters for negative weights, which durations never are.
    while (i + 1 < sorted.size() && cumulative + sorted[i].weight < half) {
        cumulative += sorted[i].weight;
        ++i;
    }
    if (cumulative + sorted[i].weight != half || i + 1 >= sorted.size())
        return sorted[i].value;
    // The half was reached exactly. With an even total the middle falls between two values:
    // weights 2, 3, 5 give (20 + 30) / 2 = 25. With an odd one, such as 2, 3, 6, the half was cut
    // from 5.5 to 5 and the middle lies in the next value, 30.
    if (std::fmod(total, 2.0) == 0.0)
        return (sorted[i].value + sorted[i + 1].value) / 2.0;
    return sorted[i + 1].value;
}

// An interval of 20 ms gives 1125 packets. One longer than the train still gives a single packet,
// and zero or less gives none, which also avoids the division by zero.
int64_t calculateNumPacketsToSend(int64_t packetIntervalMs) {
    if (packetIntervalMs <= 0)
        return 0;
    if (static_cast<double>(packetIntervalMs) > kTrainLengthMs)
        return 1;
    return static_cast<int64_t>(
        number::roundDecimals(kTrainLengthMs / static_cast<double>(packetIntervalMs), 0));
}

double convertBandwidthTo(double value, BandwidthUnit from, BandwidthUnit to) {
    return value * unitFactor(from) / unitFactor(to);
}

MetricValue formatBandwidth(std::optional<double> bitsPerSecond,
                            std::optional<BandwidthUnit> finalUnit) {
    if (!bitsPerSecond || !std::isfinite(*bitsPerSecond))
        return MetricValue{"—", ""};
    // The automatic units in order; bps itself is never chosen, a small value keeps no unit.
    static constexpr std::array kAutomaticUnits = {BandwidthUnit::unknown, BandwidthUnit::kbps,
                                                   BandwidthUnit::mbps, BandwidthUnit::gbps,
                                                   BandwidthUnit::tbps};
    // The sign is dropped here, so a negative bandwidth is shown as its size.
    double v = std::fabs(*bitsPerSecond);
    size_t i = 0;
    // Beyond the largest unit the value simply grows in Tbps.
    while (v > 1000.0 && i + 1 < kAutomaticUnits.size()) {
        v /= 1000.0;
        ++i;
    }
    BandwidthUnit unit = kAutomaticUnits[i];
    std::string text = integerTextOf(v);
    // The given unit replaces the automatic one: 500000 bps is first 500 kbps, then 0.5 in Mbps,
    // shown as "0.500", since whole digits would lose a value below 1.
    if (finalUnit) {
        v = convertBandwidthTo(v, unit, *finalUnit);
        text = v >= 1.0 ? integerTextOf(v) : number::fixedText(v, 3);
        unit = *finalUnit;
    }
    // Replaces either text made above, so Gbps and Tbps have two decimals with or without a given
    // unit.
    if (unit == BandwidthUnit::gbps || unit == BandwidthUnit::tbps)
        text = number::fixedText(v, 2);
    return MetricValue{text, std::string(label(unit))};
}

// A missing or non-finite value becomes MetricValue::zero, unlike in formatBandwidth(), which
// shows a dash.
MetricValue formatWholeNumber(std::optional<double> value, std::string unit) {
    if (!value || !std::isfinite(*value))
        return MetricValue::zero(std::move(unit));
    return MetricValue{integerTextOf(*value), std::move(unit)};
}

std::optional<DeviceInfoEnvironmentAttributes> parseEnvironmentWiFiAttributes(
    const std::optional<std::vector<DeviceInfoEnvironmentAttributes>>& samples) {
    if (!samples || samples->empty())
        return std::nullopt;
    using Sample = DeviceInfoEnvironmentAttributes;
    const auto& list = *samples;
    // Takes a pointer to a member, so one lambda serves every attribute that needs no filter. The
    // SSID has its own call, which passes an empty name on as nullopt.
    auto most = [&](auto field) {
        return mostFrequentAttribute(list, [field](const Sample& s) { return s.*field; });
    };
    Sample summary;
    summary.wifiSsid = mostFrequentAttribute(
        list, [](const Sample& s) { return s.ssidIsEmpty() ? std::nullopt : s.wifiSsid; });
    summary.wifiStandard = most(&Sample::wifiStandard);
    summary.wifiChannelNumber = most(&Sample::wifiChannelNumber);
    summary.wifiChannelWidth = most(&Sample::wifiChannelWidth);
    summary.wifiChannelBand = most(&Sample::wifiChannelBand);
    summary.wifiMcsIndex = most(&Sample::wifiMcsIndex);
    summary.wifiNss = most(&Sample::wifiNss);
    summary.wifiSecurityProtocol = most(&Sample::wifiSecurityProtocol);

    std::vector<double> rssi;
    std::vector<double> noise;
    for (const Sample& s : list) {
        if (s.wifiRssiIsNotEmpty())
            rssi.push_back(*s.wifiRssi);
        if (s.wifiNoiseIsNotEmpty())
            noise.push_back(*s.wifiNoise);
    }
    // Signal takes the 90th percentile, near the strong end: -70, -60, -50 gives -52. Noise takes
    // the plain mean, guarded because no samples would mean 0 / 0.
    summary.wifiRssi = calculatePercentil(rssi);
    if (!noise.empty())
        summary.wifiNoise =
            std::accumulate(noise.begin(), noise.end(), 0.0) / static_cast<double>(noise.size());
    return summary;
}

}  // namespace tavri

#include "tavri_common/statistics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tavri {
namespace {

// What 0/0 gives at run time on common hardware: a NaN with the sign bit set.
const double kNegativeNan = std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0);

// The bit patterns of values, so that "unchanged" holds for NaN too.
std::vector<uint64_t> bits(const std::vector<double>& values) {
    std::vector<uint64_t> out;
    for (double v : values)
        out.push_back(std::bit_cast<uint64_t>(v));
    return out;
}

std::vector<uint64_t> bits(const std::vector<WeightedValue>& values) {
    std::vector<uint64_t> out;
    for (const auto& v : values) {
        out.push_back(std::bit_cast<uint64_t>(v.value));
        out.push_back(std::bit_cast<uint64_t>(v.weight));
    }
    return out;
}

// A packet sent at `sent`, held by the reflector from `peerIn` to `peerOut`, back at `back`.
TestPacket packet(double sent, double peerIn, double peerOut, double back) {
    TestPacket p;
    p.senderElapsedTimeMs = sent;
    p.peerReceiveElapsedTimeMs = peerIn;
    p.peerElapsedTimeMs = peerOut;
    p.senderReceiveElapsedTimeMs = back;
    p.roundTripTimeMs = 999.0;  // never used: the RTT comes from the four times
    return p;
}

// A packet whose RTT is `rtt` ms (the reflector holds it 1 ms).
TestPacket packetWithRtt(double rtt) {
    return packet(1000.0, 1005.0, 1006.0, 1001.0 + rtt);
}

TEST(Rtt, SenderTimeMinusReflectorHoldRoundedToTwoDigits) {
    struct Case {
        TestPacket packet;
        double rtt;
    };
    TestPacket missingPeerTime = packet(0, 10, 15, 16);
    missingPeerTime.peerElapsedTimeMs.reset();
    const Case cases[] = {
        {packet(0, 10, 15, 16), 11.0},
        {packet(1.7e12, 1.7e12 + 4, 1.7e12 + 4.5, 1.7e12 + 23.956), 23.0},  // 23.456 -> 23
        {packet(0, 0, 0, 0.012345), 0.012},
        {packet(0, 0, 0, 1234.5), 1200.0},
        {packet(0, 0, 0, 0.125), 0.13},  // half away from zero on the decimal value
        {missingPeerTime, 0.0},
        {TestPacket{}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(calculateRtt(c.packet), c.rtt) << c.packet.toJson().dump();
}

TEST(Jitter, AbsoluteDifferencesOfConsecutiveRttsInListOrder) {
    EXPECT_TRUE(calculateJitter({}).empty());
    EXPECT_TRUE(calculateJitter({packetWithRtt(10)}).empty());
    EXPECT_EQ(calculateJitter({packetWithRtt(10), packetWithRtt(12), packetWithRtt(9)}),
              (std::vector<double>{2.0, 3.0}));
    // A packet without times counts with RTT 0; equal RTTs give an exact 0.
    EXPECT_EQ(
        calculateJitter({packetWithRtt(10), TestPacket{}, packetWithRtt(7), packetWithRtt(7)}),
        (std::vector<double>{10.0, 7.0, 0.0}));
    // 8 significant digits remove the noise of the subtraction.
    EXPECT_EQ(calculateJitter({packetWithRtt(0.3), packetWithRtt(0.1)}),
              (std::vector<double>{0.2}));
}

TEST(Median, OddEvenAndEmptyWithoutTouchingTheInput) {
    struct Case {
        std::vector<double> values;
        std::optional<double> median;
        std::optional<double> percentile;
    };
    std::vector<double> oneToTen;
    for (int i = 10; i >= 1; --i)
        oneToTen.push_back(i);
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{7.5}, 7.5, 7.5},
        {{3, 1, 2}, 2.0, 2.8},
        {{4, 1, 3, 2}, 2.5, 3.7},
        {oneToTen, 5.5, 9.1},
        {std::vector<double>(11, 0.0), 0.0, 0.0},
        {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
         50.0,
         90.0},  // x = 9 exactly: no interpolation
        {{std::nan(""), 2, 1},
         2.0,
         2.0 + 0.8 * std::nan("")},  // a NaN sorts last instead of breaking the sort
        {{kNegativeNan, 2, 1}, 2.0, 2.0 + 0.8 * std::nan("")},  // so does one with the sign bit set
    };
    for (const auto& c : cases) {
        const auto before = bits(c.values);
        const auto median = calculateMedian(c.values);
        const auto percentile = calculatePercentil(c.values);
        EXPECT_EQ(bits(c.values), before);
        ASSERT_EQ(median.has_value(), c.median.has_value());
        ASSERT_EQ(percentile.has_value(), c.percentile.has_value());
        if (median) {
            EXPECT_DOUBLE_EQ(*median, *c.median);
        }
        if (percentile && std::isnan(*c.percentile)) {
            EXPECT_TRUE(std::isnan(*percentile));
        } else if (percentile) {
            EXPECT_NEAR(*percentile, *c.percentile, 1e-12);
        }
    }
}

TEST(WeightedMedian, CumulativeWeightReachingHalf) {
    struct Case {
        std::vector<WeightedValue> values;
        std::optional<double> median;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{{5, 1}}, 5.0},
        {{{4, 1}, {2, 1}, {3, 1}, {1, 1}}, 2.5},  // exactly half at 2, even total: mean of 2 and 3
        {{{3, 1}, {1, 1}, {2, 1}}, 2.0},          // half 1 reached at 1, odd total: the next value
        {{{10, 500}, {20, 250}, {30, 250}}, 15.0},
        {{{10, 100}, {20, 500}, {30, 100}}, 20.0},  // the heavy middle wins
        {{{1e9, 501}, {2e8, 499}}, 1e9},            // half 500 passed inside the first of 1e9
        {{{10, 0}, {20, 0}}, 15.0},                 // no weight at all: the mean of the first two
        {{{10, 0.5}, {20, 0.5}}, 10.0},
        {{{std::nan(""), 1}, {20, 5}, {10, 1}}, 20.0},
        {{{10, 1}, {kNegativeNan, 1}, {20, 1}},
         20.0},  // half reached at 10, odd total: the next number
    };
    for (const auto& c : cases) {
        const auto before = bits(c.values);
        const auto median = calculateBasicWeightedMedian(c.values);
        EXPECT_EQ(bits(c.values), before);
        ASSERT_EQ(median.has_value(), c.median.has_value());
        if (median) {
            EXPECT_DOUBLE_EQ(*median, *c.median);
        }
    }
}

TEST(MostFrequentAttribute, HighestCountFirstSeenAndAbsentCounted) {
    // Every item is present; the selector gives none for some.
    struct Item {
        std::optional<std::string> text;
    };
    auto text = [](const Item& item) { return item.text; };
    struct Case {
        std::vector<Item> items;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {{{"A"}, {"B"}, {"B"}, {"A"}}, "A"},
        {{{"A"}, {"B"}, {"B"}}, "B"},
        {{{std::nullopt}, {std::nullopt}, {"A"}}, std::nullopt},
        {{{std::nullopt}, {"A"}, {"A"}}, "A"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mostFrequentAttribute(c.items, text), c.result);
    // Items held by pointer; a null pointer is an absent item.
    const Item a{"A"};
    const Item b{"B"};
    const std::vector<const Item*> pointers{&a, nullptr, nullptr, &b, &b};
    EXPECT_EQ(mostFrequentAttribute(pointers, text), "B");

    // Absent items are dropped before counting; a list that is itself absent gives none.
    std::vector<std::optional<DeviceInfoEnvironmentAttributes>> samples(3);
    samples[1].emplace().wifiChannelNumber = 36;
    auto channel = [](const DeviceInfoEnvironmentAttributes& s) { return s.wifiChannelNumber; };
    EXPECT_EQ(mostFrequentAttribute(samples, channel), 36);
    const std::optional<std::vector<DeviceInfoEnvironmentAttributes>> none;
    EXPECT_EQ(mostFrequentAttribute(none, channel), std::nullopt);
    // A selector giving plain values still gives an optional result.
    const std::vector<int> numbers{3, 4, 4};
    EXPECT_EQ(mostFrequentAttribute(numbers, [](int n) { return n * 10; }), 40);
}

TEST(PacketsToSend, TrainOf22500Ms) {
    const std::pair<int64_t, int64_t> cases[] = {
        {30, 750},  {7, 3214},  {0, 0},     {22500, 1},
        {22501, 1}, {45000, 1}, {1, 22500}, {16, 1406},  // 1406.25
        {40, 563},                                       // 562.5 rounds away from zero
    };
    for (auto [interval, count] : cases)
        EXPECT_EQ(calculateNumPacketsToSend(interval), count) << interval;
    EXPECT_EQ(calculateNumPacketsToSend(), 750);
}

TEST(Bandwidth, ConvertsBetweenUnits) {
    EXPECT_DOUBLE_EQ(convertBandwidthTo(12.5, BandwidthUnit::mbps, BandwidthUnit::kbps), 12500.0);
    EXPECT_DOUBLE_EQ(convertBandwidthTo(2500, BandwidthUnit::bps, BandwidthUnit::gbps), 2.5e-6);
    EXPECT_DOUBLE_EQ(convertBandwidthTo(3, BandwidthUnit::tbps, BandwidthUnit::unknown), 3e12);
    EXPECT_DOUBLE_EQ(convertBandwidthTo(7, BandwidthUnit::unknown, BandwidthUnit::bps), 7.0);
}

TEST(Bandwidth, FormatsForDisplay) {
    struct Case {
        std::optional<double> bps;
        std::optional<BandwidthUnit> unit;
        std::string value;
        std::string label;
    };
    const Case cases[] = {
        {950, std::nullopt, "950", ""},
        {1000, std::nullopt, "1000", ""},
        {1000.5, std::nullopt, "1", "kbps"},
        {12345678, std::nullopt, "12", "Mbps"},
        {999999999, std::nullopt, "1000", "Mbps"},  // unit chosen before rounding
        {2500000000, std::nullopt, "2.50", "Gbps"},
        {12345678, BandwidthUnit::gbps, "0.01", "Gbps"},
        {12345678, BandwidthUnit::kbps, "12346", "kbps"},
        {250000, BandwidthUnit::mbps, "0.250", "Mbps"},
        {-12345678, std::nullopt, "12", "Mbps"},
        {-0.0, std::nullopt, "0", ""},
        {12500000, std::nullopt, "13", "Mbps"},   // 12.5 away from zero
        {3e15, std::nullopt, "3000.00", "Tbps"},  // past the largest unit it stays in Tbps
        {std::nullopt, std::nullopt, "—", ""},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt, "—", ""},
    };
    for (const auto& c : cases) {
        const MetricValue formatted = formatBandwidth(c.bps, c.unit);
        EXPECT_EQ(formatted.value, c.value) << (c.bps ? *c.bps : -1);
        EXPECT_EQ(formatted.unit, c.label) << (c.bps ? *c.bps : -1);
    }
}

TEST(WiFiSummary, MostFrequentAttributesPercentileRssiAndMeanNoise) {
    EXPECT_EQ(parseEnvironmentWiFiAttributes(std::nullopt), std::nullopt);
    EXPECT_EQ(parseEnvironmentWiFiAttributes(std::vector<DeviceInfoEnvironmentAttributes>{}),
              std::nullopt);

    auto sample = [](std::optional<std::string> ssid, std::optional<double> rssi,
                     std::optional<double> noise, std::optional<int64_t> channel) {
        DeviceInfoEnvironmentAttributes s;
        s.sequence = 1;
        s.cpuLoad = std::vector<std::string>{"3%"};
        s.wifiSsid = std::move(ssid);
        s.wifiBssid = "aa:bb";
        s.wifiRssi = rssi;
        s.wifiNoise = noise;
        s.wifiChannelNumber = channel;
        s.wifiStandard = "802.11ac";
        return s;
    };
    const std::vector<DeviceInfoEnvironmentAttributes> samples{
        sample("<unknown ssid>", -50, 0, 36),  // SSID counts as absent, noise 0 as no reading
        sample("casa", -60, -90, 36),
        sample("", 0, -95, 149),  // RSSI 0 as no reading
        sample("<unknown ssid>", -40, std::nullopt, 149),
        sample("casa", -70, std::nullopt, 149),
    };
    const auto summary = parseEnvironmentWiFiAttributes(samples);
    ASSERT_TRUE(summary);
    // Absent SSIDs (3) outnumber "casa" (2), so the summary has none.
    EXPECT_EQ(summary->wifiSsid, std::nullopt);
    EXPECT_EQ(summary->wifiChannelNumber, 149);
    EXPECT_EQ(summary->wifiStandard, "802.11ac");
    ASSERT_TRUE(summary->wifiRssi);
    EXPECT_NEAR(*summary->wifiRssi, -43.0, 1e-12);  // 90th percentile of -70, -60, -50, -40
    EXPECT_EQ(summary->wifiNoise, -92.5);
    // Only the Wi-Fi summary fields are set.
    EXPECT_EQ(summary->sequence, std::nullopt);
    EXPECT_EQ(summary->wifiBssid, std::nullopt);
    EXPECT_EQ(summary->cpuLoad, std::nullopt);

    const auto named = parseEnvironmentWiFiAttributes(std::vector<DeviceInfoEnvironmentAttributes>{
        sample("casa", 0, 0, std::nullopt), sample("x", 0, 0, 1)});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->wifiSsid, "casa");
    EXPECT_EQ(named->wifiRssi, std::nullopt);
    EXPECT_EQ(named->wifiNoise, std::nullopt);
    EXPECT_EQ(named->wifiChannelNumber, std::nullopt);  // absent seen first, counts equal
}

}  // namespace
}  // namespace tavri

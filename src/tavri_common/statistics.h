// tavri_common/statistics: round-trip time and jitter of packet-train samples, medians,
// percentiles, the weighted median of bandwidth samples, the most frequent attribute of a
// list, the packet count of a timed train, bit-rate conversion and display, the display of
// times and percentages, and the summary of a measurement's Wi-Fi samples.
//
// Pure functions without state. Every function that sorts works on a copy; every rounding
// goes through the number module (halves away from zero, never locale-dependent).
#pragma once

#include "tavri_common/context_records.h"
#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavri {

// Time on the sender's side minus the time the reflector held the packet, rounded to two
// significant digits; 0 when a time is missing. The packet's own roundTripTimeMs is not used.
double calculateRtt(const TestPacket& packet);

// |rtt(i-1) - rtt(i)| for consecutive packets in list order, rounded to eight significant
// digits; one fewer entry than packets.
std::vector<double> calculateJitter(const std::vector<TestPacket>& packets);

std::optional<double> calculateMedian(const std::vector<double>& values);

// The 90th percentile with linear interpolation between the closest ranks.
std::optional<double> calculatePercentil(const std::vector<double>& values);

// Median of values weighted by (non-negative) weights, such as bit rates by interval length.
std::optional<double> calculateBasicWeightedMedian(const std::vector<WeightedValue>& values);

namespace statistics_detail {
template <typename T>
const T* presentItem(const T& item) {
    return &item;
}
template <typename T>
const T* presentItem(const std::optional<T>& item) {
    return item ? &*item : nullptr;
}
template <typename T>
const T* presentItem(const T* item) {
    return item;
}

template <typename T>
struct AsOptional {
    using type = std::optional<T>;
};
template <typename T>
struct AsOptional<std::optional<T>> {
    using type = std::optional<T>;
};

template <typename Items, typename Selector>
using SelectedKey =
    std::optional<typename AsOptional<std::decay_t<decltype(std::declval<Selector&>()(
        *presentItem(*std::begin(std::declval<const Items&>()))))>>::type::value_type>;
}  // namespace statistics_detail

// The value that `selector` gives most often over the present items; among equal counts the
// one seen first. An absent value is counted like any other, so the result may be absent
// when most items have none. Items may be values, optionals or pointers; the selector may
// give a value or an optional.
template <typename Items, typename Selector>
statistics_detail::SelectedKey<Items, Selector> mostFrequentAttribute(const Items& items,
                                                                      Selector selector) {
    using Key = statistics_detail::SelectedKey<Items, Selector>;
    // Few distinct keys and no hashing needed: values may be any comparable type.
    std::vector<std::pair<Key, int64_t>> counts;
    for (const auto& entry : items) {
        const auto* item = statistics_detail::presentItem(entry);
        if (!item)
            continue;
        Key key = selector(*item);
        auto found = counts.begin();
        while (found != counts.end() && !(found->first == key))
            ++found;
        if (found == counts.end()) {
            counts.emplace_back(std::move(key), 1);
        } else {
            ++found->second;
        }
    }
    Key result;
    int64_t best = 0;
    for (const auto& [key, count] : counts) {
        if (count > best) {
            best = count;
            result = key;
        }
    }
    return result;
}

template <typename Items, typename Selector>
statistics_detail::SelectedKey<Items, Selector> mostFrequentAttribute(
    const std::optional<Items>& items, Selector selector) {
    if (!items)
        return std::nullopt;
    return mostFrequentAttribute(*items, std::move(selector));
}

// Packets sent at that interval in 22,500 ms: 750 at the default 30 ms.
int64_t calculateNumPacketsToSend(int64_t packetIntervalMs = 30);

double convertBandwidthTo(double value, BandwidthUnit from, BandwidthUnit to);

// Display form of a bit rate: the largest unit that keeps the value above 1,000, or
// `finalUnit` when one is given; "—" with no unit when there is no value.
MetricValue formatBandwidth(std::optional<double> bitsPerSecond,
                            std::optional<BandwidthUnit> finalUnit = std::nullopt);

// Display form of a time in ms or a percentage, the one for a live result and a stored one
// alike: the whole number, halves away from zero, in full whatever its size; "-" with the
// unit when there is no value or it is not finite.
MetricValue formatWholeNumber(std::optional<double> value, std::string unit);

// One summary of a measurement's periodic samples: the most frequent Wi-Fi attributes, the
// 90th percentile of the RSSI readings and the mean noise; none for no samples.
std::optional<DeviceInfoEnvironmentAttributes> parseEnvironmentWiFiAttributes(
    const std::optional<std::vector<DeviceInfoEnvironmentAttributes>>& samples);

}  // namespace tavri

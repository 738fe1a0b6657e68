/*
 * Turns the raw lists of a stored measurement into one optional series per metric. For each metric
 * pick chooses a list by address family, toSeries copies it and tags the samples with a direction,
 * and sampleValue makes each element a double. An absent list stays absent all the way, so it can
 * be told from a stored but empty one.
 */
#include "common_ui/widgets/time_series_measurement.h"

#include <variant>

namespace tavri {
namespace {

double sampleValue(const std::optional<double>& element) {
    return element.value_or(0);
}

double sampleValue(const std::optional<RawNumber>& element) {
    if (!element)
        return 0;
    return std::visit([](auto number) { return static_cast<double>(number); }, *element);
}

template <typename List>
std::optional<TimeSeries> toSeries(const std::optional<List>& list, Direction direction) {
    if (!list)
        return std::nullopt;
    TimeSeries series;
    series.reserve(list->size());
    for (const auto& element : *list)
        series.push_back({sampleValue(element), direction});
    return series;
}

// The family's list; with no family the IPv6 list when it was stored, else the IPv4 one.
template <typename List>
const std::optional<List>& pick(const std::optional<List>& v4, const std::optional<List>& v6,
                                std::optional<IpFamily> family) {
    if (family == IpFamily::ipv4)
        return v4;
    if (family == IpFamily::ipv6)
        return v6;
    // What counts is whether the IPv6 list was stored: an empty one still wins over a filled IPv4
    // list.
    return v6 ? v6 : v4;
}

}  // namespace

// The pointer leads into entries_, so it must not outlive this object. With duplicate keys the
// first entry wins.
const std::optional<TimeSeries>* MetricTimeSeries::find(Metrics metric) const {
    for (const auto& [key, series] : entries_) {
        if (key == metric)
            return &series;
    }
    return nullptr;
}

MetricTimeSeries convertTavriMeasurementRawValuesToMetric(
    const TavriMeasurementRawValues* rawValues, std::optional<IpFamily> family) {
    // Static because pick hands out references into it.
    static const TavriMeasurementRawValues kNone;
    const TavriMeasurementRawValues& r = rawValues != nullptr ? *rawValues : kNone;
    return MetricTimeSeries({
        {Metrics::download,
         toSeries(pick(r.downloadRawValues, r.downloadV6RawValues, family), Direction::download)},
        {Metrics::upload,
         toSeries(pick(r.uploadRawValues, r.uploadV6RawValues, family), Direction::upload)},
        {Metrics::rtt,
         toSeries(pick(r.latencyRawValues, r.latencyV6RawValues, family), Direction::packetTrain)},
        {Metrics::jitter,
         toSeries(pick(r.jitterRawValues, r.jitterV6RawValues, family), Direction::packetTrain)},
    });
}

}  // namespace tavri

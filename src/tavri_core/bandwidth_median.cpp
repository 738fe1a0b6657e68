/*
 * Reduces a run's TCP bandwidth samples to one displayable figure per direction.
 * getFormattedWeightedMedian picks the result and the direction's samples,
 * computeWeightedMedianValues drops those that cannot count, and toWeightedValues pairs rate with
 * weight for the shared median routine. Nothing is kept between calls, and a missing figure
 * travels as an empty optional until formatBandwidth turns it into text.
 */
#include "tavri_core/bandwidth_median.h"

#include "tavri_common/number.h"
#include "tavri_common/statistics.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {

std::vector<WeightedValue> DesktopTcpProcessor::toWeightedValues(
    const std::vector<DesktopTcpBandwidthMeasure>& samples) {
    std::vector<WeightedValue> values;
    values.reserve(samples.size());
    for (const auto& sample : samples) {
        const double intervalMs = static_cast<double>(sample.intervalMs);
        // The interval is already a double, so neither division truncates: 50,000,000 bits in 500
        // ms is 50,000,000 / 0.5 = 100,000,000 bit/s with weight 500.
        values.push_back(
            WeightedValue{static_cast<double>(sample.bits) / (intervalMs / 1000.0), intervalMs});
    }
    return values;
}

std::optional<double> DesktopTcpProcessor::computeWeightedMedianValues(
    const std::vector<std::optional<DesktopTcpBandwidthMeasure>>& samples) {
    // A sample of no duration has no rate and no weight: it cannot move the median.
    std::vector<DesktopTcpBandwidthMeasure> counted;
    for (const auto& sample : samples) {
        if (sample && sample->intervalMs > 0)
            counted.push_back(*sample);
    }
    const auto median = calculateBasicWeightedMedian(toWeightedValues(counted));
    if (!median)
        return std::nullopt;
    return number::roundDecimals(*median, 0);
}

MetricValue TavriMetricProcessor::getFormattedWeightedMedian(const LmapResultList& results,
                                                             Direction direction) {
    for (const auto& result : results) {
        const auto* bandwidth = dynamic_cast<const DesktopTcpBandwidthMeasureResult*>(result.get());
        if (!bandwidth)
            continue;
        // The first bandwidth result decides alone: when it failed, its partial samples are
        // ignored and later results are not tried.
        if (bandwidth->status == Status::error)
            return formatBandwidth(std::nullopt);
        std::vector<std::optional<DesktopTcpBandwidthMeasure>> samples;
        for (const auto& sample : bandwidth->values) {
            if (sample && sample->direction == direction)
                samples.push_back(sample);
        }
        return formatBandwidth(DesktopTcpProcessor::computeWeightedMedianValues(samples));
    }
    return formatBandwidth(std::nullopt);
}

}  // namespace tavri

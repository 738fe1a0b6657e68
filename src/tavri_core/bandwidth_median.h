// tavri_core/bandwidth_median: the download and upload values the program shows and stores:
// the median of the TCP bandwidth samples weighted by each sample's duration.
#pragma once

#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"
#include "tavri_lmap_report/lmap_report.h"

#include <optional>
#include <vector>

namespace tavri {

// Stateless; one constant instance serves every caller.
class DesktopTcpProcessor {
  public:
    // One value per sample, in order: the rate in bits per second, weighted by the interval in
    // ms. A sample of no duration gives a rate that is not finite (the raw series write null).
    static std::vector<WeightedValue> toWeightedValues(
        const std::vector<DesktopTcpBandwidthMeasure>& samples);

    // The weighted median of the present samples of positive duration, rounded to a whole
    // number of bits per second (halves away from zero); none when no sample counts.
    static std::optional<double> computeWeightedMedianValues(
        const std::vector<std::optional<DesktopTcpBandwidthMeasure>>& samples);
};

class TavriMetricProcessor {
  public:
    // The weighted median of one direction's samples of the first TCP bandwidth result,
    // formatted for display; "—" without a unit when there is no such result or sample, or
    // when that result ended in error.
    static MetricValue getFormattedWeightedMedian(const LmapResultList& results,
                                                  Direction direction);
};

}  // namespace tavri

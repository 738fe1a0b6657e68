// common_ui/widgets/time_series_measurement: the per-sample series of a stored measurement as the
// detail screen charts them.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "tavri_common/enums.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/text/metrics.h"

namespace tavri {

// One sample of a metric. It has no equality of its own: an entry of a series is one object,
// and two samples are the same only when they are the same object.
struct TimeSeriesMeasurement {
    double value = 0;
    Direction direction = Direction::download;

    static TimeSeriesMeasurement zero(Direction direction) { return {0, direction}; }
};

using TimeSeries = std::vector<TimeSeriesMeasurement>;

// The series of each charted metric, in the order download, upload, rtt, jitter; a metric
// whose list was not stored has none.
class MetricTimeSeries {
  public:
    using Entry = std::pair<Metrics, std::optional<TimeSeries>>;

    MetricTimeSeries() = default;
    explicit MetricTimeSeries(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    // Null when the metric has no entry; an entry without series holds none.
    const std::optional<TimeSeries>* find(Metrics metric) const;

    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

  private:
    std::vector<Entry> entries_;
};

// The series of the family; with no family each metric takes the IPv6 list, else the IPv4
// one. Null `rawValues` (none stored, or stored series that do not decode) gives four
// entries without series; an absent element of a list counts as 0.
MetricTimeSeries convertTavriMeasurementRawValuesToMetric(
    const TavriMeasurementRawValues* rawValues, std::optional<IpFamily> family);

}  // namespace tavri

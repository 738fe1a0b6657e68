// tavri_design_system/text/display_values: the display values of a stored measurement. The
// report, evaluation, expert and history views never format a stored row themselves: they
// ask these conversions, which pick the family, round or scale each number, attach its
// unit and write a missing number as the placeholder every view shows as "no value".
//
// Every conversion takes the measurement by pointer; null means no measurement, and then
// every number is missing. A stored number that is not finite is missing too.
#pragma once

#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/text/metrics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavri {

// Display values under their keys, in the order the conversion gives them (which is not
// always the keys' enumeration order).
template <typename Key>
class KeyedMetricValues {
  public:
    using Entry = std::pair<Key, MetricValue>;

    KeyedMetricValues() = default;
    explicit KeyedMetricValues(std::vector<Entry> entries) : entries_(std::move(entries)) {}

    // The value under `key`; null when there is none.
    const MetricValue* find(const Key& key) const {
        for (const auto& [k, value] : entries_) {
            if (k == key)
                return &value;
        }
        return nullptr;
    }

    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    bool operator==(const KeyedMetricValues&) const = default;

  private:
    std::vector<Entry> entries_;
};

using MetricValues = KeyedMetricValues<Metrics>;
using SubMetricValues = KeyedMetricValues<SubMetrics>;
using DnsMetricValues = KeyedMetricValues<std::string>;

// The keys of the DNS values.
inline constexpr std::string_view kDnsFirstQuery = "Primeira consulta";
inline constexpr std::string_view kDnsRepeatedQueries = "Consultas repetidas";

// download, upload, rtt, jitter and loss of the family; with no family, metric by metric
// the IPv6 number when there is one, else the IPv4 number.
MetricValues convertTavriMeasurementEntityMetricValue(
    const TavriMeasurementEntity* entity, std::optional<IpFamily> ipFamilySelected = std::nullopt);

// rttUnderDownload, rttUnderUpload, jitterUnderDownload, jitterUnderUpload and
// lossUnderLoad; each is shown only when the direction it was measured under has a value
// in `metricValues` (loss under load needs both).
SubMetricValues convertTavriMeasurementEntitySubMetricValue(const MetricValues& metricValues,
                                                            const TavriMeasurementEntity* entity);

// "Primeira consulta" and "Consultas repetidas" of the family (with none, field by field
// the IPv6 number when there is one).
DnsMetricValues convertTavriMeasurementEntityMetricValueDNS(const TavriMeasurementEntity* entity,
                                                            std::optional<IpFamily> family);

// The DNS values of three whole numbers of milliseconds (the no-cache, the best cached
// and the worst cached query time).
DnsMetricValues dnsValuesToMetricValues(std::optional<int64_t> first, std::optional<int64_t> best,
                                        std::optional<int64_t> worst);

// Whether every value is a placeholder (also for no values at all).
template <typename Key>
bool areAllMetricsEmpty(const KeyedMetricValues<Key>& values) {
    for (const auto& entry : values) {
        if (entry.second.isNotEmpty())
            return false;
    }
    return true;
}

// A measurement that found no working connection: a diagnosed issue other than none, and
// no value at all.
bool isAMeasurementWithoutInternet(const TavriMeasurementEntity* entity);

// IPv6 when the measurement has an IPv6 download value or its speed test ran over IPv6,
// else IPv4: a speed test that failed is shown in the family it failed in.
IpFamily determineFirstIpFamilyToShow(const TavriMeasurementEntity* entity);

// Whether the run tested speed over `family`. A run tests speed over one family only, and the
// row keeps that family's per-second series (empty when no sample came) and no series of the
// other; series that cannot be read tell nothing.
bool speedTestRanIn(const TavriMeasurementEntity* entity, IpFamily family);

// What an empty metric says when its test ran and did not finish.
inline constexpr std::string_view kSpeedTestNotCompleted = "Teste de velocidade não concluído";
inline constexpr std::string_view kNoTestPacketReturned = "Nenhum pacote de teste retornou";

// Why `metric` of `family` has no value: the speed test of the family it ran over, or the
// latency train of a family that had a server, did not finish. None when the metric has a
// value or was not measured by design (speed over the other family, a family without a
// server).
std::optional<std::string_view> emptyMetricReason(const TavriMeasurementEntity* entity,
                                                  IpFamily family, Metrics metric);

// The same for a measurement that may be absent.
inline const TavriMeasurementEntity* entityOrNull(
    const std::optional<TavriMeasurementEntity>& entity) {
    return entity ? &*entity : nullptr;
}

}  // namespace tavri

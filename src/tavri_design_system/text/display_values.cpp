/*
 * Turns a stored measurement row into the texts and units shown for it. A number passes through
 * read, which drops null rows and non-finite values, and pick, which settles the IP family; a
 * formatter then attaches the unit or writes the placeholder. The sub-metric conversion takes the
 * converted main values as its gate, and the later questions about missing values build on these
 * conversions or on the raw speed series. No state is kept between calls.
 */
#include "tavri_design_system/text/display_values.h"

#include "tavri_common/number.h"
#include "tavri_common/statistics.h"

#include <cmath>

namespace tavri {
namespace {

using Field = std::optional<double> TavriMeasurementEntity::*;

// Old files hold anything: a stored infinity or NaN is no measured value.
std::optional<double> finite(std::optional<double> value) {
    if (value && !std::isfinite(*value))
        return std::nullopt;
    return value;
}

// A pointer to member names the field, so one null check and one finiteness check serve every
// numeric column read through here.
std::optional<double> read(const TavriMeasurementEntity* entity, Field field) {
    if (entity == nullptr)
        return std::nullopt;
    return finite(entity->*field);
}

// The family's field; with no family the IPv6 field when it holds a number, else IPv4.
std::optional<double> pick(const TavriMeasurementEntity* entity, std::optional<IpFamily> family,
                           Field v4, Field v6) {
    // An empty family compares unequal to both enumerators and so falls through to the IPv6-first
    // choice below. A named family never borrows the other family's number.
    if (family == IpFamily::ipv4)
        return read(entity, v4);
    if (family == IpFamily::ipv6)
        return read(entity, v6);
    // This tests whether a number is present, not its size: a stored IPv6 value of 0 wins over an
    // IPv4 value of 50. As each metric chooses for itself, one result can mix families.
    if (auto value = read(entity, v6))
        return value;
    return read(entity, v4);
}

// A bit rate of at most 1,000 bit/s keeps the empty unit of the bandwidth formatter; on
// screen, and for rating, it is in bps (an empty unit would read as "no unit").
MetricValue bandwidthValue(std::optional<double> bitsPerSecond) {
    MetricValue value = formatBandwidth(bitsPerSecond);
    // A placeholder is left as the formatter made it; only a real value gets the unit.
    if (value.isNotEmpty() && value.unit.empty())
        value.unit = std::string(label(BandwidthUnit::bps));
    return value;
}

constexpr std::string_view kMilliseconds = "ms";
constexpr std::string_view kPercent = "%";

// A DNS time in whole milliseconds; one beyond the 64-bit range counts as missing.
std::optional<int64_t> wholeMilliseconds(std::optional<double> ms) {
    if (!ms)
        return std::nullopt;
    // Rounding comes before the range check so that the check sees the very number that is cast.
    const double rounded = number::roundDecimals(*ms, 0);
    // 2^63 is exact as a double; every double below it in magnitude fits.
    constexpr double kLimit = 9223372036854775808.0;
    // The upper bound is excluded because 2^63 does not fit in int64_t, while -2^63 does. Casting
    // a double outside the range would be undefined behaviour.
    if (!(rounded >= -kLimit && rounded < kLimit))
        return std::nullopt;
    return static_cast<int64_t>(rounded);
}

// Zero here usually comes from rounding: 0.4 ms becomes 0 and reads "< 1", while 0.6 ms becomes 1
// and reads "1".
std::string dnsText(int64_t ms) {
    return ms == 0 ? std::string("< 1") : number::integerText(ms);
}

}  // namespace

MetricValues convertTavriMeasurementEntityMetricValue(const TavriMeasurementEntity* entity,
                                                      std::optional<IpFamily> ipFamilySelected) {
    using E = TavriMeasurementEntity;
    const auto f = ipFamilySelected;
    return MetricValues({
        {Metrics::download, bandwidthValue(pick(entity, f, &E::downloadBps, &E::downloadV6Bps))},
        {Metrics::upload, bandwidthValue(pick(entity, f, &E::uploadBps, &E::uploadV6Bps))},
        {Metrics::rtt, formatWholeNumber(pick(entity, f, &E::latenciaMs, &E::latenciaV6Ms),
                                         std::string(kMilliseconds))},
        {Metrics::jitter, formatWholeNumber(pick(entity, f, &E::jitterMs, &E::jitterV6Ms),
                                            std::string(kMilliseconds))},
        {Metrics::loss, formatWholeNumber(pick(entity, f, &E::perdaPacotesPercentual,
                                               &E::perdaPacotesV6Percentual),
                                          std::string(kPercent))},
    });
}

SubMetricValues convertTavriMeasurementEntitySubMetricValue(const MetricValues& metricValues,
                                                            const TavriMeasurementEntity* entity) {
    using E = TavriMeasurementEntity;
    // A key missing from the list counts as no value, just like a placeholder.
    auto has = [&](Metrics m) {
        const MetricValue* value = metricValues.find(m);
        return value != nullptr && value->isNotEmpty();
    };
    const bool upload = has(Metrics::upload);
    const bool download = has(Metrics::download);
    auto underLoad = [&](bool measured, Field field, std::string_view unit) {
        // Without a value for the direction, the stored number is not even read, so the row's own
        // figure cannot appear beside an empty main metric.
        return formatWholeNumber(measured ? read(entity, field) : std::nullopt, std::string(unit));
    };
    return SubMetricValues({
        {SubMetrics::rttUnderDownload,
         underLoad(download, &E::latenciaSobDownloadMs, kMilliseconds)},
        {SubMetrics::rttUnderUpload, underLoad(upload, &E::latenciaSobUploadMs, kMilliseconds)},
        {SubMetrics::jitterUnderDownload,
         underLoad(download, &E::jitterSobDownloadMs, kMilliseconds)},
        {SubMetrics::jitterUnderUpload, underLoad(upload, &E::jitterSobUploadMs, kMilliseconds)},
        // The one loss figure of the loaded line spans both directions.
        {SubMetrics::lossUnderLoad,
         underLoad(download && upload, &E::perdaPacotesSobDownloadPercentual, kPercent)},
    });
}

DnsMetricValues convertTavriMeasurementEntityMetricValueDNS(const TavriMeasurementEntity* entity,
                                                            std::optional<IpFamily> family) {
    using E = TavriMeasurementEntity;
    return dnsValuesToMetricValues(
        wholeMilliseconds(
            pick(entity, family, &E::dnsQueryTimeNoCacheIp4, &E::dnsQueryTimeNoCacheIp6)),
        wholeMilliseconds(
            pick(entity, family, &E::dnsQueryTimeBestCaseIp4, &E::dnsQueryTimeBestCaseIp6)),
        wholeMilliseconds(
            pick(entity, family, &E::dnsQueryTimeWorstCaseIp4, &E::dnsQueryTimeWorstCaseIp6)));
}

DnsMetricValues dnsValuesToMetricValues(std::optional<int64_t> first, std::optional<int64_t> best,
                                        std::optional<int64_t> worst) {
    const std::string unit(kMilliseconds);
    MetricValue firstValue = first ? MetricValue{dnsText(*first), unit} : MetricValue::zero(unit);
    // Starts as the value for missing input. The branches below replace only the text, so the unit
    // stays attached in each case.
    MetricValue repeated = MetricValue::zero(unit);
    // By example, as best and worst: 0 and 0 give "< 1", 0 and 1 give "1", 0 and 8 give "1 - 8", 3
    // and 8 give "3 - 8". The middle branch keeps 0 and 1 from becoming "1 - 1".
    if (best && worst) {
        if (*best == *worst)
            repeated.value = dnsText(*best);
        else if (*worst == 1)
            repeated.value = number::integerText(1);
        else
            // A range never starts at "< 1".
            repeated.value =
                number::integerText(*best == 0 ? 1 : *best) + " - " + number::integerText(*worst);
    } else if (best || worst) {
        // With just one bound stored, that bound stands alone instead of a range.
        repeated.value = dnsText(best ? *best : *worst);
    }
    return DnsMetricValues({
        {std::string(kDnsFirstQuery), std::move(firstValue)},
        {std::string(kDnsRepeatedQueries), std::move(repeated)},
    });
}

bool isAMeasurementWithoutInternet(const TavriMeasurementEntity* entity) {
    // Without a diagnosed issue the answer is no, however empty the metrics are.
    if (entity == nullptr || !entity->diagnosedIssue ||
        *entity->diagnosedIssue == NetworkDiagnosticIssue::none)
        return false;
    // Converted without a family, so a value in either family is enough to make the answer false.
    return areAllMetricsEmpty(convertTavriMeasurementEntityMetricValue(entity));
}

IpFamily determineFirstIpFamilyToShow(const TavriMeasurementEntity* entity) {
    const auto v6 = convertTavriMeasurementEntityMetricValue(entity, IpFamily::ipv6);
    const MetricValue* download = v6.find(Metrics::download);
    const bool measured = download != nullptr && download->isNotEmpty();
    // The conditional applies to the whole "or" expression. A null measurement has no value and no
    // series, and so gives IPv4.
    return measured || speedTestRanIn(entity, IpFamily::ipv6) ? IpFamily::ipv6 : IpFamily::ipv4;
}

bool speedTestRanIn(const TavriMeasurementEntity* entity, IpFamily family) {
    if (entity == nullptr)
        return false;
    const TavriMeasurementRawValues* raw = entity->rawValues.readable();
    if (raw == nullptr)
        return false;
    // Presence of the series decides, not its length: an empty series still means that the test
    // ran.
    return family == IpFamily::ipv6 ? raw->downloadV6RawValues.has_value()
                                    : raw->downloadRawValues.has_value();
}

std::optional<std::string_view> emptyMetricReason(const TavriMeasurementEntity* entity,
                                                  IpFamily family, Metrics metric) {
    // Converting before the null check is fine, because the conversion accepts null and yields
    // placeholders.
    const MetricValues values = convertTavriMeasurementEntityMetricValue(entity, family);
    const MetricValue* value = values.find(metric);
    if (entity == nullptr || value == nullptr || value->isNotEmpty())
        return std::nullopt;
    switch (metric) {
        case Metrics::download:
        case Metrics::upload:
            if (speedTestRanIn(entity, family))
                return kSpeedTestNotCompleted;
            return std::nullopt;
        case Metrics::rtt:
        case Metrics::jitter:
        case Metrics::loss: {
            // A stored, non-empty server for the family is the sign that packets were sent;
            // without it the metric was not measured and gets no reason.
            const auto& server =
                family == IpFamily::ipv6 ? entity->peerMedicaoV6 : entity->peerMedicao;
            if (server && !server->empty())
                return kNoTestPacketReturned;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace tavri

/*
 * Turns the report of one measurement into the row that is stored for it. A single pass over the
 * report's results sorts them by their dynamic type: some are written to the row at once, while
 * latency trains, bandwidth and DNS times wait in locals until the pass is over. Those locals are
 * then filed under the IPv4 or IPv6 columns, and the raw series, gathered beside the figures, are
 * moved into the row last. Figures of a result that ended in error are left out for trains,
 * bandwidth and latency under load, but their samples are still kept.
 */
#include "tavri_core/measurement_row_builder.h"

#include "tavri_common/logging.h"
#include "tavri_common/statistics.h"
#include "tavri_core/bandwidth_median.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_network_diagnostic/network_diagnostic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace tavri {
namespace {

using Series = std::vector<std::optional<double>>;
using RawSeries = std::vector<std::optional<RawNumber>>;

Logger& logger() {
    return Logger::get("ResultProcessorService");
}

// Gives null for a result of another kind and also for a null result, so a null entry in the
// report falls through every branch of the pass. The pointer is borrowed: it is valid only while
// the report holds the result. A class derived from Kind matches too, which makes the order of the
// branches matter for related kinds.
template <typename Kind>
const Kind* as(const LmapResultPtr& result) {
    return dynamic_cast<const Kind*>(result.get());
}

Series seriesOf(const std::vector<double>& values) {
    return Series(values.begin(), values.end());
}

// The latency figures and series of the last train of one family.
struct TrainFigures {
    std::optional<double> rttMedianMs;
    std::optional<double> jitterMedianMs;
    std::optional<double> packetLossPercentage;
    Series rtts;
    Series jitters;
};

// A test that ended in error has no figure, whatever its few samples would give: stored as
// NULL like a test that never reached its server, never as a value. Its samples stay in the
// series, which is what the path did.
bool failed(const LmapResult& result) {
    return result.status == Status::error;
}

// The medians and the loss are copied from the result, while both series are computed anew from
// its packets. Null rows are skipped, so their neighbours become adjacent in the list that
// calculateJitter receives.
TrainFigures trainFigures(const TwampResult& train) {
    std::vector<TestPacket> packets;
    for (const auto& row : train.values) {
        if (row)
            packets.push_back(row->toTestPacket());
    }
    TrainFigures figures;
    if (!failed(train)) {
        figures.rttMedianMs = train.rttMedianMs;
        figures.jitterMedianMs = train.jitterMedianMs;
        figures.packetLossPercentage = train.packetLossPercentage;
    }
    figures.jitters = seriesOf(calculateJitter(packets));
    for (const auto& packet : packets)
        figures.rtts.emplace_back(calculateRtt(packet));
    return figures;
}

// The bandwidth figures of the last TCP result, before they are filed under a family.
struct BandwidthFigures {
    std::optional<double> downloadBps;
    std::optional<double> uploadBps;
    RawSeries downloadRates;
    RawSeries uploadRates;
};

// Bits per second of each sample of the direction, in sample order. A sample of no duration
// has no rate: it is kept in its place as none, which is what the stored JSON would read back.
RawSeries ratesOf(const DesktopTcpBandwidthMeasureResult& result, Direction direction) {
    // Filtering comes before the conversion, so toWeightedValues sees samples of one direction
    // only.
    std::vector<DesktopTcpBandwidthMeasure> samples;
    for (const auto& sample : result.values) {
        if (sample && sample->direction == direction)
            samples.push_back(*sample);
    }
    RawSeries rates;
    for (const auto& weighted : DesktopTcpProcessor::toWeightedValues(samples)) {
        // Rejects infinity and NaN alike: a floating-point division by zero gives the first for a
        // positive amount and the second for zero.
        if (std::isfinite(weighted.value))
            rates.emplace_back(RawNumber(weighted.value));
        else
            rates.emplace_back(std::nullopt);
    }
    return rates;
}

// Running DNS times of one family, in microseconds. Cached times of 12000, 8000 and 15000 leave
// 8000 as best and 15000 as worst; uncached times of 40000 and then 30000 leave 40000. Other
// measurement types change nothing.
struct DnsTimes {
    std::optional<int64_t> bestCaseMicros;
    std::optional<int64_t> worstCaseMicros;
    std::optional<int64_t> noCacheMicros;

    void add(const DnsMeasurement& measurement) {
        const int64_t micros = measurement.queryTimeMicroseconds;
        if (measurement.measurementType == DnsMeasurementType::reflectCached) {
            // With no time held yet, value_or supplies the new time itself, so the first cached
            // measurement becomes both best and worst.
            bestCaseMicros = std::min(bestCaseMicros.value_or(micros), micros);
            worstCaseMicros = std::max(worstCaseMicros.value_or(micros), micros);
        } else if (measurement.measurementType == DnsMeasurementType::reflectNocache &&
                   !noCacheMicros) {
            noCacheMicros = micros;
        }
    }
};

// The cast comes before the division to keep the fraction: 1500 microseconds give 1.5, not 1. An
// absent time stays absent and does not become 0.
std::optional<double> millisOf(const std::optional<int64_t>& micros) {
    if (!micros)
        return std::nullopt;
    return static_cast<double>(*micros) / 1000.0;
}

// The limits themselves count as valid: latitude 90 passes, 90.5 does not.
bool onTheGlobe(double latitude, double longitude) {
    // Written so that NaN fails too.
    return latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180;
}

// The series must already hold a list, since it is dereferenced unchecked; the row builder creates
// the lists before its pass.
void append(std::optional<Series>& series, const std::vector<double>& values) {
    series->insert(series->end(), values.begin(), values.end());
}

}  // namespace

// Throws std::invalid_argument when the date cannot be parsed, before any of the row is built.
// report.result must be set, as it is dereferenced unchecked. ipFamily decides only where the
// bandwidth goes; trains and DNS times carry their own family.
TavriMeasurementEntity lmapReportToTavriMeasurementCompanion(
    const LmapReport& report, const std::optional<std::string>& peerV4DisplayName,
    const std::optional<std::string>& peerV6DisplayName, std::optional<IpFamily> ipFamily,
    const std::vector<ConnectionType>& connectionTypes,
    const std::optional<AutonomousSystem>& autonomousSystemV4,
    const std::optional<AutonomousSystem>& autonomousSystemV6) {
    const std::optional<DateTime> date = DateTime::parseIso(report.date);
    if (!date)
        throw std::invalid_argument("The report's date is not ISO-8601 text: " + report.date);

    TavriMeasurementEntity row;
    row.dataMedicao = date->toUtc();
    row.dataCollector = DateTime();

    TavriMeasurementRawValues raw;
    // These eight lists exist from the start, so a report without the matching result gives an
    // empty list, not an absent one. The four for upload and download are also what append relies
    // on.
    raw.latencyRawValues.emplace();
    raw.latencyV6RawValues.emplace();
    raw.jitterRawValues.emplace();
    raw.jitterV6RawValues.emplace();
    raw.latencyUploadRawValues.emplace();
    raw.latencyDownloadRawValues.emplace();
    raw.jitterUploadRawValues.emplace();
    raw.jitterDownloadRawValues.emplace();

    // Kept outside the loop so that the last result of a kind wins as a whole, with figures and
    // series from the same test. If a second IPv4 train failed, the row has no IPv4 latency even
    // though the first succeeded.
    std::optional<TrainFigures> trainV4;
    std::optional<TrainFigures> trainV6;
    std::optional<BandwidthFigures> bandwidth;
    DnsTimes dnsV4;
    DnsTimes dnsV6;

    for (const auto& result : *report.result) {
        if (const auto* train = as<TwampResult>(result)) {
            if (train->ipFamily == IpFamily::ipv4)
                trainV4 = trainFigures(*train);
            else if (train->ipFamily == IpFamily::ipv6)
                trainV6 = trainFigures(*train);
        } else if (const auto* diagnostic = as<NetworkDiagnosticResult>(result)) {
            // Only the first value is looked at, and it is checked before parsing. A diagnostic
            // without one clears an issue set by an earlier diagnostic.
            const bool hasValue = !diagnostic->values.empty() && diagnostic->values.front();
            row.diagnosedIssue =
                hasValue
                    ? std::optional(diagnostic::NetworkDiagnosticController::parseDiagnosticResult(
                          *diagnostic))
                    : std::nullopt;
        } else if (const auto* geolocation = as<GeolocationResult>(result)) {
            // Cleared first, so that an empty or rejected position does not leave an earlier one
            // standing. Latitude and longitude are set together or not at all.
            row.latitude.reset();
            row.longitude.reset();
            if (geolocation->values.empty() || !geolocation->values.front())
                continue;
            const GeolocationPosition& position = *geolocation->values.front();
            if (onTheGlobe(position.latitude, position.longitude)) {
                row.latitude = position.latitude;
                row.longitude = position.longitude;
            } else {
                // The values stay out of the log: one of them may be a real coordinate.
                logger().warning(
                    "Geolocation position outside the globe; the measurement is stored without "
                    "a position");
            }
        } else if (const auto* dns = as<DnsResult>(result)) {
            // Unlike the trains, DNS times add up over several DNS results, because both
            // accumulators live outside the loop.
            for (const auto& measurement : dns->values) {
                if (!measurement)
                    continue;
                if (measurement->ipFamily == IpFamilyDnsMeasurement::ip4)
                    dnsV4.add(*measurement);
                else if (measurement->ipFamily == IpFamilyDnsMeasurement::ip6)
                    dnsV6.add(*measurement);
            }
        } else if (const auto* environment = as<DeviceInfoEnvironmentAttributesResult>(result)) {
            // Emplacing again discards the samples of an earlier environment result.
            raw.environmentAttributes.emplace();
            for (const auto& sample : environment->values) {
                if (sample)
                    raw.environmentAttributes->push_back(*sample);
            }
        } else if (const auto* tcp = as<DesktopTcpBandwidthMeasureResult>(result)) {
            bandwidth = BandwidthFigures{
                failed(*tcp) ? std::nullopt : tcp->downloadWeightedMedianBps,
                failed(*tcp) ? std::nullopt : tcp->uploadWeightedMedianBps,
                ratesOf(*tcp, Direction::download), ratesOf(*tcp, Direction::upload)};
        } else if (const auto* underLoad = as<TwampBufferBloatResult>(result)) {
            const bool measured = !failed(*underLoad);
            // Passes a figure through only when the test did not fail, so one check covers the
            // five columns below.
            const auto figure = [measured](const std::optional<double>& value) {
                return measured ? value : std::nullopt;
            };
            row.latenciaSobUploadMs = figure(underLoad->rttUnderUploadMs);
            row.jitterSobUploadMs = figure(underLoad->jitterUnderUploadMs);
            row.latenciaSobDownloadMs = figure(underLoad->rttUnderDownloadMs);
            row.jitterSobDownloadMs = figure(underLoad->jitterUnderDownloadMs);
            row.perdaPacotesSobDownloadPercentual =
                figure(underLoad->packetLossPercentageUnderLoad);
            // The series grow with each such result while the figures above are overwritten:
            // results with 3 and then 2 upload round trips leave 5 entries beside the second one's
            // medians.
            append(raw.latencyUploadRawValues, underLoad->rttsUpload);
            append(raw.latencyDownloadRawValues, underLoad->rttsDownload);
            append(raw.jitterUploadRawValues, underLoad->jittersUpload);
            append(raw.jitterDownloadRawValues, underLoad->jittersDownload);
        }
    }

    if (trainV4) {
        row.latenciaMs = trainV4->rttMedianMs;
        row.jitterMs = trainV4->jitterMedianMs;
        row.perdaPacotesPercentual = trainV4->packetLossPercentage;
        raw.latencyRawValues = std::move(trainV4->rtts);
        raw.jitterRawValues = std::move(trainV4->jitters);
    }
    if (trainV6) {
        row.latenciaV6Ms = trainV6->rttMedianMs;
        row.jitterV6Ms = trainV6->jitterMedianMs;
        row.perdaPacotesV6Percentual = trainV6->packetLossPercentage;
        raw.latencyV6RawValues = std::move(trainV6->rtts);
        raw.jitterV6RawValues = std::move(trainV6->jitters);
    }

    // Without a TCP result this is an empty set, so the chosen family gets absent figures and
    // empty lists. An absent ipFamily equals neither value below, and the bandwidth is then not
    // stored at all.
    BandwidthFigures filed = bandwidth.value_or(BandwidthFigures{});
    if (ipFamily == IpFamily::ipv4) {
        row.downloadBps = filed.downloadBps;
        row.uploadBps = filed.uploadBps;
        raw.downloadRawValues = std::move(filed.downloadRates);
        raw.uploadRawValues = std::move(filed.uploadRates);
    } else if (ipFamily == IpFamily::ipv6) {
        row.downloadV6Bps = filed.downloadBps;
        row.uploadV6Bps = filed.uploadBps;
        raw.downloadV6RawValues = std::move(filed.downloadRates);
        raw.uploadV6RawValues = std::move(filed.uploadRates);
    }

    row.dnsQueryTimeBestCaseIp4 = millisOf(dnsV4.bestCaseMicros);
    row.dnsQueryTimeWorstCaseIp4 = millisOf(dnsV4.worstCaseMicros);
    row.dnsQueryTimeNoCacheIp4 = millisOf(dnsV4.noCacheMicros);
    row.dnsQueryTimeBestCaseIp6 = millisOf(dnsV6.bestCaseMicros);
    row.dnsQueryTimeWorstCaseIp6 = millisOf(dnsV6.worstCaseMicros);
    row.dnsQueryTimeNoCacheIp6 = millisOf(dnsV6.noCacheMicros);

    if (autonomousSystemV4) {
        row.provedor = autonomousSystemV4->name;
        row.enderecoIp = autonomousSystemV4->ip;
    }
    if (autonomousSystemV6) {
        row.provedorV6 = autonomousSystemV6->name;
        row.enderecoIpV6 = autonomousSystemV6->ip;
    }
    row.peerMedicao = peerV4DisplayName.value_or("");
    row.peerMedicaoV6 = peerV6DisplayName.value_or("");

    // The list is created even when nothing goes into it. Order and repeats are kept; only the
    // entries equal to none are dropped.
    row.connectionTypes.emplace();
    for (const ConnectionType type : connectionTypes) {
        if (type != ConnectionType::none)
            row.connectionTypes->push_back(type);
    }
    // Must stay after the last write to raw, which is moved from here.
    row.rawValues = std::move(raw);
    return row;
}

}  // namespace tavri

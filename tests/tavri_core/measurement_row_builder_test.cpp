/*
 * Checks how a report's results end up in one measurement row: which result supplies each column,
 * which figures stay absent and which warnings are logged. Small factories build results whose
 * outcome can be worked out by hand. A table pairs lists of such results with a check, and one
 * loop turns each list into a report, converts it, runs the check and then asserts what is common
 * to the whole table. Two further tests cover the server names and networks passed in as
 * arguments, and a report date that cannot be read.
 */
#include "tavri_core/measurement_row_builder.h"

#include "support/log_capture.h"
#include "tavri_lmap_report/lmap_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavri {
namespace {

using Series = std::vector<std::optional<double>>;
using RawSeries = std::vector<std::optional<RawNumber>>;

// The fraction goes down to microseconds so that a conversion rounding to milliseconds would show
// in the dataMedicao assertion, which expects 123'456 at the end.
constexpr const char* kDate = "2024-05-01T12:30:00.123456Z";

// A train whose samples have these round-trip times (ms), the reflector holding each 1 ms.
std::shared_ptr<TwampResult> train(std::optional<IpFamily> family, std::vector<int64_t> rttsMs,
                                   double medianMs) {
    auto result = std::make_shared<TwampResult>("urn:test:twamp");
    result->ipFamily = family;
    int64_t sent = 1'700'000'000'000'000;
    for (const int64_t rtt : rttsMs) {
        TwampMeasurement row;
        row.senderTimeUs = sent;
        row.reflectorRecvTimeUs = sent + 1000;
        row.reflectorSendTimeUs = sent + 2000;
        // The receiver's time includes the reflector's hold, hence rtt + 1. For an rtt of 30 the
        // packet is back at sent + 31000; taking off the 1000 microseconds between the reflector's
        // receive and send times leaves 30000, the 30 ms expected in the latency series.
        row.receiverTimeUs = sent + (rtt + 1) * 1000;
        result->values.push_back(row);
        result->values.push_back(std::nullopt);  // absent rows count for nothing
        sent += 100'000;
    }
    // These figures are set by hand and not computed from the rows, so a check can tell a copied
    // figure from a recomputed one. For {30, 31, 35} with a median of 31 the jitter is 3.1, while
    // the jitter series {1, 4} would have a median of 2.5.
    result->rttMedianMs = medianMs;
    result->jitterMedianMs = medianMs / 10;
    result->packetLossPercentage = medianMs / 100;
    return result;
}

DesktopTcpBandwidthMeasure sample(Direction direction, int64_t bits, int64_t intervalMs) {
    return DesktopTcpBandwidthMeasure{0, bits, 4, intervalMs, direction};
}

// Medians as standardizing sets them.
std::shared_ptr<DesktopTcpBandwidthMeasureResult> bandwidth(double downloadBps,
                                                            std::optional<double> uploadBps) {
    auto result = std::make_shared<DesktopTcpBandwidthMeasureResult>("urn:test:tcpbw");
    // Both directions and an absent entry are mixed, so the builder has to filter before it
    // computes rates. The downloads give 2'000'000 bits in 500 ms = 4'000'000 bit/s and 3'000'000
    // bits in 1000 ms = 3'000'000 bit/s; the upload gives 1'000'000 bit/s.
    result->values = {sample(Direction::download, 2'000'000, 500), std::nullopt,
                      sample(Direction::upload, 1'000'000, 1000),
                      sample(Direction::download, 3'000'000, 1000)};
    // The caller chooses the medians while the samples stay the same, so two bandwidth results
    // differ in their figures but not in their series.
    result->downloadWeightedMedianBps = downloadBps;
    result->uploadWeightedMedianBps = uploadBps;
    return result;
}

std::shared_ptr<DnsResult> dns(std::vector<std::optional<DnsMeasurement>> measurements) {
    auto result = std::make_shared<DnsResult>();
    result->values = std::move(measurements);
    return result;
}

DnsMeasurement query(DnsMeasurementType type, int64_t micros, IpFamilyDnsMeasurement family) {
    DnsMeasurement measurement;
    measurement.measurementType = type;
    measurement.queryTimeMicroseconds = micros;
    measurement.ipFamily = family;
    return measurement;
}

// The status can be set apart from the fixes, which allows a result that ended in error and holds
// no fix.
std::shared_ptr<GeolocationResult> geolocation(
    std::vector<std::optional<GeolocationPosition>> fixes, Status status = Status::ok) {
    auto result = std::make_shared<GeolocationResult>(
        GeolocationResult::runColumns(), std::vector<Json>{}, std::vector<std::string>{"src"});
    result->values = std::move(fixes);
    result->status = status;
    return result;
}

GeolocationPosition at(double latitude, double longitude) {
    return GeolocationPosition{1, latitude, longitude, 10, "gps", std::nullopt};
}

std::shared_ptr<NetworkDiagnosticResult> diagnostic(
    std::vector<std::optional<NetworkDiagnosticValue>> values) {
    auto result = std::make_shared<NetworkDiagnosticResult>();
    result->values = std::move(values);
    return result;
}

std::shared_ptr<TwampBufferBloatResult> underLoad(double base, std::vector<double> rttsUpload,
                                                  std::vector<double> rttsDownload) {
    auto result = std::make_shared<TwampBufferBloatResult>("urn:test:bufferbloat");
    // Each figure is one higher than the previous, so a value written to the wrong column shows up
    // as a wrong number. A base of 20 gives 20 and 21 for upload, 22 and 23 for download and 24
    // for the packet loss.
    result->rttUnderUploadMs = base;
    result->jitterUnderUploadMs = base + 1;
    result->rttUnderDownloadMs = base + 2;
    result->jitterUnderDownloadMs = base + 3;
    result->packetLossPercentageUnderLoad = base + 4;
    result->rttsUpload = std::move(rttsUpload);
    result->rttsDownload = std::move(rttsDownload);
    // Only the upload jitter series gets a value. The download one stays empty, so mixing up the
    // two directions would be noticed.
    result->jittersUpload = {base};
    result->jittersDownload = {};
    return result;
}

std::shared_ptr<DeviceInfoEnvironmentAttributesResult> environment(
    std::vector<std::optional<DeviceInfoEnvironmentAttributes>> samples) {
    auto result = std::make_shared<DeviceInfoEnvironmentAttributesResult>(
        DeviceInfoEnvironmentAttributesResult::runColumns(), std::vector<Json>{},
        std::vector<std::string>{"src"});
    result->values = std::move(samples);
    return result;
}

// Marks a result as ended in error and hands back the same object with its concrete type, so it
// can wrap any of the factories. Figures and samples are left as they were: the builder has to
// leave out the figures because of the status, not because they are missing.
template <typename Result>
std::shared_ptr<Result> failed(std::shared_ptr<Result> result) {
    result->status = Status::error;
    result->error = LmapError{"TestError", "the path went silent", std::nullopt};
    return result;
}

// The table fills these fields by position, so their order matters. The log comes last so that a
// case expecting silence can omit it: the empty default is compared too, and an unexpected warning
// fails the case.
struct Case {
    const char* name;
    LmapResultList results;
    std::optional<IpFamily> family = IpFamily::ipv4;
    std::vector<ConnectionType> connectionTypes = {};
    std::function<void(const TavriMeasurementEntity&)> check;
    std::vector<std::string> log = {};  // WARNING and above of the builder's logger
};

TEST(MeasurementRowBuilder, FillsEachFieldFromTheResultsThatHoldIt) {
    // Declared outside the table because the check of the environment case captures it by
    // reference; it lives until the loop below has finished.
    DeviceInfoEnvironmentAttributes wifi;
    wifi.wifiSsid = "lab";
    NetworkDiagnosticValue offline;
    // The gateway answers but neither the TCP connection nor the HTTP request succeeds. The
    // diagnostic case expects likelyExternalIpFailure from this combination.
    offline.internetHttpReachable = false;
    offline.tcpConnectionSucceeded = false;
    offline.gatewayPingSucceeded = true;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string outsideGlobe =
        "WARNING Geolocation position outside the globe; the measurement is stored without a "
        "position";

    const std::vector<Case> cases = {
        {"a later train of a family replaces the earlier one",
         {train(IpFamily::ipv4, {10, 20}, 15), train(IpFamily::ipv6, {40}, 40),
          train(IpFamily::ipv4, {30, 31, 35}, 31), train(std::nullopt, {99}, 99)},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // The figures come from the second IPv4 train, not from {10, 20}. The last train has
             // no family, and its 99 must reach neither the IPv4 nor the IPv6 columns even though
             // it comes after the others.
             EXPECT_EQ(row.latenciaMs, 31);
             EXPECT_EQ(row.jitterMs, 3.1);
             EXPECT_EQ(row.perdaPacotesPercentual, 0.31);
             EXPECT_EQ(row.rawValues->latencyRawValues, (Series{30, 31, 35}));
             // Jitter is the distance between neighbouring round-trip times: 31 - 30 = 1 and 35 -
             // 31 = 4. The series is therefore one shorter than the latency series, and the single
             // IPv6 sample leaves an empty one.
             EXPECT_EQ(row.rawValues->jitterRawValues, (Series{1, 4}));
             EXPECT_EQ(row.latenciaV6Ms, 40);
             EXPECT_EQ(row.jitterV6Ms, 4);
             EXPECT_EQ(row.perdaPacotesV6Percentual, 0.4);
             EXPECT_EQ(row.rawValues->latencyV6RawValues, (Series{40}));
             EXPECT_EQ(row.rawValues->jitterV6RawValues, (Series{}));
         }},
        {"bandwidth filed under IPv4",
         {bandwidth(1'000'000, std::nullopt), bandwidth(4'000'000, 1'000'000)},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // A bandwidth result carries no family of its own here; the family passed to the
             // builder decides which pair of columns it fills. The later result wins, so 1'000'000
             // gives way to 4'000'000.
             EXPECT_EQ(row.downloadBps, 4'000'000);
             EXPECT_EQ(row.uploadBps, 1'000'000);
             EXPECT_EQ(row.downloadV6Bps, std::nullopt);
             EXPECT_EQ(row.uploadV6Bps, std::nullopt);
             // Two rates and not four: both results hold the same samples, so appending the series
             // instead of replacing it would repeat the pair.
             EXPECT_EQ(row.rawValues->downloadRawValues,
                       (RawSeries{RawNumber(4'000'000.0), RawNumber(3'000'000.0)}));
             EXPECT_EQ(row.rawValues->uploadRawValues, (RawSeries{RawNumber(1'000'000.0)}));
             EXPECT_EQ(row.rawValues->downloadV6RawValues, std::nullopt);
             EXPECT_EQ(row.rawValues->uploadV6RawValues, std::nullopt);
         }},
        {"bandwidth filed under IPv6",
         {bandwidth(4'000'000, 1'000'000)},
         IpFamily::ipv6,
         {},
         [](const TavriMeasurementEntity& row) {
             EXPECT_EQ(row.downloadV6Bps, 4'000'000);
             EXPECT_EQ(row.uploadV6Bps, 1'000'000);
             EXPECT_EQ(row.downloadBps, std::nullopt);
             EXPECT_EQ(row.uploadBps, std::nullopt);
             EXPECT_EQ(row.rawValues->downloadRawValues, std::nullopt);
             EXPECT_EQ(row.rawValues->uploadRawValues, std::nullopt);
             EXPECT_EQ(row.rawValues->downloadV6RawValues,
                       (RawSeries{RawNumber(4'000'000.0), RawNumber(3'000'000.0)}));
         }},
        {"bandwidth without a chosen family",
         {bandwidth(4'000'000, 1'000'000)},
         std::nullopt,
         {},
         [](const TavriMeasurementEntity& row) {
             // Without a family there is no column to file the figures under, so both the medians
             // and the series are dropped rather than credited to IPv4 by default.
             EXPECT_EQ(row.downloadBps, std::nullopt);
             EXPECT_EQ(row.downloadV6Bps, std::nullopt);
             EXPECT_EQ(row.rawValues->downloadRawValues, std::nullopt);
             EXPECT_EQ(row.rawValues->downloadV6RawValues, std::nullopt);
         }},
        {"no result at all",
         {},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             for (const auto& value :
                  {row.latenciaMs, row.jitterMs, row.perdaPacotesPercentual, row.latenciaV6Ms,
                   row.jitterV6Ms, row.perdaPacotesV6Percentual, row.downloadBps, row.uploadBps,
                   row.latenciaSobUploadMs, row.latenciaSobDownloadMs, row.latitude,
                   row.dnsQueryTimeBestCaseIp4, row.dnsQueryTimeNoCacheIp6}) {
                 EXPECT_EQ(value, std::nullopt);
             }
             const TavriMeasurementRawValues& raw = *row.rawValues;
             // Latency and jitter series are empty lists when nothing was measured, unlike the
             // bandwidth series of the family that was not chosen, which is absent.
             for (const auto* series : {&raw.latencyRawValues, &raw.latencyV6RawValues,
                                        &raw.jitterRawValues, &raw.jitterV6RawValues,
                                        &raw.latencyUploadRawValues, &raw.jitterDownloadRawValues})
                 EXPECT_EQ(*series, Series{});
             // Under the chosen family an empty list, not an absent one.
             EXPECT_EQ(raw.downloadRawValues, RawSeries{});
             EXPECT_EQ(raw.downloadV6RawValues, std::nullopt);
             EXPECT_EQ(raw.environmentAttributes, std::nullopt);
             EXPECT_EQ(row.diagnosedIssue, std::nullopt);
             // Server names passed as nullopt are stored as empty strings, whereas a missing
             // network leaves the provider absent.
             EXPECT_EQ(row.peerMedicao, "");
             EXPECT_EQ(row.peerMedicaoV6, "");
             EXPECT_EQ(row.provedor, std::nullopt);
             EXPECT_EQ(row.connectionTypes, std::vector<ConnectionType>{});
         }},
        {"DNS times by kind and answering family",
         {dns({query(DnsMeasurementType::reflectCached, 1500, IpFamilyDnsMeasurement::ip4),
               query(DnsMeasurementType::reflectCached, 900, IpFamilyDnsMeasurement::ip4),
               std::nullopt,
               query(DnsMeasurementType::reflectCached, 2100, IpFamilyDnsMeasurement::ip4),
               query(DnsMeasurementType::reflectNocache, 3000, IpFamilyDnsMeasurement::ip6),
               query(DnsMeasurementType::reflectNocache, 1000, IpFamilyDnsMeasurement::ip6),
               query(DnsMeasurementType::reflectCached, 10, IpFamilyDnsMeasurement::ip),
               query(DnsMeasurementType::reflectNocache, 20, IpFamilyDnsMeasurement::none),
               query(DnsMeasurementType::dnssecValid, 30, IpFamilyDnsMeasurement::ip4)})},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // The cached IPv4 queries took 1500, 900 and 2100 microseconds, so the best case is
             // 0.9 ms and the worst 2.1 ms. The 30 of the dnssecValid query must not count, or the
             // best case would drop to 0.03.
             EXPECT_EQ(row.dnsQueryTimeBestCaseIp4, 0.9);
             EXPECT_EQ(row.dnsQueryTimeWorstCaseIp4, 2.1);
             EXPECT_EQ(row.dnsQueryTimeNoCacheIp4, std::nullopt);
             // Of the uncached IPv6 queries, 3000 and 1000 microseconds, the row keeps 3.0 ms.
             // Queries answered under ip or none belong to neither family, so the 10 and the 20
             // appear nowhere.
             EXPECT_EQ(row.dnsQueryTimeNoCacheIp6, 3.0);
             EXPECT_EQ(row.dnsQueryTimeBestCaseIp6, std::nullopt);
             EXPECT_EQ(row.dnsQueryTimeWorstCaseIp6, std::nullopt);
         }},
        {"connection types without none, in order",
         {},
         IpFamily::ipv4,
         {ConnectionType::wifi, ConnectionType::none, ConnectionType::ethernet},
         [](const TavriMeasurementEntity& row) {
             EXPECT_EQ(row.connectionTypes, (std::vector<ConnectionType>{
                                                ConnectionType::wifi, ConnectionType::ethernet}));
         }},
        {"the first fix of the last geolocation result",
         {geolocation({at(1, 2)}), geolocation({at(-23.5, -46.6), at(3, 4)})},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // Within a result the first fix counts, but among results the last one does: neither
             // (1, 2) from the earlier result nor (3, 4) from the later fix is used.
             EXPECT_EQ(row.latitude, -23.5);
             EXPECT_EQ(row.longitude, -46.6);
         }},
        {"a failed geolocation without values",
         {geolocation({at(1, 2)}), geolocation({}, Status::error)},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // The last result decides even when it is empty. Falling back to the earlier (1, 2)
             // would store a position that the final attempt did not confirm.
             EXPECT_EQ(row.latitude, std::nullopt);
             EXPECT_EQ(row.longitude, std::nullopt);
         }},
        {"an absent first fix",
         {geolocation({std::nullopt, at(3, 4)})},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) { EXPECT_EQ(row.latitude, std::nullopt); }},
        {"a position that is not a number",
         {geolocation({at(nan, -46.6)})},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // A comparison with NaN is false, so a range check that only asks whether the
             // latitude is below -90 or above 90 would let it through. The valid longitude is
             // dropped as well, since half a position is of no use.
             EXPECT_EQ(row.latitude, std::nullopt);
             EXPECT_EQ(row.longitude, std::nullopt);
         },
         {outsideGlobe}},
        {"a longitude off the globe",
         {geolocation({at(10, 180.5)})},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // Here the latitude of 10 is valid and the longitude is half a degree too far; again
             // both are left out and one warning is logged.
             EXPECT_EQ(row.latitude, std::nullopt);
             EXPECT_EQ(row.longitude, std::nullopt);
         },
         {outsideGlobe}},
        {"the edges of the globe",
         {geolocation({at(-90, 180)})},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // The limits themselves are valid positions, and the empty default log demands that
             // no warning is written for them.
             EXPECT_EQ(row.latitude, -90);
             EXPECT_EQ(row.longitude, 180);
         }},
        {"a diagnostic with its value",
         {diagnostic({offline})},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             EXPECT_EQ(row.diagnosedIssue, NetworkDiagnosticIssue::likelyExternalIpFailure);
         }},
        {"a diagnostic without a value",
         {diagnostic({offline}), diagnostic({})},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) { EXPECT_EQ(row.diagnosedIssue, std::nullopt); }},
        {"trains under load: the last one's figures, every one's series",
         {underLoad(10, {1, 2}, {3}), underLoad(20, {}, {4, 5})},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // The figures are replaced by those of the later result, base 20, while the series of
             // both results are joined in order: {3} and {4, 5} become {3, 4, 5}.
             EXPECT_EQ(row.latenciaSobUploadMs, 20);
             EXPECT_EQ(row.jitterSobUploadMs, 21);
             EXPECT_EQ(row.latenciaSobDownloadMs, 22);
             EXPECT_EQ(row.jitterSobDownloadMs, 23);
             EXPECT_EQ(row.perdaPacotesSobDownloadPercentual, 24);
             EXPECT_EQ(row.rawValues->latencyUploadRawValues, (Series{1, 2}));
             EXPECT_EQ(row.rawValues->latencyDownloadRawValues, (Series{3, 4, 5}));
             EXPECT_EQ(row.rawValues->jitterUploadRawValues, (Series{10, 20}));
             EXPECT_EQ(row.rawValues->jitterDownloadRawValues, (Series{}));
             // A train under load is no latency train.
             EXPECT_EQ(row.latenciaMs, std::nullopt);
         }},
        // Whatever their few samples would give: a path gone silent mid-test, a train whose
        // session broke. The samples themselves stay in the series.
        {"tests that ended in error store no figure",
         {failed(bandwidth(0, 0)), failed(train(IpFamily::ipv4, {10, 20}, 15)),
          failed(underLoad(5, {6}, {7}))},
         IpFamily::ipv4,
         {},
         [](const TavriMeasurementEntity& row) {
             // The zeros given to the failed bandwidth result must not be stored either: a 0 would
             // read as a measured speed, while an absent value says that there is no figure.
             EXPECT_EQ(row.downloadBps, std::nullopt);
             EXPECT_EQ(row.uploadBps, std::nullopt);
             EXPECT_EQ(row.latenciaMs, std::nullopt);
             EXPECT_EQ(row.jitterMs, std::nullopt);
             EXPECT_EQ(row.perdaPacotesPercentual, std::nullopt);
             EXPECT_EQ(row.latenciaSobUploadMs, std::nullopt);
             EXPECT_EQ(row.jitterSobDownloadMs, std::nullopt);
             EXPECT_EQ(row.perdaPacotesSobDownloadPercentual, std::nullopt);
             EXPECT_EQ(row.rawValues->downloadRawValues,
                       (RawSeries{RawNumber(4'000'000.0), RawNumber(3'000'000.0)}));
             EXPECT_EQ(row.rawValues->latencyRawValues, (Series{10, 20}));
             EXPECT_EQ(row.rawValues->latencyUploadRawValues, (Series{6}));
         }},
        {"environment samples without the absent ones",
         {environment({std::nullopt, wifi, std::nullopt})},
         IpFamily::ipv4,
         {},
         [&wifi](const TavriMeasurementEntity& row) {
             EXPECT_EQ(row.rawValues->environmentAttributes,
                       std::vector<DeviceInfoEnvironmentAttributes>{wifi});
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so that warnings of one case cannot be counted against the
        // next.
        test::LogCapture log;
        const LmapReport report(kDate, "agent-1", c.results);
        const TavriMeasurementEntity row =
            lmapReportToTavriMeasurementCompanion(report, std::nullopt, std::nullopt, c.family,
                                                  c.connectionTypes, std::nullopt, std::nullopt);
        c.check(row);
        EXPECT_EQ(log.linesOf("ResultProcessorService"), c.log);

        // What no result decides.
        EXPECT_EQ(row.dataMedicao, DateTime::utc(1'714'566'600'123'456));
        EXPECT_EQ(row.dataCollector, DateTime::utc(0));
        EXPECT_EQ(row.id, std::nullopt);
        EXPECT_EQ(row.geohash, std::nullopt);
        EXPECT_EQ(row.campaignId, std::nullopt);
        // Absent even in the cases with trains under load: their single packet loss figure goes to
        // the download column.
        EXPECT_EQ(row.perdaPacotesSobUploadPercentual, std::nullopt);
        // The builder only reads the report; its list of results must come out as long as it went
        // in.
        EXPECT_EQ(report.result->size(), c.results.size());
    }
}

TEST(MeasurementRowBuilder, TakesTheRunsServersAndNetworksAsGiven) {
    // The offset is minus three hours, so 09:30 local time is 12:30 UTC, the same instant as kDate
    // without its fraction.
    const LmapReport report("2024-05-01T09:30:00-03:00", "agent-1", LmapResultList{});
    const AutonomousSystem v4{64500, "doc", "Provedor Quatro", "192.0.2.1", "192.0.2.0/24"};
    const AutonomousSystem v6{64501, std::nullopt, std::nullopt, "2001:db8::1", std::nullopt};
    const TavriMeasurementEntity row = lmapReportToTavriMeasurementCompanion(
        report, "Provedor SP - 1", "IX SP", IpFamily::ipv4, {}, v4, v6);
    EXPECT_EQ(row.peerMedicao, "Provedor SP - 1");
    EXPECT_EQ(row.peerMedicaoV6, "IX SP");
    EXPECT_EQ(row.provedor, "Provedor Quatro");
    EXPECT_EQ(row.enderecoIp, "192.0.2.1");
    // The IPv6 network has an address but no provider name. Each field is taken over separately,
    // so the missing name does not cost the row its address.
    EXPECT_EQ(row.provedorV6, std::nullopt);
    EXPECT_EQ(row.enderecoIpV6, "2001:db8::1");
    // Kept in UTC, whatever zone the date was written in.
    EXPECT_EQ(row.dataMedicao, DateTime::utc(1'714'566'600'000'000));
    EXPECT_TRUE(row.dataMedicao.isUtc());
}

TEST(MeasurementRowBuilder, RefusesAReportDateThatIsNoDate) {
    // Built outside EXPECT_THROW on purpose: the report accepts the text as it is, and the
    // exception has to come from the conversion.
    const LmapReport report("yesterday", "agent-1", LmapResultList{});
    EXPECT_THROW(
        lmapReportToTavriMeasurementCompanion(report, std::nullopt, std::nullopt, IpFamily::ipv4,
                                              {}, std::nullopt, std::nullopt),
        std::invalid_argument);
}

}  // namespace
}  // namespace tavri

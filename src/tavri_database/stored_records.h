// tavri_database/stored_records: the values the store hands in and out (a stored
// measurement, its raw series, period statistics, a report row, a place label) with their
// JSON forms.
#pragma once

#include "tavri_common/context_records.h"
#include "tavri_common/enums.h"
#include "tavri_common/json.h"
#include "tavri_database/date_time.h"
#include "tavri_database/lazy_raw_values.h"
#include "tavri_expert_mode/connection_type.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tavri {

// A bandwidth sample as it came: integral or real.
using RawNumber = std::variant<int64_t, double>;

// The per-sample series of one measurement (stored as JSON text in `raw_values`).
struct TavriMeasurementRawValues {
    std::optional<std::vector<std::optional<RawNumber>>> downloadRawValues;
    std::optional<std::vector<std::optional<RawNumber>>> downloadV6RawValues;
    std::optional<std::vector<std::optional<RawNumber>>> uploadRawValues;
    std::optional<std::vector<std::optional<RawNumber>>> uploadV6RawValues;
    std::optional<std::vector<std::optional<double>>> latencyRawValues;
    std::optional<std::vector<std::optional<double>>> latencyV6RawValues;
    std::optional<std::vector<std::optional<double>>> jitterRawValues;
    std::optional<std::vector<std::optional<double>>> jitterV6RawValues;
    std::optional<std::vector<std::optional<double>>> latencyUploadRawValues;
    std::optional<std::vector<std::optional<double>>> latencyDownloadRawValues;
    std::optional<std::vector<std::optional<double>>> jitterUploadRawValues;
    std::optional<std::vector<std::optional<double>>> jitterDownloadRawValues;
    std::optional<std::vector<DeviceInfoEnvironmentAttributes>> environmentAttributes;

    // All 13 keys, in field order, an absent list as null.
    Json toJson() const;
    // Every key may be missing or null; a present one must be an array of the right kind.
    static TavriMeasurementRawValues fromJson(const Json& object);

    bool operator==(const TavriMeasurementRawValues&) const = default;
};

class TavriMeasurementCompanion;

// One stored measurement, the row of `tavri_measurement`. Metrics that were not measured
// are absent, never 0.
struct TavriMeasurementEntity {
    std::optional<int64_t> id;
    DateTime dataMedicao;
    DateTime dataCollector;
    std::optional<double> downloadBps;
    std::optional<double> uploadBps;
    std::optional<double> latenciaMs;
    std::optional<double> jitterMs;
    std::optional<double> perdaPacotesPercentual;
    std::optional<double> latenciaV6Ms;
    std::optional<double> jitterV6Ms;
    std::optional<double> perdaPacotesV6Percentual;
    std::optional<double> downloadV6Bps;
    std::optional<double> uploadV6Bps;
    std::optional<std::string> provedor;
    std::optional<std::string> enderecoIp;
    std::optional<std::string> peerMedicao;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::string> geohash;
    std::optional<NetworkDiagnosticIssue> diagnosedIssue;
    // Read from the store, the series stay in their stored text until first looked at.
    LazyRawValues rawValues;
    std::optional<std::vector<ConnectionType>> connectionTypes;
    std::optional<std::string> provedorV6;
    std::optional<std::string> enderecoIpV6;
    std::optional<std::string> peerMedicaoV6;
    std::optional<double> dnsQueryTimeWorstCaseIp4;
    std::optional<double> dnsQueryTimeWorstCaseIp6;
    std::optional<double> dnsQueryTimeBestCaseIp4;
    std::optional<double> dnsQueryTimeBestCaseIp6;
    std::optional<double> dnsQueryTimeNoCacheIp4;
    std::optional<double> dnsQueryTimeNoCacheIp6;
    std::optional<int64_t> campaignId;
    std::optional<double> latenciaSobUploadMs;
    std::optional<double> jitterSobUploadMs;
    std::optional<double> perdaPacotesSobUploadPercentual;
    std::optional<double> latenciaSobDownloadMs;
    std::optional<double> jitterSobDownloadMs;
    std::optional<double> perdaPacotesSobDownloadPercentual;

    // All 38 keys in field order, an absent field as null.
    Json toJson() const;
    // Strict: fails as a whole with a JsonConversionError naming the first key that failed.
    static TavriMeasurementEntity fromJson(const Json& object);

    // Every field present (absent ones as present nulls) but `id`, which stays absent.
    TavriMeasurementCompanion toCompanion() const;

    bool operator==(const TavriMeasurementEntity&) const = default;
};

// Minimum, average and maximum of the five main metrics over a period; any subset set.
struct TavriMeasurementStats {
    std::optional<double> minDownloadBps;
    std::optional<double> avgDownloadBps;
    std::optional<double> maxDownloadBps;
    std::optional<double> minUploadBps;
    std::optional<double> avgUploadBps;
    std::optional<double> maxUploadBps;
    std::optional<double> minLatencyMs;
    std::optional<double> avgLatencyMs;
    std::optional<double> maxLatencyMs;
    std::optional<double> minJitterMs;
    std::optional<double> avgJitterMs;
    std::optional<double> maxJitterMs;
    std::optional<double> minPacketLossPercentage;
    std::optional<double> avgPacketLossPercentage;
    std::optional<double> maxPacketLossPercentage;

    // Minima and maxima from "min_download_bps" ... "max_perda_pacotes_percentual"; a missing
    // key leaves its field absent, a value that is neither a real nor null fails.
    static TavriMeasurementStats fromMap(const Json& map);

    bool operator==(const TavriMeasurementStats&) const = default;
};

// The LMAP report of one stored measurement and whether the collector accepted it.
struct TavriLmapReportEntity {
    int64_t tavriId = 0;
    std::string lmapReport;  // the report already written as JSON text
    bool sended = false;

    bool operator==(const TavriLmapReportEntity&) const = default;
};

// The label of one measuring place, keyed by a geohash prefix.
struct TavriMeasurementGroupLabelData {
    std::string groupGeohash;
    std::optional<double> midPointLat;
    std::optional<double> midPointLng;
    std::string label;

    Json toJson() const;
    // "TavriMeasurementGroupLabelData(groupGeohash: u4pruy, midPointLat: null, ...)"
    std::string toString() const;

    bool operator==(const TavriMeasurementGroupLabelData&) const = default;
};

// A (latitude, longitude) pair in degrees.
struct LatLng {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const LatLng&) const = default;
};

}  // namespace tavri

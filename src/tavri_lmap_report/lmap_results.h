// tavri_lmap_report/lmap_results: the result kinds. Each fixes its LMAP action, task name,
// metric identifier, role and columns, names the record type of its rows and adds the
// summary fields the run reads.
//
// Columns are matched to the record's JSON keys through their camelCase form, so every
// column below names a key of its record's JSON form.
#pragma once

#include "tavri_common/context_records.h"
#include "tavri_common/measurement_records.h"
#include "tavri_common/peer_records.h"
#include "tavri_lmap_report/lmap_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavri {

// Marks the latency (packet-train) results: the run picks its latency results by this mark
// and reads these figures with the result's ipFamily and status.
class IPacketTrainMetric {
  public:
    virtual ~IPacketTrainMetric() = default;

    std::optional<double> rttMedianMs;
    std::optional<double> jitterMedianMs;
    std::optional<double> packetLossPercentage;

  protected:
    void appendPacketTrainJson(Json& json) const;
};

// Marks the trains measured under load.
class BufferBloatMetric {
  public:
    virtual ~BufferBloatMetric() = default;
};

// ---------------------------------------------------------------------------------------
// Context kinds. Their one empty tag name is dropped by the writer, so they carry only the
// three fixed tags.

class AgentInfoResult : public LmapResultOf<AgentInfo> {
  public:
    static constexpr std::string_view metricUri =
        "urn:ietf:metrics:perf:Priv_SPMonitor_Passive_AgentInfo__Multiple_Singleton";
    static const std::vector<std::string>& columns();

    explicit AgentInfoResult(std::vector<Json> options = {});
};

class DeviceInfoEnvironmentAttributesResult : public LmapResultOf<DeviceInfoEnvironmentAttributes> {
  public:
    static constexpr std::string_view metricUri =
        "urn:ietf:metrics:perf:Priv_SPMonitor_Passive_Periodic-EnvironmentAttributes__Multiple_Raw";
    // The 24 columns the run's periodic sampler passes.
    static const std::vector<std::string>& runColumns();

    DeviceInfoEnvironmentAttributesResult(std::vector<std::string> column,
                                          std::vector<Json> options, std::vector<std::string> role);
};

class DeviceInfoStaticEnvironmentAttributesResult
    : public LmapResultOf<DeviceInfoStaticEnvironmentAttributes> {
  public:
    static constexpr std::string_view metricUri =
        "urn:ietf:metrics:perf:Priv_SPMonitor_Passive_Static-EnvironmentAttributes__Multiple_Raw";
    // The 7 columns the run passes.
    static const std::vector<std::string>& runColumns();

    DeviceInfoStaticEnvironmentAttributesResult(std::vector<std::string> column,
                                                std::vector<Json> options,
                                                std::vector<std::string> role);
};

class GeolocationResult : public LmapResultOf<GeolocationPosition> {
  public:
    static constexpr std::string_view metricUri =
        "urn:ietf:metrics:perf:Priv_SPMonitor_Passive_Geolocation-MaxAccuracyM150__Multiple_"
        "Singleton";
    // The 6 columns the run passes.
    static const std::vector<std::string>& runColumns();

    GeolocationResult(std::vector<std::string> column, std::vector<Json> options,
                      std::vector<std::string> role);
};

// The end-of-run diagnostic. It has no key lookup and carries no tags; its identifier has no
// "urn:ietf:metrics:perf:" start.
class NetworkDiagnosticResult : public LmapResultOf<NetworkDiagnosticValue> {
  public:
    static constexpr std::string_view metricUri =
        "Priv_MPMonitor_Active_TCP-UDP-ICMP-NetworkConnectionDiagnostics__Enumerated_Singleton";
    static const std::vector<std::string>& columns();

    NetworkDiagnosticResult();

    bool hasKeyLookup() const override { return false; }
};

// ---------------------------------------------------------------------------------------
// Measurement kinds.

class DnsResult : public LmapResultOf<DnsMeasurement> {
  public:
    static constexpr std::string_view metricUri =
        "urn:ietf:metrics:perf:Priv_MPMonitor_Active_UDP_DNSReflect_Multiple_Raw";
    static const std::vector<std::string>& columns();

    DnsResult();
};

class ConnectionEndpointsResult : public LmapResultOf<ConnectionEndpoints> {
  public:
    static constexpr std::string_view tcpMetricUri =
        "urn:ietf:metrics:perf:Priv_MPMonitor_Active_TCP-ConnectionEndpoints__Multiple_Raw";
    static constexpr std::string_view udpMetricUri =
        "urn:ietf:metrics:perf:Priv_MPMonitor_Active_UDP-ConnectionEndpoints__Multiple_Raw";
    static const std::vector<std::string>& columns();

    explicit ConnectionEndpointsResult(std::string uri);

    // The endpoints table the TWAMP and TCP bandwidth results carry as an additional table:
    // one row per present entry that is not all "null".
    LmapTable toLmapTable() const;
};

class DesktopTcpBandwidthMeasureResult : public LmapResultOf<DesktopTcpBandwidthMeasure> {
  public:
    static const std::vector<std::string>& columns();

    explicit DesktopTcpBandwidthMeasureResult(std::string uri);

    // (start, end) of a phase in epoch microseconds, the clock of the TWAMP timestamps.
    using TimeSpan = std::pair<int64_t, int64_t>;

    std::optional<double> downloadWeightedMedianBps;
    std::optional<double> uploadWeightedMedianBps;
    std::optional<TimeSpan> uploadTimestamps;
    std::optional<TimeSpan> downloadTimestamps;

  protected:
    void appendSummaryJson(Json& json) const override;
};

// A latency train of any row kind; the creator passes columns, options, tags and identifier.
template <LmapRecord Record>
class PacketTrainResult : public LmapResultOf<Record>, public IPacketTrainMetric {
  public:
    PacketTrainResult(std::vector<std::string> column, std::vector<Json> options,
                      std::vector<std::string> tags, std::string uri)
        : LmapResultOf<Record>(LmapResultDefinition{
              .action = LmapAction::packettrainUdp,
              .task = "twamp",
              .uri = std::move(uri),
              .role = {"Src"},
              .column = std::move(column),
              .tags = std::move(tags),
              .options = std::move(options),
          }) {}

  protected:
    void appendSummaryJson(Json& json) const override { appendPacketTrainJson(json); }
};

// The summary of a train sent under load.
class BufferBloatFigures {
  public:
    std::optional<double> rttUnderDownloadMs;
    std::optional<double> rttUnderUploadMs;
    std::optional<double> jitterUnderDownloadMs;
    std::optional<double> jitterUnderUploadMs;
    std::optional<double> packetLossPercentageUnderLoad;
    std::vector<double> rttsUpload;
    std::vector<double> rttsDownload;
    std::vector<double> jittersUpload;
    std::vector<double> jittersDownload;
    // The load windows, in the unit the bufferbloat analysis records them in; 0 until set.
    int64_t startOfUploadTimestamp = 0;
    int64_t endOfUploadTimestamp = 0;
    int64_t startOfDownloadTimestamp = 0;
    int64_t endOfDownloadTimestamp = 0;

  protected:
    void appendBufferBloatJson(Json& json) const;
};

// A train under load of any row kind; the creator passes columns, options, tags and identifier.
template <LmapRecord Record>
class BufferBloatResult : public LmapResultOf<Record>,
                          public BufferBloatMetric,
                          public BufferBloatFigures {
  public:
    BufferBloatResult(std::vector<std::string> column, std::vector<Json> options,
                      std::vector<std::string> tags, std::string uri)
        : LmapResultOf<Record>(LmapResultDefinition{
              .action = LmapAction::packettrainBufferbloatUdp,
              .task = "twamp_bufferbloat",
              .uri = std::move(uri),
              .role = {"Src"},
              .column = std::move(column),
              .tags = std::move(tags),
              .options = std::move(options),
          }) {}

  protected:
    void appendSummaryJson(Json& json) const override { appendBufferBloatJson(json); }
};

// The columns of both TWAMP kinds.
const std::vector<std::string>& twampColumns();

// A TWAMP session's train (not under load).
class TwampResult : public PacketTrainResult<TwampMeasurement> {
  public:
    static const std::vector<std::string>& columns() { return twampColumns(); }

    explicit TwampResult(std::string uri);
};

// The TWAMP train sent during the TCP bandwidth test.
class TwampBufferBloatResult : public BufferBloatResult<TwampMeasurement> {
  public:
    static const std::vector<std::string>& columns() { return twampColumns(); }

    explicit TwampBufferBloatResult(std::string uri);
};

}  // namespace tavri

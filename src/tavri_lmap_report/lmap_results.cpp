/*
 * Supplies what each result kind fixes at creation (action, task, identifier, role, columns) and
 * the summary fields some kinds add to their internal JSON form. A constructor fills an
 * LmapResultDefinition, through one of two local helpers or, for the TWAMP kinds, through the
 * train templates of the header, and hands it to the LmapResult base. Producers then fill the rows
 * and figures, and the append methods read those figures when the internal form is built, so
 * figures set later are not in it. The column lists are function-local statics, built once and
 * copied into each result.
 */
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {
namespace {

// The context kinds carry one empty tag name, which the writer drops.
const std::vector<std::string> kContextTags{""};

// An absent span gives null, so the key stays in the summary; a span of (100, 250) gives {"$1":
// 100, "$2": 250}, the start under "$1" and the end under "$2".
Json timeSpanJson(const std::optional<DesktopTcpBandwidthMeasureResult::TimeSpan>& span) {
    if (!span)
        return nullptr;
    return Json{{"$1", span->first}, {"$2", span->second}};
}

// The lists are taken by value and moved on, so the result owns them and a caller's later changes
// to its own lists do not reach it.
LmapResultDefinition contextDefinition(LmapAction action, std::string task, std::string_view uri,
                                       std::vector<std::string> role,
                                       std::vector<std::string> column, std::vector<Json> options) {
    return LmapResultDefinition{
        .action = action,
        .task = std::move(task),
        .uri = std::string(uri),
        .role = std::move(role),
        .column = std::move(column),
        .tags = kContextTags,
        .options = std::move(options),
    };
}

// A measurement kind: role "Src", no tags, no options.
LmapResultDefinition measurementDefinition(LmapAction action, std::string task, std::string uri,
                                           std::vector<std::string> column) {
    return LmapResultDefinition{
        .action = action,
        .task = std::move(task),
        .uri = std::move(uri),
        .role = {"Src"},
        .column = std::move(column),
        .tags = {},
        .options = {},
    };
}

}  // namespace

// PacketTrainResult calls this as its whole summary. The three keys are set whether or not a
// figure was measured, and each key is also a name that a tag or a key lookup can use, so renaming
// one changes what those find.
void IPacketTrainMetric::appendPacketTrainJson(Json& json) const {
    json["rttMedianMs"] = jsonOrNull(rttMedianMs);
    json["jitterMedianMs"] = jsonOrNull(jitterMedianMs);
    json["packetLossPercentage"] = jsonOrNull(packetLossPercentage);
}

// The counterpart of the packet-train summary for trains under load; BufferBloatResult writes
// these keys and not rttMedianMs or its siblings.
void BufferBloatFigures::appendBufferBloatJson(Json& json) const {
    json["rttUnderDownloadMs"] = jsonOrNull(rttUnderDownloadMs);
    json["rttUnderUploadMs"] = jsonOrNull(rttUnderUploadMs);
    json["jitterUnderDownloadMs"] = jsonOrNull(jitterUnderDownloadMs);
    json["jitterUnderUploadMs"] = jsonOrNull(jitterUnderUploadMs);
    json["packetLossPercentageUnderLoad"] = jsonOrNull(packetLossPercentageUnderLoad);
    // The four series are plain vectors, so one that was never filled is written as an empty
    // array, not as null.
    json["rttsUpload"] = rttsUpload;
    json["rttsDownload"] = rttsDownload;
    json["jittersUpload"] = jittersUpload;
    json["jittersDownload"] = jittersDownload;
    // These are plain integers too: a load window that was never recorded is written as 0, so a
    // reader has to take 0 as not set.
    json["startOfUploadTimestamp"] = startOfUploadTimestamp;
    json["endOfUploadTimestamp"] = endOfUploadTimestamp;
    json["startOfDownloadTimestamp"] = startOfDownloadTimestamp;
    json["endOfDownloadTimestamp"] = endOfDownloadTimestamp;
}

// ---------------------------------------------------------------------------------------

const std::vector<std::string>& AgentInfoResult::columns() {
    // The order here is the order of the cells in every row. Each name is looked up in the
    // record's JSON under its camelCase form, engine_name as engineName, so a renamed column needs
    // a matching record key.
    static const std::vector<std::string> columns{"engine_name", "engine_version", "agent_family",
                                                  "agent_environment_name",
                                                  "agent_environment_version"};
    return columns;
}

// The columns are fixed here and only the options come from the creator. The role is lower-case
// "src", while the measurement kinds use "Src"; the two are different texts in the report.
AgentInfoResult::AgentInfoResult(std::vector<Json> options)
    : LmapResultOf(contextDefinition(LmapAction::reportContext, "agent-info", metricUri, {"src"},
                                     columns(), std::move(options))) {}

// The constructor does not apply this list by itself: a result has the columns its creator passes,
// and the run passes these.
const std::vector<std::string>& DeviceInfoEnvironmentAttributesResult::runColumns() {
    static const std::vector<std::string> columns{
        "sequence",
        "sample_start_time",
        "wifi_reading_duration",
        "cpu_reading_duration",
        "memory_reading_duration",
        "wifi_ssid",
        "wifi_bssid",
        "wifi_standard",
        "wifi_channel_number",
        "wifi_channel_width",
        "wifi_channel_band",
        "wifi_current_tx_speed",
        "wifi_current_rx_speed",
        "wifi_maxlink_tx_speed",
        "wifi_maxlink_rx_speed",
        "wifi_rssi",
        "wifi_noise",
        "wifi_mcs_index",
        "wifi_nss",
        "wifi_security_protocol",
        "cpu_load",
        "memory_total_system_capacity",
        "memory_free_system_capacity",
        "memory_used_app_capacity",
    };
    return columns;
}

// Only the action, task and identifier are fixed; columns, options and role are used as given,
// without a check against runColumns().
DeviceInfoEnvironmentAttributesResult::DeviceInfoEnvironmentAttributesResult(
    std::vector<std::string> column, std::vector<Json> options, std::vector<std::string> role)
    : LmapResultOf(contextDefinition(LmapAction::reportContext,
                                     "tavri2_tavri-environment-attributes", metricUri,
                                     std::move(role), std::move(column), std::move(options))) {}

const std::vector<std::string>& DeviceInfoStaticEnvironmentAttributesResult::runColumns() {
    static const std::vector<std::string> columns{
        "device_manufacturer",      "device_model",
        "device_chipset",           "operating_system_name",
        "operating_system_version", "battery_level",
        "energy_saving_enabled"};
    return columns;
}

DeviceInfoStaticEnvironmentAttributesResult::DeviceInfoStaticEnvironmentAttributesResult(
    std::vector<std::string> column, std::vector<Json> options, std::vector<std::string> role)
    : LmapResultOf(contextDefinition(LmapAction::reportContext,
                                     "tavri2_tavri-static-environment-attributes", metricUri,
                                     std::move(role), std::move(column), std::move(options))) {}

const std::vector<std::string>& GeolocationResult::runColumns() {
    static const std::vector<std::string> columns{"timestamp", "source",    "source_other",
                                                  "latitude",  "longitude", "accuracy"};
    return columns;
}

GeolocationResult::GeolocationResult(std::vector<std::string> column, std::vector<Json> options,
                                     std::vector<std::string> role)
    : LmapResultOf(contextDefinition(LmapAction::reportGeolocation, "tavri2_tavri-geolocation",
                                     metricUri, std::move(role), std::move(column),
                                     std::move(options))) {}

const std::vector<std::string>& NetworkDiagnosticResult::columns() {
    static const std::vector<std::string> columns{
        "internet_http_reachable",  "internet_http_response_time",
        "tcp_connection_succeeded", "tcp_connection_time",
        "gateway_ping_succeeded",   "gateway_ping_latency",
        "host_dns_resolved",        "host_dns_resolution_time",
        "alt_dns_resolved",         "tcp_ports_connected",
        "tcp_ports_failed",
    };
    return columns;
}

// metricUri is a string_view, which does not convert to std::string implicitly, hence the explicit
// copy.
NetworkDiagnosticResult::NetworkDiagnosticResult()
    : LmapResultOf(measurementDefinition(LmapAction::reportNetworkDiagnostic, "network-diagnostic",
                                         std::string(metricUri), columns())) {}

// ---------------------------------------------------------------------------------------

const std::vector<std::string>& DnsResult::columns() {
    static const std::vector<std::string> columns{"measurement-type", "ip-family",
                                                  "resolver-ip-address", "query-time-microseconds",
                                                  "result"};
    return columns;
}

DnsResult::DnsResult()
    : LmapResultOf(
          measurementDefinition(LmapAction::reportDns, "dns", std::string(metricUri), columns())) {}

const std::vector<std::string>& ConnectionEndpointsResult::columns() {
    static const std::vector<std::string> columns{
        "connection-id",         "local-address-family", "local-address", "local-port",
        "remote-address-family", "remote-address",       "remote-port",   "observer"};
    return columns;
}

// The identifier comes from the creator because TCP and UDP endpoints share this kind but have
// different metric identifiers.
ConnectionEndpointsResult::ConnectionEndpointsResult(std::string uri)
    : LmapResultOf(measurementDefinition(LmapAction::connectionEndpoints, "connectionEndpoints",
                                         std::move(uri), columns())) {
    // measurementDefinition has just set the role to "Src"; clearing it once the base is built
    // leaves this kind with no role.
    role.clear();
}

// Filters into a temporary result and lets the common table builder do the rest, leaving this
// object unchanged. Only the identifier and the kept rows are carried over; columns and role are
// the constructor's, even if they were changed on this object. Entries {A, absent, all-null} give
// a table with the single row A.
LmapTable ConnectionEndpointsResult::toLmapTable() const {
    ConnectionEndpointsResult known(uri);
    for (const auto& value : values) {
        // The presence test must come first, since calling isAllNull() through an empty optional
        // is undefined. The table builder would skip absent entries anyway, but an all-null one
        // would become a row.
        if (value && !value->isAllNull())
            known.values.push_back(value);
    }
    return lmapTableFromReport(known);
}

const std::vector<std::string>& DesktopTcpBandwidthMeasureResult::columns() {
    static const std::vector<std::string> columns{"sequence", "bits", "streams", "intervalMs",
                                                  "direction"};
    return columns;
}

DesktopTcpBandwidthMeasureResult::DesktopTcpBandwidthMeasureResult(std::string uri)
    : LmapResultOf(
          measurementDefinition(LmapAction::bandwidthTcp, "tcpbw", std::move(uri), columns())) {}

// All four keys are set even when a phase did not run. The rates are written download first and
// the time spans upload first; keep this order, as the base expects the fields in order.
void DesktopTcpBandwidthMeasureResult::appendSummaryJson(Json& json) const {
    json["downloadWeightedMedianBps"] = jsonOrNull(downloadWeightedMedianBps);
    json["uploadWeightedMedianBps"] = jsonOrNull(uploadWeightedMedianBps);
    json["uploadTimestamps"] = timeSpanJson(uploadTimestamps);
    json["downloadTimestamps"] = timeSpanJson(downloadTimestamps);
}

// ---------------------------------------------------------------------------------------

const std::vector<std::string>& twampColumns() {
    // Both TWAMP kinds share this list and the TwampMeasurement record, so a change here alters
    // the tables of the plain train and of the train under load.
    static const std::vector<std::string> columns{
        "senderSeqNum",        "reflectorSeqNum",     "receiverSeqNum", "senderTimeUs",
        "reflectorRecvTimeUs", "reflectorSendTimeUs", "receiverTimeUs", "rttUs"};
    return columns;
}

// The two empty arguments are the options and then the tags, so a new result has neither until its
// producer adds them. The template sets the action and the task "twamp".
TwampResult::TwampResult(std::string uri)
    : PacketTrainResult(twampColumns(), {}, {}, std::move(uri)) {}

// Takes the same arguments as TwampResult, but its template sets the bufferbloat action and the
// task "twamp_bufferbloat".
TwampBufferBloatResult::TwampBufferBloatResult(std::string uri)
    : BufferBloatResult(twampColumns(), {}, {}, std::move(uri)) {}

}  // namespace tavri

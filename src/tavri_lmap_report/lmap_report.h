// tavri_lmap_report/lmap_report: the LMAP report of one measurement run (RFC 8193/8194 model
// in JSON), the base of every result kind, and the writer whose exact text the collector and
// the stored reports depend on.
//
// Every engine and context service hands its outcome to the run as one LmapResult; the run
// gathers them into an LmapReport and writes it with `writeJson(report.toJson())`. Writing an
// unchanged report twice gives the same bytes.
#pragma once

#include "tavri_common/enums.h"
#include "tavri_common/json.h"
#include "tavri_common/peer_records.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavri {

// ---------------------------------------------------------------------------------------
// LmapAction: the LMAP action of a result, with its wire text.

enum class LmapAction {
    reportServiceList,
    bandwidthTcp,
    bandwidthUdp,
    bandwidthDownloadWeb,
    bandwidthUploadWeb,
    packettrainWebsocketWeb,
    packettrainUdp,
    packettrainBufferbloatWebsocketWeb,
    packettrainBufferbloatUdp,
    reportNetworkDiagnostic,
    reportGeolocation,
    reportDns,
    reportContext,
    connectionEndpoints,
};

struct LmapActionRow {
    LmapAction value;
    std::string_view name;
    std::string_view text;
};

template <>
struct EnumTable<LmapAction> {
    using Row = LmapActionRow;
    static constexpr std::string_view typeName = "LmapAction";
    static constexpr std::array rows{
        Row{LmapAction::reportServiceList, "reportServiceList", "report-service-list"},
        Row{LmapAction::bandwidthTcp, "bandwidthTcp", "bandwidth-tcp"},
        Row{LmapAction::bandwidthUdp, "bandwidthUdp", "bandwidth-udp"},
        Row{LmapAction::bandwidthDownloadWeb, "bandwidthDownloadWeb",
            "bandwidth-download-web-http"},
        Row{LmapAction::bandwidthUploadWeb, "bandwidthUploadWeb", "bandwidth-upload-web-http"},
        Row{LmapAction::packettrainWebsocketWeb, "packettrainWebsocketWeb",
            "packettrain-websocket-web-tcp"},
        Row{LmapAction::packettrainUdp, "packettrainUdp", "packettrain-udp"},
        Row{LmapAction::packettrainBufferbloatWebsocketWeb, "packettrainBufferbloatWebsocketWeb",
            "packettrain-bufferbloat-websocket-web-tcp"},
        Row{LmapAction::packettrainBufferbloatUdp, "packettrainBufferbloatUdp",
            "packettrain-bufferbloat-udp"},
        Row{LmapAction::reportNetworkDiagnostic, "reportNetworkDiagnostic",
            "report-network-diagnostic"},
        Row{LmapAction::reportGeolocation, "reportGeolocation", "report-geolocation"},
        Row{LmapAction::reportDns, "reportDns", "report-dns"},
        Row{LmapAction::reportContext, "reportContext", "report-context"},
        Row{LmapAction::connectionEndpoints, "connectionEndpoints", "connection-endpoints"},
    };
    static constexpr std::string_view wire(const Row& row) { return row.text; }
};
static_assert(enum_detail::rowsInOrder<LmapAction>());

// "packettrain-udp"
constexpr std::string_view lmapActionText(LmapAction action) {
    return wireText(action);
}

// ---------------------------------------------------------------------------------------
// The smaller records of a report.

struct LmapFunction {
    std::string uri;  // metric identifier
    std::vector<std::string> role;

    Json toJson() const;
    bool operator==(const LmapFunction&) const = default;
};

// One table row; every cell the program writes is a text.
struct LmapRow {
    std::vector<std::string> value;

    Json toJson() const;
    bool operator==(const LmapRow&) const = default;
};

struct LmapTable {
    std::vector<LmapFunction> function;
    std::vector<std::string> column;
    std::vector<LmapRow> row;

    Json toJson() const;
    bool operator==(const LmapTable&) const = default;
};

struct LmapOption {
    std::string id;
    std::string value;  // compact JSON text of the parameter's value

    Json toJson() const;
    bool operator==(const LmapOption&) const = default;
};

// One option before it is written: a capitalised option key and its value.
struct MetricParameter {
    std::string name;
    Json value;

    Json toJson() const;
    bool operator==(const MetricParameter&) const = default;
};

// Why a result failed. Producers name their failures ("TwampError", "TcpbwError", "DnsError").
struct LmapError {
    std::string name;
    std::string message;
    std::optional<std::string> stack;

    Json toJson() const;
    // "message: <message>, name: <name>, stack: <stack or null>"
    std::string toString() const;
    bool operator==(const LmapError&) const = default;
};

// A key lookup on a result kind that has none.
class UnimplementedError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// ---------------------------------------------------------------------------------------
// The report's namespace texts.

// Four texts fixed for the life of the process; every task name and the three fixed tags of
// every result carry `prefix`, and so do the engines' peer-name tags.
struct LmapReportConstants {
    std::string prefix;                // the namespace domain with every "/" replaced by "-"
    std::string lmapResultVersionTag;  // prefix + "_task-version:" + engine version
    std::string engineNameTag;         // prefix + "_engine-name:" + engine name
    std::string engineVersionTag;      // prefix + "_engine-version:" + engine version

    // The texts for a namespace domain and an engine version; `lmapReportConstants()` is this
    // applied once to the setting and to EnvironmentConf's engine version.
    static LmapReportConstants build(std::string_view namespaceDomain,
                                     std::string_view engineVersion);

    bool operator==(const LmapReportConstants&) const = default;
};

// The setting that names the report's namespace domain.
inline constexpr const char* lmapNamespaceVariable = "TAVRI_REPORT_NAMESPACE";

// The setting, as the settings source finds it.
std::string lmapNamespaceDomain();

// Computed on first use (thread-safe) and never changed afterwards.
const LmapReportConstants& lmapReportConstants();

// ---------------------------------------------------------------------------------------
// LmapResult: the base of every result kind.

// The parts a kind fixes (or its creator passes) when a result is made.
struct LmapResultDefinition {
    LmapAction action = LmapAction::reportContext;
    std::string task;  // without the namespace prefix
    std::string uri;   // metric identifier of the main table
    std::vector<std::string> role;
    std::vector<std::string> column;
    std::vector<std::string> tags;
    std::vector<Json> options;  // maps from text to any value
};

// One measurement's or one context's outcome. Producers fill the public fields after
// creation; the writer only reads them. The record rows live in the typed `values` of
// LmapResultOf<Record>.
class LmapResult {
  public:
    static constexpr std::string_view defaultSchedule = "user-initiated-default-quality-test";

    explicit LmapResult(LmapResultDefinition definition);
    virtual ~LmapResult() = default;

    std::optional<PeerService> peerService;
    std::optional<IpFamily> ipFamily;
    std::optional<LmapError> error;
    Status status = Status::ok;
    int64_t eventMs = 0;  // epoch ms
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string uri;
    std::vector<std::string> role;
    std::vector<std::string> column;
    std::vector<LmapTable> additionalTables;
    std::string task;
    // Names resolved against the result when written: a name that is a key of the internal
    // form is written as "name:<JSON text of the value>", any other name unchanged.
    std::vector<std::string> tags;
    std::vector<Json> options;
    Json parameters = Json::object();
    LmapAction action;
    std::string schedule{defaultSchedule};

    // The JSON forms of `values`, in order, null for an absent entry.
    virtual Json valuesToJson() const = 0;

    // The internal form: the base keys in field order, then the kind's summary fields.
    Json toJson() const;

    // The value under `key` in the internal form, or none. Fails with UnimplementedError
    // ("operator [] not implemented") on a kind without a lookup.
    std::optional<Json> operator[](std::string_view key) const;

    // Whether this kind answers key lookups from its internal form.
    virtual bool hasKeyLookup() const { return false; }

  protected:
    LmapResult(const LmapResult&) = default;
    LmapResult& operator=(const LmapResult&) = default;

    // Appends the kind's summary fields, in order, after the base keys.
    virtual void appendSummaryJson(Json& /*json*/) const {}
};

using LmapResultPtr = std::shared_ptr<LmapResult>;
using LmapResultList = std::vector<LmapResultPtr>;

// A record type of a result's rows: anything with a JSON form.
template <typename Record>
concept LmapRecord = requires(const Record& record) {
    { record.toJson() } -> std::convertible_to<Json>;
};

// The base of the kinds, with its rows typed. An entry may be absent; it gives no row.
template <LmapRecord Record>
class LmapResultOf : public LmapResult {
  public:
    using RecordType = Record;
    using LmapResult::LmapResult;

    std::vector<std::optional<Record>> values;

    // Every kind answers key lookups but the one that overrides this.
    bool hasKeyLookup() const override { return true; }

    Json valuesToJson() const override {
        Json array = Json::array();
        for (const auto& value : values)
            array.push_back(value ? Json(value->toJson()) : Json(nullptr));
        return array;
    }
};

// ---------------------------------------------------------------------------------------
// The report and its writer.

class LmapReport {
  public:
    // `result` is the run's own list, shared rather than copied.
    LmapReport(std::string date, std::string agentId, std::shared_ptr<LmapResultList> result);
    LmapReport(std::string date, std::string agentId, LmapResultList result);

    std::string date;  // ISO-8601 UTC
    std::string agentId;
    std::shared_ptr<LmapResultList> result;

    // {"date", "agent-id", "result": [...]}. Fails with std::invalid_argument when two option
    // keys of a result capitalise to the same name; nothing partial is produced.
    Json toJson() const;
    Json toJson(const LmapReportConstants& constants) const;

    static Json toLmapResultJson(const LmapResult& result);
    static Json toLmapResultJson(const LmapResult& result, const LmapReportConstants& constants);

    // "1970-01-01T00:00:00.000Z": UTC, always three digits of milliseconds.
    static std::string milisecondsToDatetimeString(int64_t ms);
};

// The peer part of a result's parameters: {} without a service, otherwise
// {"basePath", "hostname", "ports", "ipFamily": "4"/"6" or null}.
Json lmapParameterFromMeasurementPeer(const std::optional<PeerService>& peerService,
                                      std::optional<IpFamily> ipFamily);

// Every entry of every options map, its key capitalised, sorted by name.
std::vector<MetricParameter> objectPropertiesAsMetricParameters(const std::vector<Json>& options);
// Fails with std::invalid_argument("param was already included") when `name` is taken.
void verifyUniqueParamName(const std::vector<MetricParameter>& parameters, std::string_view name);
std::vector<LmapOption> lmapOptionFromMetricParam(const std::vector<MetricParameter>& parameters);

// The main table: one function (uri, role), the columns, one row per present value.
LmapTable lmapTableFromReport(const LmapResult& result);
// One cell per column, looked up in `json` under the column's camelCase form.
LmapRow toLmapRow(const std::vector<std::string>& columns, const Json& json);

inline constexpr std::string_view lmapErrorMetricUri =
    "urn:ietf:metrics:perf:Priv_SPMonitor_Active_Error__Multiple_Raw";
LmapTable lmapErrorTableFromTaskAndReports(const LmapResult& result);
LmapRow toLmapErrorRow(const LmapResult& result, const LmapError& error);

}  // namespace tavri

/*
 * Checks the result kinds of the LMAP report against values written out by hand. A table of kinds
 * pairs a factory for each result with its expected action, task, uri and role, and two tests walk
 * it: one compares column names with record keys, the other the report JSON with the table. The
 * remaining tests build results directly and look at the internal JSON form, key lookup, and the
 * tables for TWAMP and connection endpoints. Key order counts in several checks, so reordering
 * fields in a result can fail them.
 */
#include "tavri_lmap_report/lmap_results.h"

#include "tavri_common/word_case.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavri {
namespace {

// Serves both as the role argument of three factories and as the expected role of the kinds that
// report none.
const std::vector<std::string> kNoRole;

struct KindCase {
    std::string name;
    // Builds a fresh result on each call, so no test sees changes another made to it.
    std::function<LmapResultPtr()> make;
    Json record;  // the JSON form of a default record of the kind's row type
    std::string action;
    // The task without its namespace prefix; the test puts "ns_" in front, so "dns" is expected as
    // "ns_dns".
    std::string task;
    std::string uri;
    // Compared exactly, case included: the agent info kind has "src" where others have "Src".
    std::vector<std::string> role;
};

std::vector<KindCase> kindCases() {
    // The two TWAMP factories capture this by value, because they are called after this function
    // has returned and its locals are gone.
    const std::string twampUri = "urn:twamp";
    return {
        {"AgentInfoResult",
         [] { return std::make_shared<AgentInfoResult>(); },
         AgentInfo().toJson(),
         "report-context",
         "agent-info",
         std::string(AgentInfoResult::metricUri),
         {"src"}},
        {"DeviceInfoEnvironmentAttributesResult",
         [] {
             // Columns, an empty list and the role are handed in by the caller for this kind and
             // the next two; the other kinds take a uri at most.
             return std::make_shared<DeviceInfoEnvironmentAttributesResult>(
                 DeviceInfoEnvironmentAttributesResult::runColumns(), std::vector<Json>{}, kNoRole);
         },
         DeviceInfoEnvironmentAttributes().toJson(), "report-context",
         "tavri2_tavri-environment-attributes",
         std::string(DeviceInfoEnvironmentAttributesResult::metricUri), kNoRole},
        {"DeviceInfoStaticEnvironmentAttributesResult",
         [] {
             return std::make_shared<DeviceInfoStaticEnvironmentAttributesResult>(
                 DeviceInfoStaticEnvironmentAttributesResult::runColumns(), std::vector<Json>{},
                 kNoRole);
         },
         DeviceInfoStaticEnvironmentAttributes().toJson(), "report-context",
         "tavri2_tavri-static-environment-attributes",
         std::string(DeviceInfoStaticEnvironmentAttributesResult::metricUri), kNoRole},
        {"GeolocationResult",
         [] {
             return std::make_shared<GeolocationResult>(GeolocationResult::runColumns(),
                                                        std::vector<Json>{}, kNoRole);
         },
         GeolocationPosition().toJson(), "report-geolocation", "tavri2_tavri-geolocation",
         std::string(GeolocationResult::metricUri), kNoRole},
        {"NetworkDiagnosticResult",
         [] { return std::make_shared<NetworkDiagnosticResult>(); },
         NetworkDiagnosticValue().toJson(),
         "report-network-diagnostic",
         "network-diagnostic",
         "Priv_MPMonitor_Active_TCP-UDP-ICMP-NetworkConnectionDiagnostics__Enumerated_Singleton",
         {"Src"}},
        {"DnsResult",
         [] { return std::make_shared<DnsResult>(); },
         DnsMeasurement().toJson(),
         "report-dns",
         "dns",
         "urn:ietf:metrics:perf:Priv_MPMonitor_Active_UDP_DNSReflect_Multiple_Raw",
         {"Src"}},
        {"ConnectionEndpointsResult",
         [] { return std::make_shared<ConnectionEndpointsResult>("urn:ends"); },
         ConnectionEndpoints().toJson(), "connection-endpoints", "connectionEndpoints", "urn:ends",
         kNoRole},
        {"DesktopTcpBandwidthMeasureResult",
         [] { return std::make_shared<DesktopTcpBandwidthMeasureResult>("urn:tcpbw"); },
         DesktopTcpBandwidthMeasure().toJson(),
         "bandwidth-tcp",
         "tcpbw",
         "urn:tcpbw",
         {"Src"}},
        {"TwampResult",
         [twampUri] { return std::make_shared<TwampResult>(twampUri); },
         TwampMeasurement().toJson(),
         "packettrain-udp",
         "twamp",
         twampUri,
         {"Src"}},
        {"TwampBufferBloatResult",
         [twampUri] { return std::make_shared<TwampBufferBloatResult>(twampUri); },
         TwampMeasurement().toJson(),
         "packettrain-bufferbloat-udp",
         "twamp_bufferbloat",
         twampUri,
         {"Src"}},
    };
}

// A typo in a column would silently give empty cells in every report.
TEST(LmapResults, EveryColumnMeetsAKeyOfItsRecord) {
    for (const auto& kind : kindCases()) {
        const LmapResultPtr result = kind.make();
        // Without this check a kind with no columns would pass, as the loop below would have
        // nothing to compare.
        EXPECT_FALSE(result->column.empty()) << kind.name;
        for (const auto& column : result->column) {
            // The key must be present in a default record, whatever its value. So toJson() has to
            // write unset fields too, and a column must turn into the exact key once camelCase has
            // been applied.
            EXPECT_TRUE(kind.record.contains(camelCase(column))) << kind.name << ": " << column;
        }
    }
}

TEST(LmapResults, FixedPartsOfEachKind) {
    const LmapReportConstants constants = LmapReportConstants::build("ns", "v");
    // Array equality includes order, so the tags must come out as result version, engine name,
    // engine version.
    const Json fixedTags = Json::array(
        {constants.lmapResultVersionTag, constants.engineNameTag, constants.engineVersionTag});
    for (const auto& kind : kindCases()) {
        const LmapResultPtr result = kind.make();
        const Json json = LmapReport::toLmapResultJson(*result, constants);
        EXPECT_EQ(json["action"], kind.action) << kind.name;
        EXPECT_EQ(json["task"], "ns_" + kind.task) << kind.name;
        EXPECT_EQ(json["table"][0]["function"][0]["uri"], kind.uri) << kind.name;
        EXPECT_EQ(json["table"][0]["function"][0]["role"], Json(kind.role)) << kind.name;
        EXPECT_EQ(json["tag"], fixedTags) << kind.name;  // the context kinds' empty tag is dropped
        // Empty parameters are an object and empty options an array; a null in either place would
        // not compare equal.
        EXPECT_EQ(json["parameters"], Json::object()) << kind.name;
        EXPECT_EQ(json["option"], Json::array()) << kind.name;
        EXPECT_EQ(result->schedule, "user-initiated-default-quality-test");
        EXPECT_EQ(result->status, Status::ok);
        // A kind added to the table is expected to have key lookup unless it is named here.
        EXPECT_EQ(result->hasKeyLookup(), kind.name != "NetworkDiagnosticResult") << kind.name;
    }
}

// Keys of the internal form after the base keys.
std::vector<std::string> summaryKeys(const LmapResult& result) {
    std::vector<std::string> keys;
    bool afterSchedule = false;
    // Kept in a named variable because items() refers to the object it is called on, which must
    // outlive the loop.
    const Json json = result.toJson();
    for (const auto& [key, value] : json.items()) {
        // Tested before the flag is set below, so "schedule" itself stays out of the list. Without
        // a "schedule" key the list would be empty.
        if (afterSchedule)
            keys.push_back(key);
        if (key == "schedule")
            afterSchedule = true;
    }
    return keys;
}

TEST(LmapResults, InternalFormCarriesTheSummaryFieldsInOrder) {
    // Nothing is set on this result, yet its three summary keys are expected: unset fields are
    // written as well.
    const TwampResult twamp("u");
    EXPECT_EQ(summaryKeys(twamp),
              (std::vector<std::string>{"rttMedianMs", "jitterMedianMs", "packetLossPercentage"}));

    TwampBufferBloatResult underLoad("u");
    underLoad.rttsUpload = {1.5, 2.0};
    underLoad.endOfDownloadTimestamp = 42;
    EXPECT_EQ(summaryKeys(underLoad),
              (std::vector<std::string>{
                  "rttUnderDownloadMs", "rttUnderUploadMs", "jitterUnderDownloadMs",
                  "jitterUnderUploadMs", "packetLossPercentageUnderLoad", "rttsUpload",
                  "rttsDownload", "jittersUpload", "jittersDownload", "startOfUploadTimestamp",
                  "endOfUploadTimestamp", "startOfDownloadTimestamp", "endOfDownloadTimestamp"}));
    // Lookup gives an optional, hence the dereference. The text form also shows that 2.0 keeps its
    // decimal point.
    EXPECT_EQ(writeJson(*underLoad["rttsUpload"]), "[1.5,2.0]");
    // Fields left unset still answer to their key: a list as an empty array, a timestamp as 0.
    EXPECT_EQ(underLoad["rttsDownload"], Json::array());
    EXPECT_EQ(underLoad["startOfUploadTimestamp"], 0);
    EXPECT_EQ(underLoad["endOfDownloadTimestamp"], 42);

    DesktopTcpBandwidthMeasureResult tcp("u");
    tcp.downloadWeightedMedianBps = 93.5e6;
    tcp.downloadTimestamps = {{1000, 12000}};
    EXPECT_EQ(summaryKeys(tcp),
              (std::vector<std::string>{"downloadWeightedMedianBps", "uploadWeightedMedianBps",
                                        "uploadTimestamps", "downloadTimestamps"}));
    // The pair is written as an object, its first value under "$1" and its second under "$2".
    EXPECT_EQ(writeJson(*tcp["downloadTimestamps"]), R"({"$1":1000,"$2":12000})");
    // An unset pair is a JSON null, which differs from the std::nullopt that an unknown key gives
    // below.
    EXPECT_EQ(tcp["uploadTimestamps"], Json(nullptr));
    EXPECT_EQ(tcp["downloadWeightedMedianBps"], 93.5e6);
    EXPECT_EQ(tcp["noSuchKey"], std::nullopt);

    // The base keys come first, in field order.
    std::vector<std::string> baseKeys;
    const Json base = DnsResult().toJson();
    for (const auto& [key, value] : base.items())
        baseKeys.push_back(key);
    // The whole list is compared, so "schedule" must be the last base key; summaryKeys relies on
    // that to find where the summary starts. The names here are "tags" and "options", while the
    // report form has "tag" and "option".
    EXPECT_EQ(baseKeys, (std::vector<std::string>{
                            "values", "peerService", "ipFamily", "error", "status", "eventMs",
                            "startMs", "endMs", "uri", "role", "column", "additionalTables", "task",
                            "tags", "options", "parameters", "action", "schedule"}));
}

TEST(LmapResults, TwampKindsWriteTheSameTableAndDifferInActionAndTask) {
    const TwampMeasurement row{3, 3, 2, 100, 150, 160, 230, 120};
    TwampResult train("urn:t");
    TwampBufferBloatResult underLoad("urn:t");
    train.values = {row};
    underLoad.values = {row};
    // Both results were given the same uri, which is part of the table's function entry; different
    // uris would make the tables differ.
    EXPECT_EQ(lmapTableFromReport(train), lmapTableFromReport(underLoad));
    // The eight numbers of the row become strings in the order they were given above.
    EXPECT_EQ(lmapTableFromReport(train).row.at(0).value,
              (std::vector<std::string>{"3", "3", "2", "100", "150", "160", "230", "120"}));
    EXPECT_NE(train.action, underLoad.action);
    EXPECT_NE(train.task, underLoad.task);

    // The run picks latency results by their mark.
    const LmapResultPtr results[] = {std::make_shared<TwampResult>("u"),
                                     std::make_shared<TwampBufferBloatResult>("u"),
                                     std::make_shared<DnsResult>()};
    // A dynamic_cast of a pointer gives null when the object lacks that base. The buffer bloat
    // kind must not carry IPacketTrainMetric, although its table equals that of TwampResult, or it
    // would be picked as a plain latency result.
    EXPECT_NE(dynamic_cast<const IPacketTrainMetric*>(results[0].get()), nullptr);
    EXPECT_EQ(dynamic_cast<const IPacketTrainMetric*>(results[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<const BufferBloatMetric*>(results[1].get()), nullptr);
    EXPECT_EQ(dynamic_cast<const IPacketTrainMetric*>(results[2].get()), nullptr);
}

TEST(LmapResults, EndpointsTableKeepsOnlyKnownEndpoints) {
    ConnectionEndpointsResult endpoints(std::string(ConnectionEndpointsResult::tcpMetricUri));
    // Unknown parts are the text "null", not an absent value. The first two fields are filled in,
    // and they alone do not earn the entry a row.
    const ConnectionEndpoints allNull{"0", "ma", "null", "null", "null", "null", "null", "null"};
    ConnectionEndpoints remoteOnly = allNull;
    remoteOnly.remoteAddressFamily = "ip6";
    remoteOnly.remoteAddress = "2001:db8::1";
    // Three entries go in and one row comes out: the first has no known endpoint part, the second
    // has no value, and the third has a remote address.
    endpoints.values = {allNull, std::nullopt, remoteOnly};
    endpoints.role = {"changed"};  // the table always has an empty role list

    const LmapTable table = endpoints.toLmapTable();
    ASSERT_EQ(table.function.size(), 1u);
    EXPECT_EQ(table.function[0],
              (LmapFunction{std::string(ConnectionEndpointsResult::tcpMetricUri), {}}));
    EXPECT_EQ(table.column, ConnectionEndpointsResult::columns());
    ASSERT_EQ(table.row.size(), 1u);
    // "ma" is the second field of the record but the last cell of the row, so cells follow
    // columns() and not the field order.
    EXPECT_EQ(table.row[0].value, (std::vector<std::string>{"0", "null", "null", "null", "ip6",
                                                            "2001:db8::1", "null", "ma"}));
    EXPECT_EQ(endpoints.values.size(), 3u);  // the result itself is unchanged
}

}  // namespace
}  // namespace tavri

/*
 * Checks how measurement results become an LMAP report in JSON. Four builder functions make
 * results with fixed times and values, and the main test writes them as one report and compares it
 * with a stored file byte for byte. The other tests take the steps of that path one at a time:
 * constants, times, status and error table, parameters, options, cells, rows and tags. They pass
 * kConstants explicitly, so the written tags do not depend on the environment; only the test of
 * the process constants reads and changes an environment variable, and it puts the old value back.
 */
#include "tavri_lmap_report/lmap_report.h"
#include "tavri_lmap_report/lmap_results.h"

#include "tavri_common/environment_conf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace tavri {
namespace {

// The slash of the namespace becomes a hyphen in the prefix, so tags begin with
// "tavri.quorel.org-lab".
const LmapReportConstants kConstants =
    LmapReportConstants::build("tavri.quorel.org/lab", "linux/v1.0.78 build 178 ab5e871");

// The hand-written report; its line breaks only separate the results for the reader.
std::string goldenReport() {
    std::ifstream in(std::string(TAVRI_LMAP_FIXTURES) + "/golden_report.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string golden = text.str();
    // JSON writes a line break inside a string as an escape, so a raw one in the file can only be
    // layout and may be removed. A file that could not be opened gives an empty text, and the
    // comparison fails.
    std::erase(golden, '\n');
    return golden;
}

// The four times are offsets in microseconds from one base, which keeps the rows short.
TwampMeasurement twampRow(int64_t seq, int64_t sent, int64_t peerIn, int64_t peerOut,
                          int64_t back) {
    const int64_t base = 1773500966000000;
    // The last value is the round trip without the time spent at the peer: (back - sent) -
    // (peerOut - peerIn). For the offsets 0, 4000, 4100, 8300 that is 8300 - 100 = 8200.
    return TwampMeasurement{seq,           seq,
                            seq,           base + sent,
                            base + peerIn, base + peerOut,
                            base + back,   back + peerIn - sent - peerOut};
}

LmapResultPtr twampResult() {
    auto result = std::make_shared<TwampResult>(
        "urn:ietf:metrics:perf:Priv_MPMonitor_Active_UDP-Periodic-LossThresholdUs2000000-"
        "IntervalDurationUs30000-"
        "PacketCount200-PacketSizeBytes128__Multiple_Raw");
    // The missing measurement in the middle has no cells, so it must not leave a row in the table.
    result->values = {twampRow(0, 0, 4000, 4100, 8300), std::nullopt,
                      twampRow(1, 30000, 34500, 34600, 39100)};
    result->peerService = PeerService{ServicesEnum::twamp, "udp", "ipv4.poa-p1.lab.test",
                                      std::vector<int64_t>{862}, "/twamp"};
    result->ipFamily = IpFamily::ipv4;
    result->eventMs = result->startMs = 1773500966000;
    result->endMs = 1773500974035;
    result->tags = {kConstants.prefix + "_peer-name:ipv4.poa-p1.lab.test",
                    "",
                    "ipFamily",
                    "rttMedianMs",
                    "packetLossPercentage",
                    "jitterMedianMs"};
    // Set by hand, not computed, but it agrees with the rows: their round trips are 8200 and 9000
    // µs, with a median of 8600 µs or 8.6 ms.
    result->rttMedianMs = 8.6;
    result->packetLossPercentage = 0.0;
    result->options = {Json{{"rate", 1}, {"burst", "x"}}, Json{{"lossThreshold", 2.0}}};
    // The peer service also brings a hostname, so two values compete for the same parameter and
    // the stored report fixes which one is written.
    result->parameters = Json{{"hostname", "override.lab.test"}, {"packetCount", 200}};

    ConnectionEndpointsResult endpoints{std::string(ConnectionEndpointsResult::udpMetricUri)};
    // The "null" entries are ordinary strings here, not absent values.
    endpoints.values = {
        ConnectionEndpoints{"0", "ma", "null", "null", "40000", "ip4", "192.0.2.10", "862"},
        ConnectionEndpoints{"0", "ma", "null", "null", "null", "null", "null", "null"}};
    result->additionalTables.push_back(endpoints.toLmapTable());
    return result;
}

LmapResultPtr failedDnsResult() {
    auto result = std::make_shared<DnsResult>();
    DnsMeasurement query;
    query.measurementType = DnsMeasurementType::reflectPriming;
    query.resolverIpAddress = "192.0.2.53";
    query.queryTimeMicroseconds = 15321;
    query.ipFamily = IpFamilyDnsMeasurement::ip4;
    query.result = Json{{"error", true}};
    query.errorType = DnsErrorType::temporary;
    result->values = {query};
    // Unlike in the other results, eventMs is left at its default.
    result->startMs = 1773500960005;
    result->endMs = 1773500974035;
    result->status = Status::error;
    // The quotes in the message test nested escaping: the error is written as JSON text inside a
    // cell, which is itself a JSON string.
    result->error = LmapError{"DnsError", "Lookup timed out: \"x\"", std::nullopt};
    return result;
}

LmapResultPtr agentInfoResult() {
    auto result = std::make_shared<AgentInfoResult>();
    AgentInfo info;
    info.engineVersion = "linux/v1.0.78 build 178 ab5e871";
    info.agentEnvironmentName = "linux";
    // With the field empty, the written cell does not depend on the value a fresh AgentInfo starts
    // with.
    info.agentEnvironmentVersion.reset();
    result->values = {info};
    result->eventMs = result->startMs = 1773500975000;
    result->endMs = 1773500975002;
    return result;
}

LmapResultPtr geolocationResult() {
    auto result = std::make_shared<GeolocationResult>(
        GeolocationResult::runColumns(), std::vector<Json>{}, std::vector<std::string>{});
    result->values = {
        GeolocationPosition{1773500975001, -30.0, -51.2177, 15, "linux-geolocator", ""}};
    result->startMs = 1773500975000;
    result->endMs = 1773500975002;
    return result;
}

TEST(LmapReport, WritesTheGoldenReportByteForByte) {
    const LmapReport report(
        "2026-03-14T15:09:36.250Z", "agent-7f3a",
        LmapResultList{twampResult(), failedDnsResult(), agentInfoResult(), geolocationResult()});
    const std::string written = writeJson(report.toJson(kConstants));
    EXPECT_EQ(written, goldenReport());
    // Writing a second time must give the same text, so toJson may not use up or change the
    // results.
    EXPECT_EQ(writeJson(report.toJson(kConstants)), written);
}

TEST(LmapReport, SharesTheRunsListOfResults) {
    auto results = std::make_shared<LmapResultList>();
    const LmapReport report("d", "a", results);
    // Added after the report was made: the report holds the shared list, not a copy, so a run can
    // keep filling it.
    results->push_back(agentInfoResult());
    EXPECT_EQ(report.toJson(kConstants)["result"].size(), 1u);
}

TEST(LmapReport, ProcessConstantsComeFromTheNamespaceSettingAndTheEngineVersion) {
    EXPECT_EQ(lmapReportConstants(),
              LmapReportConstants::build(lmapNamespaceDomain(), EnvironmentConf::engineVersion()));
    EXPECT_EQ(kConstants.prefix, "tavri.quorel.org-lab");
    EXPECT_EQ(kConstants.engineNameTag, "tavri.quorel.org-lab_engine-name:quorel_tavri2_tavri-app");

    const char* saved = std::getenv(lmapNamespaceVariable);
    // Copied at once, because a later setenv may invalidate the pointer that getenv returned.
    // After this, saved only tells whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    // Unset and empty both give the default domain; any other value is taken as it stands, slash
    // included.
    const std::pair<const char*, std::string> cases[] = {{nullptr, "tavri.quorel.org"},
                                                         {"", "tavri.quorel.org"},
                                                         {"example.test/ns", "example.test/ns"}};
    for (const auto& [value, domain] : cases) {
        if (value) {
            setenv(lmapNamespaceVariable, value, 1);
        } else {
            unsetenv(lmapNamespaceVariable);
        }
        EXPECT_EQ(lmapNamespaceDomain(), domain);
    }
    // A variable that was unset is removed again rather than set to an empty text.
    if (saved) {
        setenv(lmapNamespaceVariable, savedValue.c_str(), 1);
    } else {
        unsetenv(lmapNamespaceVariable);
    }
}

TEST(LmapReport, TimeTexts) {
    // Milliseconds are padded to three digits, as in .035 and .007. -1 has to round down to the
    // last millisecond of 1969; truncating towards zero would land in 1970. 2000 is a leap year
    // although it ends a century, and the last case is the final millisecond with a four-digit
    // year.
    const std::pair<int64_t, std::string> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1773500974035, "2026-03-14T15:09:34.035Z"},
        {951782400007, "2000-02-29T00:00:00.007Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {253402300799999, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(LmapReport::milisecondsToDatetimeString(ms), text);
}

TEST(LmapReport, StatusAndErrorTableFollowTheirOwnFields) {
    struct Case {
        Status status;
        bool withError;
        int writtenStatus;
        size_t tables;
    };
    // The two fields are independent: a status of error without error details writes 1 and no
    // second table, while details with status ok write 0 and still add the table.
    const Case cases[] = {{Status::ok, false, 0, 1},
                          {Status::error, false, 1, 1},
                          {Status::ok, true, 0, 2},
                          {Status::error, true, 1, 2}};
    for (const auto& c : cases) {
        DnsResult result;
        result.status = c.status;
        if (c.withError)
            result.error = LmapError{"DnsError", "m", "trace"};
        const Json json = LmapReport::toLmapResultJson(result, kConstants);
        EXPECT_EQ(json["status"], c.writtenStatus);
        // An assertion, because the check below indexes the second table.
        ASSERT_EQ(json["table"].size(), c.tables);
        if (c.withError) {
            EXPECT_EQ(json["table"][1]["row"][0]["value"][1],
                      R"({"message":"m","stackTrace":"trace"})");
        }
        EXPECT_EQ(json["table"][0]["row"], Json::array());  // no values, no rows
    }
}

TEST(LmapReport, PeerPartOfTheParameters) {
    const PeerService service{ServicesEnum::tcpbw, "https", std::nullopt, std::nullopt, "/tcpbw"};
    // Unknown values are written as null instead of being left out, and the service's kind and
    // protocol do not appear.
    EXPECT_EQ(writeJson(lmapParameterFromMeasurementPeer(service, std::nullopt)),
              R"({"basePath":"/tcpbw","hostname":null,"ports":null,"ipFamily":null})");
    EXPECT_EQ(writeJson(lmapParameterFromMeasurementPeer(service, IpFamily::ipv6)),
              R"({"basePath":"/tcpbw","hostname":null,"ports":null,"ipFamily":"6"})");
    // Without a peer service the address family is left out as well, even though one is given.
    EXPECT_EQ(lmapParameterFromMeasurementPeer(std::nullopt, IpFamily::ipv4), Json::object());
}

TEST(LmapReport, OptionsBecomeSortedTextsAndDuplicatesFailTheWrite) {
    // The options of all objects go into one list. Names get a capital first letter, also beyond
    // ASCII, and are sorted across the objects; "Éta" comes last because its first character has a
    // higher code than any ASCII letter.
    const std::vector<Json> options{Json{{"rate", 1}, {"burst", "x"}, {"flag", true}},
                                    Json{{"detail", Json{{"b", 1}, {"a", nullptr}}}, {"éta", 0.5}}};
    const auto written = lmapOptionFromMetricParam(objectPropertiesAsMetricParameters(options));
    // Values are JSON texts, so the string x keeps its quotes, and a nested object keeps its keys
    // in the order they were inserted.
    const std::vector<LmapOption> expected{{"Burst", "\"x\""},
                                           {"Detail", R"({"b":1,"a":null})"},
                                           {"Flag", "true"},
                                           {"Rate", "1"},
                                           {"Éta", "0.5"}};
    EXPECT_EQ(written, expected);

    // Names are compared after capitalising, so "rate" and "Rate" in one object collide, just as
    // the same name in two objects does.
    const std::vector<std::vector<Json>> duplicates{
        {Json{{"rate", 1}, {"Rate", 2}}},
        {Json{{"rate", 1}}, Json{{"rate", 1}}},
    };
    for (const auto& duplicate : duplicates) {
        TwampResult result("uri");
        result.options = duplicate;
        try {
            LmapReport::toLmapResultJson(result, kConstants);
            ADD_FAILURE() << "duplicate option names were written";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "param was already included");
        }
    }
}

TEST(LmapReport, CellsAreTextsLookedUpByTheCamelCaseColumn) {
    const Json record{{"queryTimeMicroseconds", 15321},
                      {"wifiSsid", "casa"},
                      {"ratio", 0.25},
                      {"whole", 12.0},
                      {"flag", false},
                      {"map", Json{{"error", true}}},
                      {"list", Json::array({"a", 1})},
                      {"nothing", nullptr},
                      {"bad", std::numeric_limits<double>::infinity()}};
    // Hyphens and underscores both lead to the camel-case key: "query-time-microseconds" finds
    // queryTimeMicroseconds and "wifi_ssid" finds wifiSsid.
    const std::vector<std::string> columns{"query-time-microseconds",
                                           "wifi_ssid",
                                           "ratio",
                                           "whole",
                                           "flag",
                                           "map",
                                           "list",
                                           "nothing",
                                           "bad",
                                           "missing"};
    // Strings go in without quotes, unlike option values, and 12.0 keeps its fraction. Null,
    // infinity and a missing key all give an empty cell, so the row still has one cell per column.
    const LmapRow expected{
        {"15321", "casa", "0.25", "12.0", "false", R"({"error":true})", R"(["a",1])", "", "", ""}};
    EXPECT_EQ(toLmapRow(columns, record), expected);
    // A null record gives no cells at all, rather than ten empty ones.
    EXPECT_TRUE(toLmapRow(columns, nullptr).value.empty());
}

TEST(LmapReport, RowsWithoutCellsAreDropped) {
    DnsResult result;
    result.values = {std::nullopt, DnsMeasurement{}};
    // The absent value is dropped, while a default measurement stays, since it has a cell for each
    // column.
    EXPECT_EQ(lmapTableFromReport(result).row.size(), 1u);
    // Without columns no row can have cells, so the remaining one goes too.
    result.column.clear();
    EXPECT_TRUE(lmapTableFromReport(result).row.empty());
}

TEST(LmapReport, TagsResolveAgainstTheResult) {
    DesktopTcpBandwidthMeasureResult result("uri");
    result.uploadTimestamps = {{10, 20}};
    result.tags = {"",       "uploadTimestamps", "downloadTimestamps",
                   "status", "free-form:tag",    "eventMs"};
    const Json tags = LmapReport::toLmapResultJson(result, kConstants)["tag"];
    // The three fixed tags come first. The empty tag vanishes, a field's name gains its value
    // after a colon, a field without a value leaves just its name, and text that names no field
    // passes unchanged. The pair 10, 20 is written with the keys $1 and $2.
    const Json expected =
        Json::array({kConstants.lmapResultVersionTag, kConstants.engineNameTag,
                     kConstants.engineVersionTag, R"(uploadTimestamps:{"$1":10,"$2":20})",
                     "downloadTimestamps", R"(status:"ok")", "free-form:tag", "eventMs:0"});
    EXPECT_EQ(tags, expected);

    NetworkDiagnosticResult diagnostic;
    // This kind has no lookup by field name, which does no harm while there are no tags to
    // resolve; the first tag makes the write throw.
    EXPECT_NO_THROW(LmapReport::toLmapResultJson(diagnostic, kConstants));
    diagnostic.tags = {"status"};
    try {
        LmapReport::toLmapResultJson(diagnostic, kConstants);
        ADD_FAILURE() << "a tag on a kind without lookup was written";
    } catch (const UnimplementedError& error) {
        EXPECT_STREQ(error.what(), "operator [] not implemented");
    }
}

TEST(LmapReport, ErrorTextForm) {
    // A missing stack is spelled out as the word null.
    EXPECT_EQ((LmapError{"TwampError", "refused", std::nullopt}).toString(),
              "message: refused, name: TwampError, stack: null");
    EXPECT_EQ((LmapError{"TwampError", "refused", "at x"}).toString(),
              "message: refused, name: TwampError, stack: at x");
}

}  // namespace
}  // namespace tavri

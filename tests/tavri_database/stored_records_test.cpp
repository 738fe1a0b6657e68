/*
 * Checks how measurement records turn into JSON and back, and how raw series behave while they are
 * still stored as text. One fully filled measurement feeds both the raw-series test and the round
 * trip, while further tests hand the reader small JSON literals that it must accept or refuse. A
 * refusal is expected as a JsonConversionError carrying the record, the key and a cause. An absent
 * value is kept apart from zero and from an empty object.
 */
#include "tavri_database/stored_records.h"
#include "tavri_database/tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tavri {
namespace {

// Gives a value to each of the 38 keys the JSON has, so a field lost in writing or reading makes
// the round trip unequal. The IPv4 and IPv6 values of a pair differ, so swapping them shows too.
TavriMeasurementEntity fullMeasurement() {
    TavriMeasurementEntity m;
    m.id = 7;
    // Microseconds since the epoch: 2024-05-01T12:30:00.123456Z. The odd digits at the end would
    // be lost by a path that keeps only milliseconds.
    m.dataMedicao = DateTime::utc(1714566600123456);
    // Local on purpose, next to a UTC date, so that the round trip has both kinds to preserve.
    m.dataCollector = DateTime::local(1714566601000000);
    m.downloadBps = 94'000'000.5;
    m.uploadBps = 41'000'000;
    m.latenciaMs = 12.25;
    m.jitterMs = 0.5;
    m.perdaPacotesPercentual = 0;
    m.latenciaV6Ms = 11;
    m.jitterV6Ms = 0.25;
    m.perdaPacotesV6Percentual = 1.5;
    m.downloadV6Bps = 95e6;
    m.uploadV6Bps = 42e6;
    m.provedor = "Provedor Ação";
    m.enderecoIp = "203.0.113.7";
    m.peerMedicao = "São Paulo";
    m.latitude = -23.5;
    m.longitude = -46.6;
    m.geohash = "6gyf4bf8m0uv";
    m.diagnosedIssue = NetworkDiagnosticIssue::dnsFailure;
    TavriMeasurementRawValues raw;
    // An integer, a gap and a fraction in one series: the integer must not turn into a double, nor
    // the gap close up.
    raw.downloadRawValues = std::vector<std::optional<RawNumber>>{RawNumber{int64_t{12000}},
                                                                  std::nullopt, RawNumber{12.5}};
    raw.latencyRawValues = std::vector<std::optional<double>>{12.0, std::nullopt};
    DeviceInfoEnvironmentAttributes sample;
    sample.wifiSsid = "Casa";
    sample.sequence = 1;
    raw.environmentAttributes = std::vector{sample};
    m.rawValues = raw;
    // The repeated wifi shows that the list keeps its order and duplicates and is not treated as a
    // set.
    m.connectionTypes =
        std::vector{ConnectionType::wifi, ConnectionType::ethernet, ConnectionType::wifi};
    m.provedorV6 = "P6";
    m.enderecoIpV6 = "2001:db8::1";
    m.peerMedicaoV6 = "Rio";
    m.dnsQueryTimeWorstCaseIp4 = 30;
    m.dnsQueryTimeWorstCaseIp6 = 31;
    m.dnsQueryTimeBestCaseIp4 = 3;
    m.dnsQueryTimeBestCaseIp6 = 4;
    m.dnsQueryTimeNoCacheIp4 = 20;
    m.dnsQueryTimeNoCacheIp6 = 21;
    m.campaignId = 99;
    m.latenciaSobUploadMs = 80;
    m.jitterSobUploadMs = 8;
    m.perdaPacotesSobUploadPercentual = 2;
    m.latenciaSobDownloadMs = 90;
    m.jitterSobDownloadMs = 9;
    m.perdaPacotesSobDownloadPercentual = 3;
    return m;
}

// Series read from the store stay text until looked at; copies share one decoding, and a
// change belongs to the copy that made it.
TEST(LazyRawValues, StoredSeriesDecodeOnFirstLookAndCopiesStayApart) {
    const TavriMeasurementRawValues raw = *fullMeasurement().rawValues;
    const LazyRawValues stored = LazyRawValues::stored(rawValuesToColumn(raw));
    ASSERT_TRUE(stored.has_value());
    ASSERT_NE(stored.storedText(), nullptr);
    // A value still held as text must equal one built from the decoded series.
    EXPECT_EQ(stored, LazyRawValues(raw));
    EXPECT_EQ(*stored, raw);

    LazyRawValues changed = stored;
    // Access through the non-const copy drops its stored text, which no longer matches the series.
    // The copy now has three latencies while the original keeps its two.
    changed->latencyRawValues->push_back(99.0);
    EXPECT_EQ(changed.storedText(), nullptr);
    EXPECT_EQ(stored->latencyRawValues->size(), 2u);
    EXPECT_NE(changed, stored);
    EXPECT_EQ(LazyRawValues::stored("{}"), LazyRawValues::stored("{}"));
    EXPECT_NE(LazyRawValues::stored("[1]"), LazyRawValues::stored("[2]"));
    // No value at all is one state however it is made, but it differs from a present value whose
    // series are all absent.
    EXPECT_EQ(LazyRawValues(), LazyRawValues(std::nullopt));
    EXPECT_NE(LazyRawValues(), LazyRawValues(TavriMeasurementRawValues{}));
}

TEST(StoredRecords, MeasurementJsonRoundTripKeepsEveryFieldAndZone) {
    const TavriMeasurementEntity m = fullMeasurement();
    const Json json = m.toJson();
    ASSERT_EQ(json.size(), 38u);
    // Key order is part of the expectation: sorted alphabetically, campaignId would come before
    // id.
    EXPECT_EQ(json.begin().key(), "id");
    EXPECT_EQ(std::prev(json.end()).key(), "perdaPacotesSobDownloadPercentual");
    EXPECT_EQ(json.at("dataMedicao"), "2024-05-01T12:30:00.123456Z");
    EXPECT_EQ(json.at("diagnosedIssue"), "dnsFailure");
    EXPECT_EQ(json.at("connectionTypes"), Json::parse(R"(["wifi","ethernet","wifi"])"));
    // Going through written text, not just the Json object, puts number formatting and parsing
    // into the round trip as well.
    const auto back = TavriMeasurementEntity::fromJson(parseJson(writeJson(json)));
    EXPECT_EQ(back, m);
    // Checked apart from the equality above, so the zone flag is verified whatever the comparison
    // looks at.
    EXPECT_FALSE(back.dataCollector.isUtc());
}

TEST(StoredRecords, MinimalMeasurementWritesNullsAndReadsThemBackAbsent) {
    TavriMeasurementEntity m;
    m.dataMedicao = DateTime::utc(0);
    m.dataCollector = DateTime::utc(1000);
    const Json json = m.toJson();
    ASSERT_EQ(json.size(), 38u);
    int nulls = 0;
    for (const auto& [key, value] : json.items())
        nulls += value.is_null();
    // Only the two dates are set, so 38 keys less 2 leaves 36 nulls. Absent fields, the id among
    // them, are written as null and not left out.
    EXPECT_EQ(nulls, 36);
    EXPECT_EQ(TavriMeasurementEntity::fromJson(json), m);
}

TEST(StoredRecords, ReaderAcceptsNumbersOfEitherKind) {
    // Covers an integer where a double is kept, fractions where integers are kept, a date without
    // a time and a key the reader does not know, which it must ignore.
    Json json = Json::parse(R"({"dataMedicao":"2024-05-01T12:30:00Z","dataCollector":"2024-05-01",
        "downloadBps":100,"id":7.9,"campaignId":-2.5,"unknownKey":true,
        "rawValues":{"downloadRawValues":[12000,1.5,null],"latencyRawValues":[12]}})");
    const auto m = TavriMeasurementEntity::fromJson(json);
    EXPECT_EQ(m.downloadBps, 100.0);
    EXPECT_EQ(m.id, 7);
    // Fractions are cut towards zero: 7.9 gives 7 and -2.5 gives -2, where rounding down would
    // give -3.
    EXPECT_EQ(m.campaignId, -2);
    // A date with neither time nor zone is read as local time.
    EXPECT_FALSE(m.dataCollector.isUtc());
    const auto& download = *m.rawValues->downloadRawValues;
    // Raw download numbers keep their kind, so 12000 stays an integer and is written back without
    // a decimal point; latencies have one kind, so 12 becomes 12.0.
    EXPECT_EQ(download[0], RawNumber{int64_t{12000}});
    EXPECT_EQ(download[1], RawNumber{1.5});
    EXPECT_FALSE(download[2].has_value());
    EXPECT_EQ((*m.rawValues->latencyRawValues)[0], 12.0);
    EXPECT_EQ(m.rawValues->toJson().at("downloadRawValues").dump(), "[12000,1.5,null]");
    EXPECT_EQ(TavriMeasurementRawValues::fromJson(Json::object()), TavriMeasurementRawValues{});
}

TEST(StoredRecords, ReaderFailuresNameRecordAndKey) {
    // The record and key that the error must name for the given JSON.
    struct Case {
        const char* json;
        const char* record;
        const char* key;
    };
    // With both dates missing the error names dataMedicao, so that one is read first. Later cases
    // supply valid dates so that reading gets as far as the bad field. A fault inside rawValues is
    // blamed on the nested record that holds it: a numeric wifiSsid names
    // DeviceInfoEnvironmentAttributes, not the measurement. Enumeration names are case-sensitive,
    // which is why DnsFailure is refused.
    const Case cases[] = {
        {R"({"dataCollector":"2024-05-01T00:00:00Z"})", "TavriMeasurementEntity", "dataMedicao"},
        {R"({})", "TavriMeasurementEntity", "dataMedicao"},
        {R"({"dataMedicao":null,"dataCollector":"2024-05-01T00:00:00Z"})", "TavriMeasurementEntity",
         "dataMedicao"},
        {R"({"dataMedicao":"yesterday","dataCollector":"2024-05-01T00:00:00Z"})",
         "TavriMeasurementEntity", "dataMedicao"},
        {R"({"dataMedicao":"2024-05-01T00:00:00Z"})", "TavriMeasurementEntity", "dataCollector"},
        {R"({"dataMedicao":"2024-05-01","dataCollector":"2024-05-01","diagnosedIssue":"DnsFailure"})",
         "TavriMeasurementEntity", "diagnosedIssue"},
        {R"({"dataMedicao":"2024-05-01","dataCollector":"2024-05-01","connectionTypes":["wifi",null]})",
         "TavriMeasurementEntity", "connectionTypes"},
        {R"({"dataMedicao":"2024-05-01","dataCollector":"2024-05-01","connectionTypes":["satellite"]})",
         "TavriMeasurementEntity", "connectionTypes"},
        {R"({"dataMedicao":"2024-05-01","dataCollector":"2024-05-01","rawValues":"{}"})",
         "TavriMeasurementEntity", "rawValues"},
        {R"({"dataMedicao":"2024-05-01","dataCollector":"2024-05-01","provedor":5})",
         "TavriMeasurementEntity", "provedor"},
        {R"({"dataMedicao":"2024-05-01","dataCollector":"2024-05-01","rawValues":{"latencyRawValues":["1"]}})",
         "TavriMeasurementRawValues", "latencyRawValues"},
        {R"({"dataMedicao":"2024-05-01","dataCollector":"2024-05-01","rawValues":{"uploadRawValues":{}}})",
         "TavriMeasurementRawValues", "uploadRawValues"},
        {R"({"dataMedicao":"2024-05-01","dataCollector":"2024-05-01","rawValues":{"environmentAttributes":[{"wifiSsid":5}]}})",
         "DeviceInfoEnvironmentAttributes", "wifiSsid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            TavriMeasurementEntity::fromJson(Json::parse(c.json));
            // Records the failure without leaving the function, so the remaining cases still run.
            ADD_FAILURE() << "read without error";
        } catch (const JsonConversionError& error) {
            EXPECT_EQ(error.record(), c.record);
            EXPECT_EQ(error.key(), c.key);
        }
    }
}

TEST(StoredRecords, EnumerationErrorsListTheAcceptedNames) {
    try {
        TavriMeasurementEntity::fromJson(Json::parse(
            R"({"dataMedicao":"2024-05-01","dataCollector":"2024-05-01","diagnosedIssue":"DnsFailure"})"));
        FAIL();
    } catch (const JsonConversionError& error) {
        EXPECT_NE(error.cause().find("DnsFailure"), std::string::npos);
        // The quotes are part of the search: the cause must list the accepted name as a quoted
        // string, besides repeating the rejected one.
        EXPECT_NE(error.cause().find("\"likelyGatewayFailure\""), std::string::npos);
    }
}

TEST(StoredRecords, StatsFromMapFillsOnlyWhatIsGiven) {
    // An explicit null counts as not given, so only maxJitterMs may differ from a default object.
    const auto only = TavriMeasurementStats::fromMap(
        Json::parse(R"({"max_jitter_ms":4.5,"min_upload_bps":null})"));
    TavriMeasurementStats expected;
    expected.maxJitterMs = 4.5;
    EXPECT_EQ(only, expected);
    // Text holding a number is refused, not converted.
    EXPECT_THROW(TavriMeasurementStats::fromMap(Json::parse(R"({"min_download_bps":"1"})")),
                 JsonConversionError);
}

TEST(StoredRecords, GroupLabelTextAndJson) {
    TavriMeasurementGroupLabelData label{"6gyf4b", -23.5, std::nullopt, "Casa"};
    EXPECT_EQ(label.toString(),
              "TavriMeasurementGroupLabelData(groupGeohash: 6gyf4b, midPointLat: -23.5, "
              "midPointLng: null, label: Casa)");
    EXPECT_EQ(writeJson(label.toJson()),
              R"({"groupGeohash":"6gyf4b","midPointLat":-23.5,"midPointLng":null,"label":"Casa"})");
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(label, (TavriMeasurementGroupLabelData{"6gyf4b", -23.5, std::nullopt, "Casa"}));
    // A missing longitude is not longitude 0.
    EXPECT_NE(label, (TavriMeasurementGroupLabelData{"6gyf4b", -23.5, 0.0, "Casa"}));
}

}  // namespace
}  // namespace tavri

// The display values of stored measurements: rows of a hand-written store file, read back
// through the store as the history hands them out, converted and compared with one table;
// again after the JSON form the report route carries; and every row of the store's own old
// fixtures once the store has upgraded them.
#include "tavri_design_system/text/display_values.h"

#include "support/gui_support.h"
#include "support/store_support.h"
#include "support/whole_number_cases.h"
#include "tavri_common/number.h"
#include "tavri_database/tavri_measurement_dao.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace tavri::test {
namespace {

namespace fs = std::filesystem;

// Turns stored measurements into the texts the views show and compares them, row by row, with
// literal expectations. A script fills a store file directly, the store then opens that file and
// reads it back, and the rows go through the conversions for no family, IPv4 and IPv6. The values
// without a family also feed the under-load conversion, the all-empty check and the rating. Rows
// from older store versions have no table, so they are only checked for well-formed values. The
// remaining tests use no store and cover a null measurement, number formatting and the DNS rules.
const fs::path kFixtures = fs::path(TAVRI_DESIGN_SYSTEM_FIXTURES_DIR);

// The widget tests of this binary need a QApplication; made before the store fixture
// makes a plain QCoreApplication.
struct GuiApplicationFirst {
    GuiApplicationFirst() { ensureGuiApplication(); }
};

// Base classes are constructed from left to right, so this order is what creates the GUI
// application first. Swapping the two bases would let the store fixture create its plain one
// before it.
class StoredDisplayValues : private GuiApplicationFirst, public StoreFixture {
  protected:
    // Every measurement of a store file made by `script`, by id, as the history reads it.
    std::map<int64_t, TavriMeasurementEntity> load(const fs::path& script) {
        // Declared outside the block so that the count outlives the direct connection, which has
        // to close before db() opens the same file.
        int64_t rows = 0;
        {
            sql::Connection file(databasePath());
            runScript(file, script);
            // std::get throws if the count arrives as anything but a 64-bit integer.
            rows = std::get<int64_t>(
                file.query("SELECT count(*) AS n FROM tavri_measurement").front().get("n"));
        }
        const auto read = firstValue(db().tavriMeasurementDao().getMeasurementByDate(
            DateTime::utc(0), DateTime::utcFromMillis(253402300799999)));
        std::map<int64_t, TavriMeasurementEntity> byId;
        for (const auto& m : read)
            byId.emplace(m.id.value(), m);
        // The raw count is compared with what the store returned, so a row lost to the date range
        // or to a repeated id shows up here. It has to be an EXPECT, since fatal assertions cannot
        // be used in a function that returns a value.
        EXPECT_EQ(static_cast<int64_t>(byId.size()), rows) << script;
        return byId;
    }
};

// Leaves out the space when there is no unit, so the bandwidth placeholder prints as a lone dash.
std::string text(const MetricValue& v) {
    return v.unit.empty() ? v.value : v.value + " " + v.unit;
}

// Joins the values in map order with "; ", for example "50 Mbps; —; 12 ms; - ms; - %". The keys
// are dropped, so their order has to be checked separately with keysOf.
template <typename Key>
std::string joined(const KeyedMetricValues<Key>& values) {
    std::string all;
    for (const auto& [key, value] : values)
        all += (all.empty() ? "" : "; ") + text(value);
    return all;
}

template <typename Key>
std::vector<Key> keysOf(const KeyedMetricValues<Key>& values) {
    std::vector<Key> keys;
    for (const auto& entry : values)
        keys.push_back(entry.first);
    return keys;
}

// The class of each metric for streaming in HD: G, A, B or E.
std::string rated(const MetricValues& values) {
    std::string letters;
    for (const auto& [metric, value] : values) {
        // The result is dereferenced unchecked, so a threshold must exist for each of the five
        // metrics in this activity and quality.
        const auto p = thresholdFor(ActivitiesPerformance::streaming, VideoQuality::hd, metric)
                           ->getPerformance(value, metric);
        // The letter is picked by the enum's position, so reordering Performance would change the
        // letters without a compile error. The values "50 Mbps; —; 12 ms; - ms; - %" give GEGEE.
        letters += "BAEG"[enumIndex(p)];
    }
    return letters;
}

// The table fills this struct by position, and its first seven fields are all strings. Two swapped
// columns would still compile, so new fields and rows have to keep this order.
struct Expected {
    // Each metric falls back on its own: row 1 shows 50 Mbps from IPv4 next to 12 ms from IPv6.
    // Where both families have a value IPv6 wins, even with 0 bps against 30 Mbps in row 6.
    std::string metrics;  // no family chosen
    std::string metricsV4;
    std::string metricsV6;
    std::string subMetrics;  // from the values with no family chosen
    // The best and worst times of repeated queries are also chosen separately. In row 10 IPv4
    // alone shows 3 ms and IPv6 alone 8 ms, and together they read "3 - 8 ms".
    std::string dns;
    std::string dnsV4;
    std::string dnsV6;
    // DNS times do not count: rows 7 to 10 have them and are still all empty. A zero does count as
    // a value, as 0 bps in row 6 shows.
    bool allEmpty;
    // Not the same as having no values: rows 3, 4 and 5 show identical placeholders, but only row
    // 4 is without internet.
    bool withoutInternet;
    IpFamily first;
    std::string rated;
};

const std::string kNone = "—; —; - ms; - ms; - %";
// The order is latency under download and upload, jitter under download and upload, then loss.
const std::string kNoneUnderLoad = "- ms; - ms; - ms; - ms; - %";
const std::string kNoDns = "- ms; - ms";
constexpr IpFamily v4 = IpFamily::ipv4;
constexpr IpFamily v6 = IpFamily::ipv6;

// clang-format off
const std::map<int64_t, Expected> kExpected = {
    {1, {"50 Mbps; —; 12 ms; - ms; - %", "50 Mbps; —; - ms; - ms; - %", "—; —; 12 ms; - ms; - %",
         kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v4, "GEGEE"}},
    {2, {"—; —; 13 ms; 0 ms; 1 %", "—; —; 13 ms; 0 ms; 1 %", kNone,
         kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v4, "EEGGA"}},
    {3, {kNone, kNone, kNone, kNoneUnderLoad, kNoDns, kNoDns, kNoDns, true, false, v4, "EEEEE"}},
    {4, {kNone, kNone, kNone, kNoneUnderLoad, kNoDns, kNoDns, kNoDns, true, true, v4, "EEEEE"}},
    {5, {kNone, kNone, kNone, kNoneUnderLoad, kNoDns, kNoDns, kNoDns, true, false, v4, "EEEEE"}},
    {6, {"0 bps; —; - ms; - ms; - %", "30 Mbps; —; - ms; - ms; - %", "0 bps; —; - ms; - ms; - %",
         kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v6, "BEEEE"}},
    {7, {kNone, kNone, kNone, kNoneUnderLoad,
         "< 1 ms; < 1 ms", "< 1 ms; < 1 ms", kNoDns, true, false, v4, "EEEEE"}},
    {8, {kNone, kNone, kNone, kNoneUnderLoad,
         "20 ms; 1 ms", "20 ms; 5 - 9 ms", "- ms; 1 ms", true, false, v4, "EEEEE"}},
    {9, {kNone, kNone, kNone, kNoneUnderLoad,
         "13 ms; 1 - 7 ms", "13 ms; 1 - 7 ms", kNoDns, true, false, v4, "EEEEE"}},
    {10, {kNone, kNone, kNone, kNoneUnderLoad,
          "< 1 ms; 3 - 8 ms", "< 1 ms; 3 ms", "- ms; 8 ms", true, false, v4, "EEEEE"}},
    {11, {"40 Mbps; —; - ms; - ms; - %", "40 Mbps; —; - ms; - ms; - %", kNone,
          "26 ms; - ms; 2 ms; - ms; - %", kNoDns, kNoDns, kNoDns, false, false, v4, "GEEEE"}},
    {12, {"1000 bps; 1 kbps; - ms; - ms; - %", "1000 bps; 1 kbps; - ms; - ms; - %", kNone,
          kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v4, "BBEEE"}},
    {13, {"800 bps; —; - ms; - ms; - %", "800 bps; —; - ms; - ms; - %", kNone,
          kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v4, "BEEEE"}},
    {14, {"1.50 Gbps; 2.50 Tbps; - ms; - ms; - %", "1.50 Gbps; 2.50 Tbps; - ms; - ms; - %", kNone,
          kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v4, "GGEEE"}},
    {15, {"—; —; 0 ms; -1 ms; 0 %", "—; —; 0 ms; -1 ms; 0 %", kNone,
          kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v4, "EEGGG"}},
    {16, {"10 Mbps; —; 20 ms; - ms; - %", "10 Mbps; —; 20 ms; - ms; - %", kNone,
          kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v4, "GEGEE"}},
    {17, {kNone, kNone, kNone, kNoneUnderLoad, "- ms; 9200000000000000000 ms",
          "- ms; 9200000000000000000 ms", kNoDns, true, false, v4, "EEEEE"}},
    {18, {"96 Mbps; 43 Mbps; 14 ms; 3 ms; 2 %", "95 Mbps; 41 Mbps; 13 ms; 1 ms; 0 %",
          "96 Mbps; 43 Mbps; 14 ms; 3 ms; 2 %", "29 ms; 31 ms; 4 ms; 4 ms; 1 %",
          "42 ms; 7 - 81 ms", "41 ms; 6 - 80 ms", "42 ms; 7 - 81 ms", false, false, v6, "GGGGB"}},
    {19, {"—; —; 1000000000000000019884624838656 ms; 1e300 ms; - %",
          "—; —; 1000000000000000019884624838656 ms; 1e300 ms; - %", kNone,
          kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v4, "EEBBE"}},
    {20, {"5 Mbps; —; - ms; - ms; - %", "5 Mbps; —; - ms; - ms; - %", kNone,
          kNoneUnderLoad, kNoDns, kNoDns, kNoDns, false, false, v4, "AEEEE"}},
    {21, {"—; 10 Mbps; - ms; - ms; - %", "—; 10 Mbps; - ms; - ms; - %", kNone,
          "- ms; 33 ms; - ms; 1 ms; - %", kNoDns, kNoDns, kNoDns, false, false, v4, "EGEEE"}},
};
// clang-format on

void expectDisplayValues(const TavriMeasurementEntity& m, const Expected& e,
                         const std::string& where) {
    // Dereferences the id, so the measurement passed in must have one. The trace names the source
    // as well, because each row is checked twice.
    SCOPED_TRACE(where + " row " + number::integerText(*m.id));
    const auto values = convertTavriMeasurementEntityMetricValue(&m);
    // Views depend on this order, and joined() below would not reveal which key a placeholder
    // belongs to.
    EXPECT_EQ(keysOf(values), (std::vector<Metrics>{Metrics::download, Metrics::upload,
                                                    Metrics::rtt, Metrics::jitter, Metrics::loss}));
    EXPECT_EQ(joined(values), e.metrics);
    EXPECT_EQ(joined(convertTavriMeasurementEntityMetricValue(&m, v4)), e.metricsV4);
    EXPECT_EQ(joined(convertTavriMeasurementEntityMetricValue(&m, v6)), e.metricsV6);

    // Takes the values already converted as well as the measurement, because an under-load value
    // is shown only where its direction has a value in that map.
    const auto underLoad = convertTavriMeasurementEntitySubMetricValue(values, &m);
    EXPECT_EQ(keysOf(underLoad),
              (std::vector<SubMetrics>{SubMetrics::rttUnderDownload, SubMetrics::rttUnderUpload,
                                       SubMetrics::jitterUnderDownload,
                                       SubMetrics::jitterUnderUpload, SubMetrics::lossUnderLoad}));
    EXPECT_EQ(joined(underLoad), e.subMetrics);

    const auto dns = convertTavriMeasurementEntityMetricValueDNS(&m, std::nullopt);
    // The DNS keys are themselves the labels shown to the user, first query and then repeated
    // queries.
    EXPECT_EQ(keysOf(dns), (std::vector<std::string>{"Primeira consulta", "Consultas repetidas"}));
    EXPECT_EQ(joined(dns), e.dns);
    EXPECT_EQ(joined(convertTavriMeasurementEntityMetricValueDNS(&m, v4)), e.dnsV4);
    EXPECT_EQ(joined(convertTavriMeasurementEntityMetricValueDNS(&m, v6)), e.dnsV6);

    EXPECT_EQ(areAllMetricsEmpty(values), e.allEmpty);
    EXPECT_EQ(isAMeasurementWithoutInternet(&m), e.withoutInternet);
    EXPECT_EQ(determineFirstIpFamilyToShow(&m), e.first);
    EXPECT_EQ(rated(values), e.rated);
}

TEST_F(StoredDisplayValues, EveryRowConvertsAsTheTableSaysAlsoAfterItsJsonForm) {
    const auto rows = load(kFixtures / "display_values.sql");
    // Equal sizes here and the lookup of every expected id in the loop together prove that file
    // and table hold the same ids.
    ASSERT_EQ(rows.size(), kExpected.size());
    for (const auto& [id, expected] : kExpected) {
        ASSERT_TRUE(rows.contains(id)) << id;
        const TavriMeasurementEntity& stored = rows.at(id);
        expectDisplayValues(stored, expected, "stored");
        // The same expectations apply after the round trip, so a field that JSON drops or alters
        // fails as soon as it changes a displayed text.
        expectDisplayValues(TavriMeasurementEntity::fromJson(stored.toJson()), expected,
                            "from JSON");
    }
    // The values under load belong to no family.
    const auto& both = rows.at(18);
    // Row 18 is a fitting case because its families differ, 95 Mbps against 96 Mbps, yet both have
    // the two directions filled in.
    const auto v4Values = convertTavriMeasurementEntityMetricValue(&both, v4);
    const auto v6Values = convertTavriMeasurementEntityMetricValue(&both, v6);
    EXPECT_EQ(convertTavriMeasurementEntitySubMetricValue(v4Values, &both),
              convertTavriMeasurementEntitySubMetricValue(v6Values, &both));
}

// A display value is a placeholder or a finite number with a unit the views know.
void expectDisplayable(const MetricValue& value, const std::string& where) {
    static const std::set<std::string> units{"bps", "kbps", "Mbps", "Gbps", "Tbps", "ms", "%"};
    if (value.isEmpty()) {
        // The two placeholders are tied to the unit: a long dash goes without one, a hyphen goes
        // with one. A mixed form such as a long dash with "ms" fails.
        EXPECT_TRUE(value.unit.empty() ? value.value == "—" : value.value == "-") << where;
        return;
    }
    // The variable has the same name as the namespace. This compiles because a name in front of ::
    // is looked up only among namespaces and types.
    const auto number = number::parseReal(value.value);
    // Large values may come in exponent form, such as the 1e300 ms of row 19, so the text is
    // parsed as a real number and not as digits.
    EXPECT_TRUE(number && std::isfinite(*number)) << where << ": \"" << value.value << "\"";
    EXPECT_TRUE(units.contains(value.unit)) << where << ": \"" << value.unit << "\"";
}

// "< 1", whole milliseconds, or a range of them.
void expectDnsDisplayable(const MetricValue& value, const std::string& where) {
    EXPECT_EQ(value.unit, "ms") << where;
    if (value.value == "-" || value.value == "< 1")
        return;
    // The search includes the spaces around the dash, so a minus sign directly in front of a
    // number is not taken for a range.
    const auto dash = value.value.find(" - ");
    if (dash == std::string::npos) {
        EXPECT_TRUE(number::parseInteger(value.value)) << where << ": " << value.value;
        return;
    }
    EXPECT_TRUE(number::parseInteger(value.value.substr(0, dash))) << where << ": " << value.value;
    // Skips the three characters of the separator. In "5 - 9" it is found at 1, so the parts are
    // the text before 1, "5", and the text from 4, "9".
    EXPECT_TRUE(number::parseInteger(value.value.substr(dash + 3))) << where << ": " << value.value;
}

// The parameter is the store version whose fixture script is loaded; the loading itself is
// inherited.
class UpgradedStoreFixtures : public StoredDisplayValues,
                              public ::testing::WithParamInterface<int> {};

TEST_P(UpgradedStoreFixtures, ConvertToPlaceholdersOrNumbersWithKnownUnits) {
    const auto rows = load(storeFixture(GetParam()));
    // With no rows the loop below would check nothing and the test would pass.
    ASSERT_FALSE(rows.empty());
    for (const auto& [id, m] : rows) {
        const std::string where = "row " + number::integerText(id);
        // The empty optional stands for no chosen family, the case in which values of both
        // families may mix.
        for (std::optional<IpFamily> family :
             {std::optional<IpFamily>(), std::optional(v4), std::optional(v6)}) {
            const auto values = convertTavriMeasurementEntityMetricValue(&m, family);
            for (const auto& [metric, value] : values)
                expectDisplayable(value, where + " " + enumText(metric));
            for (const auto& [sub, value] : convertTavriMeasurementEntitySubMetricValue(values, &m))
                expectDisplayable(value, where + " " + enumText(sub));
            for (const auto& [key, value] : convertTavriMeasurementEntityMetricValueDNS(&m, family))
                expectDnsDisplayable(value, where + " " + key);
        }
        // No table says what these rows should answer, so the results are dropped; the calls only
        // have to get through upgraded rows without throwing.
        isAMeasurementWithoutInternet(&m);
        determineFirstIpFamilyToShow(&m);
    }
}

// The generator names the two runs v1 and v18, so a failure shows the store version it belongs to.
INSTANTIATE_TEST_SUITE_P(Versions, UpgradedStoreFixtures, ::testing::Values(1, 18),
                         [](const auto& info) { return "v" + number::integerText(info.param); });

// A null measurement is a valid argument for all five functions: the three conversions give
// placeholders, the internet check answers false and the first family is IPv4.
TEST(DisplayValues, NoMeasurementHasOnlyPlaceholders) {
    const auto values = convertTavriMeasurementEntityMetricValue(nullptr);
    EXPECT_EQ(joined(values), kNone);
    EXPECT_TRUE(areAllMetricsEmpty(values));
    EXPECT_EQ(joined(convertTavriMeasurementEntitySubMetricValue(values, nullptr)), kNoneUnderLoad);
    EXPECT_EQ(joined(convertTavriMeasurementEntityMetricValueDNS(nullptr, v6)), kNoDns);
    EXPECT_FALSE(isAMeasurementWithoutInternet(nullptr));
    EXPECT_EQ(determineFirstIpFamilyToShow(nullptr), v4);
    // An empty map counts as all empty, since it holds no value that says otherwise.
    EXPECT_TRUE(areAllMetricsEmpty(MetricValues()));
    // Under load shows nothing when the map lacks the directions, whatever is stored.
    TavriMeasurementEntity loaded;
    loaded.latenciaSobDownloadMs = 20;
    loaded.latenciaSobUploadMs = 30;
    loaded.perdaPacotesSobDownloadPercentual = 1;
    EXPECT_EQ(joined(convertTavriMeasurementEntitySubMetricValue(MetricValues(), &loaded)),
              kNoneUnderLoad);
}

// The live result shows its numbers by the same table (measurement_context_test), so a
// measurement reads the same on the home screen, in the history and in its report.
TEST(DisplayValues, ShowEachStoredNumberAsTheSharedTableSays) {
    for (const WholeNumberCase& c : wholeNumberCases()) {
        SCOPED_TRACE(c.value);
        TavriMeasurementEntity m;
        // Both directions get a value only so that the under-load values are shown. They go into
        // the IPv4 fields while latency, jitter and loss go into the IPv6 ones, so each conversion
        // below has one group to itself.
        m.downloadBps = 1e6;
        m.uploadBps = 1e6;
        m.latenciaV6Ms = m.jitterV6Ms = m.perdaPacotesV6Percentual = c.value;
        m.latenciaSobDownloadMs = m.latenciaSobUploadMs = c.value;
        m.jitterSobDownloadMs = m.jitterSobUploadMs = c.value;
        m.perdaPacotesSobDownloadPercentual = c.value;
        // With best and worst equal the repeated queries print one number instead of a range, so
        // both DNS entries are expected to read the same.
        m.dnsQueryTimeNoCacheIp4 = m.dnsQueryTimeBestCaseIp4 = m.dnsQueryTimeWorstCaseIp4 = c.value;
        const std::string ms = c.whole + " ms";
        const std::string percent = c.whole + " %";
        const auto values = convertTavriMeasurementEntityMetricValue(&m, v6);
        // For IPv6 the bandwidth is missing, hence the two dashes in front.
        EXPECT_EQ(joined(values), "—; —; " + ms + "; " + ms + "; " + percent);
        EXPECT_EQ(joined(convertTavriMeasurementEntitySubMetricValue(
                      convertTavriMeasurementEntityMetricValue(&m, v4), &m)),
                  ms + "; " + ms + "; " + ms + "; " + ms + "; " + percent);
        const std::string dns = c.dnsMilliseconds + " ms";
        EXPECT_EQ(joined(convertTavriMeasurementEntityMetricValueDNS(&m, v4)), dns + "; " + dns);
    }
}

// A missing time prints a hyphen and 0 prints "< 1". For repeated queries a range appears only if
// the worst time exceeds the best after a best of 0 is raised to 1: 0 and 12 give "1 - 12", 0 and
// 1 give "1". If the worst is below the best, as with 3 and 1, or the best is missing, the worst
// stands alone.
TEST(DisplayValues, DnsValuesOfWholeMilliseconds) {
    const struct {
        std::optional<int64_t> first, best, worst;
        std::string expected;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "- ms; - ms"},
        {0, 0, 0, "< 1 ms; < 1 ms"},
        {5, std::nullopt, 0, "5 ms; < 1 ms"},
        {5, 4, 4, "5 ms; 4 ms"},
        {5, 0, 1, "5 ms; 1 ms"},
        {5, 3, 1, "5 ms; 1 ms"},
        {5, 3, 12, "5 ms; 3 - 12 ms"},
        {5, 0, 12, "5 ms; 1 - 12 ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joined(dnsValuesToMetricValues(c.first, c.best, c.worst)), c.expected)
            << c.expected;
}

}  // namespace
}  // namespace tavri::test

// The metric vocabulary: rating one value against one threshold, the invariants of the
// threshold tables, the class colours in both token sets, and the video addresses.
#include "tavri_design_system/text/metrics.h"

#include "tavri_common/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace tavri {
namespace {

using A = ActivitiesPerformance;
using M = Metrics;
using P = Performance;
using Q = VideoQuality;

// One row: the first three fields pick a threshold, value and unit form the MetricValue rated
// against it, and expected is the class that must come out.
struct RatingCase {
    A activity;
    // Must be set for streaming and unset for the other activities; with a wrong key thresholdFor
    // finds nothing and the ASSERT in the loop ends the test at that row.
    std::optional<Q> quality;
    M metric;
    // Kept as text because parsing is under test too: "9,5" and " 95" rate empty, while "1e1" is
    // read as 10 and rates good for HD.
    std::string value;
    std::string unit;
    P expected;
};

// The rows sit on and just beside each limit, as a value equal to a limit falls to a different
// side by direction. Where higher is better, the upper limit itself is good: with 5 / 10, 5 is
// acceptable and 10 is good. Where lower is better, the lower limit is no longer good and the
// upper one is already bad: with 100 / 300, 100 is acceptable and 300 is bad.
TEST(GetPerformance, RatesEachValueAsTheTablesSay) {
    const std::optional<Q> none;
    // In the unit rows the value is converted before it meets the limits. For 4K, with 20 / 25,
    // "0.02" Gbps becomes 20 Mbps and is just acceptable, and "24999" kbps becomes 24.999 and just
    // misses good. For HD, "800" with an empty unit is 0.0008 Mbps and so bad; taken as Mbps it
    // would be good.
    const RatingCase cases[] = {
        // Download, higher is better: streaming HD 5 / 10.
        {A::streaming, Q::hd, M::download, "95", "Mbps", P::good},
        {A::streaming, Q::hd, M::download, "7", "Mbps", P::acceptable},
        {A::streaming, Q::hd, M::download, "4", "Mbps", P::bad},
        {A::streaming, Q::hd, M::download, "4.99", "Mbps", P::bad},
        {A::streaming, Q::hd, M::download, "5", "Mbps", P::acceptable},
        {A::streaming, Q::hd, M::download, "5.01", "Mbps", P::acceptable},
        {A::streaming, Q::hd, M::download, "9.99", "Mbps", P::acceptable},
        {A::streaming, Q::hd, M::download, "10", "Mbps", P::good},
        {A::streaming, Q::hd, M::download, "10.01", "Mbps", P::good},
        // Upload: work and study 3 / 4.
        {A::trabalhoEstudo, none, M::upload, "2.99", "Mbps", P::bad},
        {A::trabalhoEstudo, none, M::upload, "3", "Mbps", P::acceptable},
        {A::trabalhoEstudo, none, M::upload, "3.99", "Mbps", P::acceptable},
        {A::trabalhoEstudo, none, M::upload, "4", "Mbps", P::good},
        // rtt, lower is better: streaming 100 / 300.
        {A::streaming, Q::uhd_4k, M::rtt, "99", "ms", P::good},
        {A::streaming, Q::uhd_4k, M::rtt, "99.99", "ms", P::good},
        {A::streaming, Q::uhd_4k, M::rtt, "100", "ms", P::acceptable},
        {A::streaming, Q::uhd_4k, M::rtt, "100.01", "ms", P::acceptable},
        {A::streaming, Q::uhd_4k, M::rtt, "299.99", "ms", P::acceptable},
        {A::streaming, Q::uhd_4k, M::rtt, "300", "ms", P::bad},
        {A::streaming, Q::uhd_4k, M::rtt, "300.01", "ms", P::bad},
        // Jitter: online games 10 / 30.
        {A::jogosOnline, none, M::jitter, "9.99", "ms", P::good},
        {A::jogosOnline, none, M::jitter, "10", "ms", P::acceptable},
        {A::jogosOnline, none, M::jitter, "29.99", "ms", P::acceptable},
        {A::jogosOnline, none, M::jitter, "30", "ms", P::bad},
        // Loss: social networks 0.5 / 1.
        {A::redesSociais, none, M::loss, "0.49", "%", P::good},
        {A::redesSociais, none, M::loss, "0.5", "%", P::acceptable},
        {A::redesSociais, none, M::loss, "0.99", "%", P::acceptable},
        {A::redesSociais, none, M::loss, "1", "%", P::bad},
        {A::redesSociais, none, M::loss, "1.01", "%", P::bad},
        // Content production (0 / 0.1): no loss rates good.
        {A::producaoConteudo, none, M::loss, "0", "%", P::acceptable},
        {A::producaoConteudo, none, M::loss, "0.09", "%", P::acceptable},
        {A::producaoConteudo, none, M::loss, "0.1", "%", P::bad},
        // Units: bandwidth is compared in Mbps, the unit matched without regard to case.
        {A::streaming, Q::uhd_4k, M::download, "1.50", "Gbps", P::good},
        {A::streaming, Q::uhd_4k, M::download, "0.02", "Gbps", P::acceptable},
        {A::streaming, Q::uhd_4k, M::download, "25000", "kbps", P::good},
        {A::streaming, Q::uhd_4k, M::download, "24999", "kbps", P::acceptable},
        {A::streaming, Q::hd, M::download, "950", "kbps", P::bad},
        {A::streaming, Q::hd, M::download, "950", "Kbps", P::bad},
        {A::streaming, Q::hd, M::download, "0.01", "GBPS", P::good},
        {A::streaming, Q::hd, M::upload, "1000000", "bps", P::good},
        {A::streaming, Q::hd, M::upload, "999999", "bps", P::acceptable},
        // An unknown unit counts as Mbps; an empty one as bit/s, never as Mbps.
        {A::streaming, Q::hd, M::download, "7", "MB/s", P::acceptable},
        {A::streaming, Q::hd, M::download, "800", "", P::bad},
        {A::streaming, Q::hd, M::download, "800", "bps", P::bad},
        // Only bandwidth is converted.
        {A::streaming, Q::hd, M::rtt, "300", "Gbps", P::bad},
        {A::streaming, Q::hd, M::loss, "0.4", "kbps", P::good},
        // Placeholders and texts that are no finite number rate empty, whatever the
        // direction of the comparison.
        {A::streaming, Q::hd, M::download, "—", "", P::empty},
        {A::streaming, Q::hd, M::download, "-", "Mbps", P::empty},
        {A::jogosOnline, none, M::rtt, "-", "ms", P::empty},
        {A::jogosOnline, none, M::loss, "—", "%", P::empty},
        {A::streaming, Q::hd, M::download, "abc", "Mbps", P::empty},
        {A::jogosOnline, none, M::rtt, "NaN", "ms", P::empty},
        {A::streaming, Q::hd, M::download, "NaN", "Mbps", P::empty},
        {A::streaming, Q::hd, M::download, "Infinity", "Mbps", P::empty},
        {A::jogosOnline, none, M::jitter, "-Infinity", "ms", P::empty},
        // The whole text must be a locale-free number.
        {A::streaming, Q::hd, M::download, "", "Mbps", P::empty},
        {A::streaming, Q::hd, M::download, " 95", "Mbps", P::empty},
        {A::streaming, Q::hd, M::download, "9,5", "Mbps", P::empty},
        {A::streaming, Q::hd, M::download, "95 Mbps", "Mbps", P::empty},
        {A::streaming, Q::hd, M::download, "1e1", "Mbps", P::good},
    };
    for (const RatingCase& c : cases) {
        const auto threshold = thresholdFor(c.activity, c.quality, c.metric);
        // Ends the test if the lookup found nothing, so the next statement never dereferences an
        // empty optional.
        ASSERT_TRUE(threshold) << c.activity << " " << c.metric;
        // The metric is given a second time, here for the rating itself: "300" with the unit Gbps
        // stays 300 for rtt and rates bad, where a bandwidth would be converted first.
        EXPECT_EQ(threshold->getPerformance(MetricValue{c.value, c.unit}, c.metric), c.expected)
            << c.activity << " " << (c.quality ? enumText(*c.quality) : "none") << " " << c.metric
            << " \"" << c.value << "\" \"" << c.unit << "\"";
    }
}

// Loops over the enums' members instead of a written list, so the checks on limits, directions and
// verdicts also reach a metric or activity added later.
TEST(ThresholdTables, HoldTheirInvariants) {
    for (A activity : enumMembers<A>()) {
        // Without this an empty table would leave the loop below with nothing to check.
        ASSERT_FALSE(thresholds(activity).empty()) << activity;
        for (const auto& entry : thresholds(activity)) {
            for (M metric : enumMembers<M>()) {
                const auto& t = entry.of(metric);
                // Crossed limits would make the classes overlap: with 10 / 5 and higher better, 7
                // would lie both under the lower limit and above the upper one.
                EXPECT_LE(t.lower, t.upper) << activity << " " << metric;
                // The two bandwidths are the metrics where more is better. A wrong flag turns the
                // verdict round: 95 Mbps against 5 / 10 would rate bad.
                EXPECT_EQ(t.higherIsBetter, metric == M::download || metric == M::upload)
                    << activity << " " << metric;
                // Looking an entry up by its own key must give back its own limits. An empty
                // optional is unequal to a value, so this also proves that the entry is found.
                EXPECT_EQ(thresholdFor(activity, entry.videoQuality, metric), t);
            }
        }
        // Only streaming depends on the video quality.
        std::vector<std::optional<Q>> keys;
        // Keys are gathered in table order and compared as a whole, so a missing, repeated or
        // reordered entry fails.
        for (const auto& entry : thresholds(activity))
            keys.push_back(entry.videoQuality);
        if (activity == A::streaming) {
            EXPECT_EQ(keys, (std::vector<std::optional<Q>>{Q::hd, Q::uhd_4k}));
            EXPECT_EQ(defaultVideoQuality(activity), Q::uhd_4k);
            // Without a quality, streaming gets no threshold, not that of the default quality; a
            // caller has to put in defaultVideoQuality itself.
            EXPECT_FALSE(thresholdFor(activity, std::nullopt, M::download));
        } else {
            EXPECT_EQ(keys, (std::vector<std::optional<Q>>{std::nullopt})) << activity;
            EXPECT_EQ(defaultVideoQuality(activity), std::nullopt) << activity;
            // The key must match exactly: a quality given for an activity that has none does not
            // fall back to its single entry.
            EXPECT_FALSE(thresholdFor(activity, Q::hd, M::download)) << activity;
        }
        // Every class but empty has a verdict, in the order bad, acceptable, good.
        std::vector<P> classes;
        for (const auto& entry : verdicts(activity)) {
            classes.push_back(entry.performance);
            EXPECT_FALSE(entry.text.empty()) << activity;
        }
        EXPECT_EQ(classes, (std::vector<P>{P::bad, P::acceptable, P::good})) << activity;
        // No verdict is reported as nullopt, not as an empty text, so callers have to handle its
        // absence.
        EXPECT_EQ(verdict(activity, P::empty), std::nullopt);
    }
    EXPECT_EQ(activitiesInDisplayOrder(),
              (std::array{A::streaming, A::trabalhoEstudo, A::redesSociais, A::jogosOnline,
                          A::producaoConteudo}));
}

// The quality decides the verdict for download alone: 15 Mbps is good for HD with 5 / 10, but bad
// for 4K with 20 / 25.
TEST(ThresholdTables, StreamingQualitiesDifferOnlyInDownload) {
    const auto hd = thresholdFor(A::streaming, Q::hd, M::download);
    const auto uhd = thresholdFor(A::streaming, Q::uhd_4k, M::download);
    EXPECT_EQ(hd, (MetricsPerformanceThreshold{5, 10, true}));
    EXPECT_EQ(uhd, (MetricsPerformanceThreshold{20, 25, true}));
    // Two failed lookups would compare equal here; HoldTheirInvariants is what proves that these
    // entries exist.
    for (M metric : {M::upload, M::rtt, M::jitter, M::loss})
        EXPECT_EQ(thresholdFor(A::streaming, Q::hd, metric),
                  thresholdFor(A::streaming, Q::uhd_4k, metric))
            << metric;
}

TEST(PerformanceColours, ClassesKeepTheirColourAcrossSetsAndChangeTheirBackground) {
    // Both references have the base type, so that &light and &dark have one pointer type and can
    // share the braced list further down.
    const FigmaThemeVariables& light = lightColors();
    const FigmaThemeVariables& dark = darkColors();
    // The empty class is left out because its colour and its background are both grey5, which
    // would fail the last expectation of this loop.
    for (P p : {P::good, P::acceptable, P::bad}) {
        EXPECT_EQ(getPerformanceColor(p, light), getPerformanceColor(p, dark)) << p;
        EXPECT_NE(getPerformanceColorBackground(p, light), getPerformanceColorBackground(p, dark))
            << p;
        EXPECT_NE(getPerformanceColor(p, light), getPerformanceColorBackground(p, light)) << p;
    }
    for (const FigmaThemeVariables* set : {&light, &dark}) {
        // fromRgba keeps the alpha of the token's value; the QColor constructor taking a QRgb
        // would ignore it.
        EXPECT_EQ(getPerformanceColor(P::empty, *set), QColor::fromRgba(set->grey5()));
        EXPECT_EQ(getPerformanceColorBackground(P::empty, *set), QColor::fromRgba(set->grey5()));
        EXPECT_EQ(getPerformanceColor(P::bad, *set), QColor::fromRgba(set->errorRed()));
        EXPECT_EQ(getPerformanceColorBackground(P::good, *set), QColor::fromRgba(set->successBg()));
    }
}

// enumText puts the enum's type name before the member, with a dot between, and these exact
// strings are pinned: renaming an enum or a member changes its text and fails here.
TEST(MetricVocabulary, TextFormsUnitsAndSegmentTexts) {
    EXPECT_EQ(enumText(M::download), "Metrics.download");
    EXPECT_EQ(enumText(SubMetrics::lossUnderLoad), "SubMetrics.lossUnderLoad");
    EXPECT_EQ(enumText(P::acceptable), "Performance.acceptable");
    EXPECT_EQ(enumText(Q::uhd_4k), "VideoQuality.uhd_4k");
    EXPECT_EQ(enumText(A::producaoConteudo), "ActivitiesPerformance.producaoConteudo");

    const std::map<M, std::string_view> defaults{{M::download, "Mbps"},
                                                 {M::upload, "Mbps"},
                                                 {M::rtt, "ms"},
                                                 {M::jitter, "ms"},
                                                 {M::loss, "%"}};
    for (const auto& [metric, unit] : defaults)
        EXPECT_EQ(defaultUnit(metric), unit) << metric;
    // begin and end come from two separate calls, which works only while subMetrics returns a view
    // of the same storage each time.
    EXPECT_EQ(std::vector<SubMetrics>(subMetrics(M::loss).begin(), subMetrics(M::loss).end()),
              (std::vector<SubMetrics>{SubMetrics::lossUnderLoad, SubMetrics::lossUnderUpload}));
    EXPECT_TRUE(subMetrics(M::download).empty());

    EXPECT_EQ(segmentText(Q::hd), QStringLiteral("HD"));
    EXPECT_EQ(segmentText(Q::uhd_4k), QStringLiteral("4K"));
    EXPECT_EQ(segmentText(IpFamily::ipv4), QStringLiteral("IPv4"));
    EXPECT_EQ(segmentText(IpFamily::ipv6), QStringLiteral("IPv6"));
    // The shipped text has two blanks here; a tidy-up must not "fix" it.
    EXPECT_NE(description(A::producaoConteudo).find("principalmente de  upload/download"),
              std::string_view::npos);
}

// A settings source over the given variables only, so the developer's own settings do not
// leak in.
class VideoUrl : public ::testing::Test {
  protected:
    // Replaces the settings source with one that knows just these variables. The lambda holds its
    // own copy of the map because it is called after this function has returned.
    void use(std::map<std::string, std::string> variables) {
        setTestSettingsSource(std::make_shared<SettingsSource>(
            programSettingsTable(),
            [variables](const std::string& name) -> std::optional<std::string> {
                if (auto found = variables.find(name); found != variables.end())
                    return found->second;
                // A name not in the map counts as unset, which differs from set but empty; with no
                // variables given, the address starts with the default base.
                return std::nullopt;
            }));
    }
    // Runs after a failed assertion as well, so one test's variables do not reach the next.
    void TearDown() override { setTestSettingsSource(nullptr); }
};

// Trailing slashes of the base are dropped before the path is joined on: ".../mirror" and
// ".../mirror//" give the same address.
TEST_F(VideoUrl, IsTheDownloadServerBaseWithOneSlashBeforeTheVideoPath) {
    // File names cannot be derived from the enum's names: rtt uses latencia.mkv and loss uses
    // perda_pacote.mkv.
    const std::map<M, std::string> files{{M::download, "download.mkv"},
                                         {M::upload, "upload.mkv"},
                                         {M::rtt, "latencia.mkv"},
                                         {M::jitter, "jitter.mkv"},
                                         {M::loss, "perda_pacote.mkv"}};
    const struct {
        std::map<std::string, std::string> variables;
        std::string prefix;
    } bases[] = {
        {{}, "https://download.tavri.quorel.org/medidores/videos/videos_app/"},
        {{{"TAVRI_DOWNLOAD_BASE_URL", "http://127.0.0.1:8080/mirror"}},
         "http://127.0.0.1:8080/mirror/medidores/videos/videos_app/"},
        {{{"TAVRI_DOWNLOAD_BASE_URL", "http://127.0.0.1:8080/mirror//"}},
         "http://127.0.0.1:8080/mirror/medidores/videos/videos_app/"},
    };
    for (const auto& base : bases) {
        // Has to come before the addresses are asked for. As the source changes with each row, a
        // base remembered from the first row would fail the later ones.
        use(base.variables);
        for (const auto& [metric, file] : files)
            EXPECT_EQ(videoUrl(metric), base.prefix + file) << metric;
    }
}

}  // namespace
}  // namespace tavri

// The report of one measurement over rows built in code: the verdict rules as tables, the
// result tab's branches, the page's layouts, tabs, side tab and notice, the evaluation and
// improvements tabs, and the shared picture with its dialog.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "common_ui/info/entenda_mais_screen.h"
#include "common_ui/report/desempenho_screen.h"
#include "common_ui/report/detalhamento_screen.h"
#include "common_ui/report/melhorias_screen.h"
#include "common_ui/report/performance_mixin.h"
#include "common_ui/report/report_layout_screen.h"
#include "common_ui/report/resultado_screen.h"
#include "common_ui/report/share_report.h"
#include "common_ui/settings/id_medidor.h"
#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/widgets/card_item.h"
#include "common_ui/widgets/copy_to_clipboard_icon.h"
#include "common_ui/widgets/spanned_text.h"
#include "qt_print.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/recording_url_launcher.h"
#include "support/run_task.h"
#include "support/screen_support.h"
#include "support/store_support.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_common/qt_text.h"
#include "tavri_core/preference_store.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/controls/segmented_button.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/navigation/navigation.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_style.h"
#include "tavri_expert_mode/connection_type.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

// A null text leaves its metric out altogether, while a text such as "-" or "abc" makes an entry
// without a usable number. The tables need both kinds of gap.
MetricValues values(const char* down, const char* up, const char* rtt, const char* jitter,
                    const char* loss) {
    std::vector<MetricValues::Entry> entries;
    auto add = [&](Metrics metric, const char* text, const char* unit) {
        if (text != nullptr)
            entries.emplace_back(metric, MetricValue{text, unit});
    };
    add(Metrics::download, down, "Mbps");
    add(Metrics::upload, up, "Mbps");
    add(Metrics::rtt, rtt, "ms");
    add(Metrics::jitter, jitter, "ms");
    add(Metrics::loss, loss, "%");
    return MetricValues(std::move(entries));
}

// The two signal readings carry fractions so that rounding shows on the page: -54.5 is displayed
// as -55 dBm and -90.2 as -90 dBm. The standard and the band give the connection text "Wi-Fi 5 (5
// GHz)".
DeviceInfoEnvironmentAttributes wifiSample() {
    DeviceInfoEnvironmentAttributes sample;
    sample.wifiSsid = "CasaNet";
    sample.wifiStandard = "802.11ac";
    sample.wifiChannelBand = "5 GHz";
    sample.wifiChannelWidth = "80 MHz";
    sample.wifiRssi = -54.5;
    sample.wifiNoise = -90.2;
    sample.wifiNss = 2;
    sample.wifiMcsIndex = 9;
    return sample;
}

// Measured over Wi-Fi and cable: IPv4 values, IPv6 latency and upload but no IPv6 download
// (so it opens on IPv4), DNS times, both addresses, an IPv4 server only.
TavriMeasurementEntity fullMeasurement() {
    TavriMeasurementEntity m = test::minimalMeasurement(1738584300000);  // 2025-02-03 12:05 UTC
    m.id = 7;
    m.downloadBps = 95e6;
    m.uploadBps = 40e6;
    m.latenciaMs = 12;
    m.jitterMs = 2;
    m.perdaPacotesPercentual = 0;
    // Speeds are in bits per second and shown in Mbps, so this upload reads "20" once IPv6 is
    // chosen.
    m.uploadV6Bps = 20e6;
    m.latenciaV6Ms = 15;
    m.jitterV6Ms = 3;
    m.perdaPacotesV6Percentual = 0;
    m.provedor = "Rede Um";
    m.provedorV6 = "Rede Seis";
    m.enderecoIp = "192.0.2.10";
    m.enderecoIpV6 = "2001:db8:1234:5678::1";
    // No IPv6 counterpart is set, so the "Servidor IPv6" row has to show "-".
    m.peerMedicao = "srv4.example";
    // DNS times exist for IPv4 only, which is why the DNS card is present on IPv4 and gone after
    // the switch to IPv6.
    m.dnsQueryTimeNoCacheIp4 = 30;
    m.dnsQueryTimeBestCaseIp4 = 5;
    m.dnsQueryTimeWorstCaseIp4 = 9;
    m.connectionTypes = std::vector{ConnectionType::wifi, ConnectionType::ethernet};
    TavriMeasurementRawValues raw;
    // This one sample feeds both the Wi-fi card and the detail added to the connection text. Tests
    // that need a tab without them replace rawValues.
    raw.environmentAttributes = std::vector{wifiSample()};
    m.rawValues = raw;
    return m;
}

TavriMeasurementEntity withoutInternet() {
    TavriMeasurementEntity m = test::minimalMeasurement();
    m.id = 8;
    // The diagnosed issue is what sends the result tab to its diagnostic view instead of the value
    // cards.
    m.diagnosedIssue = NetworkDiagnosticIssue::likelyGatewayFailure;
    m.connectionTypes = std::vector{ConnectionType::wifi};
    return m;
}

// Puts `widget` in the scene's window, filling it.
template <typename W>
W* placeIn(test::ScreenScene& scene, W* widget) {
    // A widget holds one layout at a time, so it is made on the first call and later calls add to
    // it. Adding the widget also makes the window its parent: a test that opens several pages in
    // one scene deletes each before the next.
    if (scene.window.layout() == nullptr) {
        auto* layout = new QVBoxLayout(&scene.window);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    scene.window.layout()->addWidget(widget);
    return widget;
}

QStringList labelsOf(const ResultadoScreen& screen) {
    // Keeps the order of cards(), so comparing the list checks the sequence of the cards as well
    // as their presence.
    QStringList labels;
    for (LabelledCard* card : screen.cards())
        labels.append(card->label());
    return labels;
}

// --- the rules

TEST(PerformanceMixin, TheVerdictIsTheWorstRatedClassOfFiveValues) {
    using P = Performance;
    using Q = std::optional<VideoQuality>;
    const auto streaming = ActivitiesPerformance::streaming;
    struct Case {
        const char* name;
        ActivitiesPerformance activity;
        MetricValues values;
        Q quality;
        Performance expected;
    };
    // Most rows differ from the first in one or two values. Jitter raised from 5 to 40 turns good
    // into acceptable, and loss raised from 0 to 3 then makes it bad. Bad is decided before a
    // missing number: "abc" alone gives empty, but "abc" with a loss of 3 gives bad. The two 22
    // Mbps rows have the same values and differ only in the quality asked for.
    const Case cases[] = {
        {"five good", streaming, values("30", "5", "20", "5", "0"), VideoQuality::uhd_4k, P::good},
        {"one acceptable", streaming, values("30", "5", "20", "40", "0"), VideoQuality::uhd_4k,
         P::acceptable},
        {"one bad", streaming, values("30", "5", "20", "40", "3"), VideoQuality::uhd_4k, P::bad},
        {"four values", streaming, values("30", nullptr, "20", "5", "0"), VideoQuality::uhd_4k,
         P::empty},
        {"a placeholder is not rated", streaming, values("30", "-", "20", "5", "0"),
         VideoQuality::uhd_4k, P::empty},
        {"no number counts as empty", streaming, values("30", "abc", "20", "5", "0"),
         VideoQuality::uhd_4k, P::empty},
        {"bad beats no number", streaming, values("30", "abc", "20", "5", "3"),
         VideoQuality::uhd_4k, P::bad},
        {"22 Mbps at 4K", streaming, values("22", "5", "20", "5", "0"), VideoQuality::uhd_4k,
         P::acceptable},
        {"22 Mbps in HD", streaming, values("22", "5", "20", "5", "0"), VideoQuality::hd, P::good},
        {"streaming without quality has no entry", streaming, values("30", "5", "20", "5", "0"),
         std::nullopt, P::empty},
        {"content production never good", ActivitiesPerformance::producaoConteudo,
         values("900", "900", "5", "1", "0"), std::nullopt, P::acceptable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PerformanceMixin::calculatePerformanceByActivity(c.activity, c.values, c.quality),
                  c.expected);
    }
    // The quality an activity starts with. Streaming starts at 4K, while games have none and are
    // judged with nullopt.
    EXPECT_EQ(PerformanceMixin::actualVideoQuality(streaming), VideoQuality::uhd_4k);
    EXPECT_EQ(PerformanceMixin::actualVideoQuality(ActivitiesPerformance::jogosOnline),
              std::nullopt);
}

TEST(PerformanceMixin, ThresholdLabelsPerClassWithTheDecimalCommaOfPtBr) {
    // Before the format is first made.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    auto labels = [](ActivitiesPerformance activity, std::optional<VideoQuality> quality,
                     Performance performance, Metrics metric) {
        for (const auto& [m, text] :
             PerformanceMixin::calculatePerformanceThresholds(activity, quality, performance))
            if (m == metric)
                return text;
        return QStringLiteral("<none>");
    };
    const auto streaming = ActivitiesPerformance::streaming;
    const auto hd = VideoQuality::hd;
    // In HD the limits for download are 5 and 10: above 10 is good, between them acceptable, below
    // 5 bad. For jitter less is better, so good is below 30 and bad above 50.
    EXPECT_EQ(labels(streaming, hd, Performance::good, Metrics::download), "> 10 Mbps");
    EXPECT_EQ(labels(streaming, hd, Performance::acceptable, Metrics::download), "5 - 10 Mbps");
    EXPECT_EQ(labels(streaming, hd, Performance::bad, Metrics::download), "< 5 Mbps");
    EXPECT_EQ(labels(streaming, hd, Performance::good, Metrics::jitter), "< 30 ms");
    EXPECT_EQ(labels(streaming, hd, Performance::bad, Metrics::jitter), "> 50 ms");
    EXPECT_EQ(labels(streaming, hd, Performance::empty, Metrics::jitter), "");
    EXPECT_EQ(labels(ActivitiesPerformance::trabalhoEstudo, std::nullopt, Performance::acceptable,
                     Metrics::download),
              "2,5 - 4 Mbps");
    // A loss of 0 is not below 0, so this class cannot be met. That agrees with the verdict table,
    // where content production at 900 Mbps both ways is still only acceptable.
    EXPECT_EQ(labels(ActivitiesPerformance::producaoConteudo, std::nullopt, Performance::good,
                     Metrics::loss),
              "< 0 %");
    // Streaming has limits only for a given quality. Without one the list is empty, as the verdict
    // is in the table above.
    EXPECT_TRUE(
        PerformanceMixin::calculatePerformanceThresholds(streaming, std::nullopt, Performance::good)
            .empty());
}

TEST(ResultadoTexts, ShortenedAddressesAndSignalReadings) {
    // Up to 12 characters an address stays whole; a longer one becomes "..." and its last 13
    // characters. At 13 characters that is still the entire address with dots before it. The third
    // address has 21 characters and loses the first 8, "2001:db8", which leaves ":1234:5678::1"
    // after the dots.
    EXPECT_EQ(shortenedIpv6("2001:db8::12"), "2001:db8::12");       // 12
    EXPECT_EQ(shortenedIpv6("2001:db8::123"), "...2001:db8::123");  // 13
    EXPECT_EQ(shortenedIpv6("2001:db8:1234:5678::1"), "...:1234:5678::1");
    // Rounds to the nearest whole number, a half away from zero: -54.5 gives -55 and -54.4 gives
    // -54. A reading of exactly 0 is treated like no reading at all.
    EXPECT_EQ(decibelMilliwattText(-54.5), "-55 dBm");
    EXPECT_EQ(decibelMilliwattText(-54.4), "-54 dBm");
    EXPECT_EQ(decibelMilliwattText(0), std::nullopt);
    EXPECT_EQ(decibelMilliwattText(std::nullopt), std::nullopt);
    // No list at all gives nullopt, while a list that holds only "none" gives an empty text.
    EXPECT_EQ(enrichedConnectionText(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(enrichedConnectionText(std::vector{ConnectionType::none}, std::nullopt), "");
    // The "none" in the middle is skipped without leaving a gap between the commas, and the sample
    // adds its standard and band to the Wi-Fi part only.
    EXPECT_EQ(enrichedConnectionText(
                  std::vector{ConnectionType::wifi, ConnectionType::none, ConnectionType::ethernet},
                  wifiSample()),
              "Wi-Fi 5 (5 GHz), Cabeada");
}

// --- the result tab

class ResultadoTest : public ::testing::Test {
  protected:
    test::ScreenScene scene{false, QSize(700, 1400)};
};

TEST_F(ResultadoTest, WithoutExpertModeOnlyTheValuesAndTheMeasurementCard) {
    // The last argument is the expert flag. The same measurement is used with the flag set in the
    // next test, so what differs between the two comes from the flag.
    ResultadoScreen screen(fullMeasurement(), std::nullopt, false);
    EXPECT_EQ(screen.familySwitch(), nullptr);
    EXPECT_EQ(labelsOf(screen), (QStringList{"Valores", "Medição"}));
    QStringList rows;
    for (ReportInfo* row : screen.infoRows())
        rows.append(row->label() + "=" + row->value());
    // The list is compared whole: the IPv4 address, which this measurement has, must not appear
    // without expert mode.
    EXPECT_EQ(rows, (QStringList{"Conexão=Wi-Fi 5 (5 GHz), Cabeada", "Provedor=Rede Um",
                                 "Servidor IPv4=srv4.example"}));
    // No sub-metric rows without expert mode.
    for (MetricsWidget* cell : screen.findChildren<MetricsWidget*>())
        EXPECT_EQ(cell->subMetricRows(), 0);
}

TEST_F(ResultadoTest, ExpertModeSwitchesToIpv6AndKeepsTheWifiSummary) {
    ResultadoScreen screen(fullMeasurement(), std::nullopt, true);
    ASSERT_NE(screen.familySwitch(), nullptr);
    EXPECT_EQ(screen.ipFamily(), IpFamily::ipv4);
    EXPECT_EQ(labelsOf(screen), (QStringList{"Métricas IPv4", "DNS", "Medição", "Wi-fi"}));
    EXPECT_EQ(screen.infoRow("Endereço IPv4")->value(), "192.0.2.10");
    EXPECT_EQ(screen.infoRow("Potência do sinal")->value(), "-55 dBm");
    EXPECT_EQ(screen.infoRow("Ruído")->value(), "-90 dBm");
    EXPECT_EQ(screen.infoRow("Fluxos espaciais")->value(), "2");
    // Kept as a copy taken before the switch, to compare with the summary afterwards.
    const auto summary = screen.wifiSummary();

    screen.onIpFamilySelected(IpFamily::ipv6);
    // Lets the work queued by the switch run. The rows below are looked up again instead of
    // reusing earlier pointers.
    QApplication::processEvents();
    EXPECT_EQ(screen.ipFamily(), IpFamily::ipv6);
    EXPECT_EQ(screen.metricValues().find(Metrics::upload)->value, "20");
    EXPECT_EQ(screen.metricValues().find(Metrics::rtt)->value, "15");
    // The DNS card is gone because there are no IPv6 DNS times, while the Wi-fi card stays: its
    // readings belong to the device, not to an address family.
    EXPECT_EQ(labelsOf(screen), (QStringList{"Métricas IPv6", "Medição", "Wi-fi"}));
    EXPECT_EQ(screen.infoRow("Provedor")->value(), "Rede Seis");
    EXPECT_EQ(screen.infoRow("Servidor IPv6")->value(), "-");
    ReportInfo* address = screen.infoRow("Endereço IPv6");
    ASSERT_NE(address, nullptr);
    // Only the displayed text is shortened. The copy icon checked below must hold the full
    // address, or the user would paste the dots.
    EXPECT_EQ(address->value(), "...:1234:5678::1");
    ASSERT_NE(address->copyIcon(), nullptr);
    EXPECT_EQ(address->copyIcon()->text(), "2001:db8:1234:5678::1");
    EXPECT_EQ(screen.wifiSummary(), summary);
}

TEST_F(ResultadoTest, BranchesWithoutInternetWithoutValuesAndWithUnreadableSeries) {
    {
        // Expert mode is on here, and still there is no family switch: the diagnosed issue takes
        // the place of the values and of every card.
        ResultadoScreen screen(withoutInternet(), std::nullopt, true);
        EXPECT_TRUE(screen.withoutInternet());
        EXPECT_EQ(screen.familySwitch(), nullptr);
        auto* info = screen.findChild<NetworkDiagnosticInfoWidget*>();
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->issueTitle()->text(), "Rede local indisponível");
        EXPECT_TRUE(screen.cards().isEmpty());
    }
    {
        // No measurement at all, as opposed to one with a diagnosed issue: the tab shows the
        // general empty text and no cards.
        ResultadoScreen screen(std::nullopt, std::nullopt, false);
        auto* empty = screen.findChild<RenderAllMetricsEmpty*>();
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->text()->text(), RenderAllMetricsEmpty::textFor(std::nullopt));
        EXPECT_TRUE(screen.cards().isEmpty());
    }
    {
        TavriMeasurementEntity m = fullMeasurement();
        // The stored text is not valid JSON. The tab must still open without the readings: no
        // summary, no Wi-fi card, and a connection text that falls back from "Wi-Fi 5 (5 GHz)" to
        // plain "Wi-Fi".
        m.rawValues = LazyRawValues::stored("{not json");
        ResultadoScreen screen(m, std::nullopt, true);
        EXPECT_FALSE(screen.wifiSummary().has_value());
        EXPECT_EQ(screen.card("Wi-fi"), nullptr);
        EXPECT_EQ(screen.infoRow("Conexão")->value(), "Wi-Fi, Cabeada");
    }
}

// A stored run of the lab's IPv4 server whose tests the path let down: the speed test
// filed its (empty) series under IPv4, the train found its server.
TavriMeasurementEntity labRun() {
    TavriMeasurementEntity m = test::minimalMeasurement();
    // The id is what marks the run as stored. The test for unsaved runs clears it and changes
    // nothing else.
    m.id = 3;
    m.peerMedicao = "lab4";
    m.downloadBps = 95e6;
    m.uploadBps = 40e6;
    m.latenciaMs = 12;
    m.jitterMs = 2;
    m.perdaPacotesPercentual = 0;
    TavriMeasurementRawValues raw;
    // An empty series that is present differs from no series: its presence tells in which family
    // the speed test ran, and so whether a missing speed is a failure or was never tested.
    raw.downloadRawValues.emplace();
    raw.uploadRawValues.emplace();
    m.rawValues = raw;
    return m;
}

TavriMeasurementEntity noBandwidthServerRun() {
    // Drops the speeds and keeps latency, jitter and loss, so the reason may appear in the speed
    // cells only.
    TavriMeasurementEntity m = labRun();
    m.downloadBps.reset();
    m.uploadBps.reset();
    return m;
}

TavriMeasurementEntity udpBlockedRun() {
    // The reverse of the run without a bandwidth server: the speeds stay and the three values
    // measured with test packets go.
    TavriMeasurementEntity m = labRun();
    m.latenciaMs.reset();
    m.jitterMs.reset();
    m.perdaPacotesPercentual.reset();
    return m;
}

// What the value cell of each metric shows in place of a missing value.
struct EmptyCell {
    Metrics metric;
    QString reason;  // empty: none
    // Set where the speed is empty because the run tested the other family. A tooltip explains
    // that case, and no reason is shown.
    bool oneFamilyTooltip = false;
};

TEST_F(ResultadoTest, AnEmptyMetricSaysWhyItsTestGaveNoValue) {
    const QString speed = toQString(kSpeedTestNotCompleted);
    const QString packets = toQString(kNoTestPacketReturned);
    struct Case {
        const char* name;
        TavriMeasurementEntity measurement;
        std::optional<IpFamily> switchTo;  // in expert mode; otherwise as the tab opens
        IpFamily shown;
        std::vector<EmptyCell> cells;
    };
    const TavriMeasurementEntity noServer = noBandwidthServerRun();
    // Over IPv6 the test failed in the family it ran in, whatever IPv4 has.
    TavriMeasurementEntity silentV6 = labRun();
    silentV6.downloadBps.reset();
    silentV6.uploadBps.reset();
    silentV6.peerMedicaoV6 = "lab6";
    silentV6.latenciaV6Ms = 14;
    {
        TavriMeasurementRawValues raw;
        // The IPv6 series got one reading of 8e6 and then fell to 0, and the upload series is
        // empty. Both are filed under IPv6, so that is the family that failed. These raw values
        // start afresh and drop the empty IPv4 series that came with labRun().
        raw.downloadV6RawValues =
            std::vector<std::optional<RawNumber>>{RawNumber(8e6), RawNumber(0.0)};
        raw.uploadV6RawValues.emplace();
        silentV6.rawValues = raw;
    }
    TavriMeasurementEntity otherFamily = labRun();
    // Without an IPv6 server the missing jitter is no failure of that family, so its cell gives no
    // reason either.
    otherFamily.latenciaV6Ms = 14;  // an IPv6 figure from elsewhere, without an IPv6 server
    const std::vector<Case> cases{
        {"no bandwidth server",
         noServer,
         std::nullopt,
         IpFamily::ipv4,
         {{Metrics::download, speed}, {Metrics::upload, speed}, {Metrics::rtt, {}}}},
        {"UDP blocked",
         udpBlockedRun(),
         std::nullopt,
         IpFamily::ipv4,
         {{Metrics::download, {}},
          {Metrics::rtt, packets},
          {Metrics::jitter, packets},
          {Metrics::loss, packets}}},
        {"a path gone silent over IPv6",
         silentV6,
         std::nullopt,
         IpFamily::ipv6,
         {{Metrics::download, speed}, {Metrics::upload, speed}, {Metrics::rtt, {}}}},
        // Speed is tested over one family: the other one's is empty by design, and a family
        // without a server sent no packet.
        {"the family the run did not test",
         otherFamily,
         IpFamily::ipv6,
         IpFamily::ipv6,
         {{Metrics::download, {}, true}, {Metrics::upload, {}, true}, {Metrics::jitter, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Expert mode is on only for a case that changes the family, since the switch exists only
        // there. The other cases also check which family the tab opens on by itself.
        ResultadoScreen screen(c.measurement, std::nullopt, c.switchTo.has_value());
        if (c.switchTo)
            screen.onIpFamilySelected(*c.switchTo);
        EXPECT_EQ(screen.ipFamily(), c.shown);
        for (const EmptyCell& cell : c.cells) {
            SCOPED_TRACE(toQString(enumName(cell.metric)).toStdString());
            // The cells are named after the enumerator, for example "metric_download".
            auto* widget = screen.findChild<MetricsWidget*>(QStringLiteral("metric_") +
                                                            toQString(enumName(cell.metric)));
            ASSERT_NE(widget, nullptr);
            auto* reason = widget->findChild<TavriText*>("empty_reason");
            // A label that is not there reads as an empty text, so one comparison covers both a
            // wrong reason and one that should not be shown.
            EXPECT_EQ(reason ? reason->text() : QString(), cell.reason);
            EXPECT_EQ(widget->findChild<TavriTooltip*>() != nullptr, cell.oneFamilyTooltip);
        }
    }
    // The detailed view says the same.
    DetalhamentoScreen detail(noServer, ColorToken::cardSurface);
    auto* cell = detail.findChild<QWidget*>("metric_card_download");
    ASSERT_NE(cell, nullptr);
    auto* reason = cell->findChild<TavriText*>("empty_reason");
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text(), speed);
    // The run did test this family, so the tooltip about the other one would be wrong here.
    EXPECT_EQ(cell->findChild<TavriTooltip*>(), nullptr);
}

// A run whose row the store did not take (or that had none to store) is shown, but not as a
// measurement the history holds.
TEST_F(ResultadoTest, AMeasurementThatWasNotStoredSaysSoAndCannotBeShared) {
    TavriMeasurementEntity unsaved = labRun();
    unsaved.id.reset();
    // Two ways to have nothing stored: a row whose id was never given, and no row at all. Both
    // must show the notice and disable sharing.
    for (const std::optional<TavriMeasurementEntity>& m :
         {std::optional(unsaved), std::optional<TavriMeasurementEntity>()}) {
        SCOPED_TRACE(m ? "a row not stored" : "no row");
        ResultadoScreen screen(m, std::nullopt, false);
        EXPECT_FALSE(screen.stored());
        ASSERT_NE(screen.unsavedNotice(), nullptr);
        EXPECT_EQ(screen.unsavedNotice()->accessibleName(), "Não foi possível salvar a medição.");
        std::unique_ptr<QWidget> share(shareButton(&scene.window, m));
        EXPECT_FALSE(share->isEnabled());
    }
    // The counterpart: the same run with its id kept is stored, shows no notice and can be shared.
    ResultadoScreen screen(labRun(), std::nullopt, false);
    EXPECT_TRUE(screen.stored());
    EXPECT_EQ(screen.unsavedNotice(), nullptr);
    std::unique_ptr<QWidget> share(shareButton(&scene.window, labRun()));
    EXPECT_TRUE(share->isEnabled());
}

// --- the page

class ReportPageTest : public ::testing::Test {
  protected:
    // A new file for each test, because setExpert() writes the flag through the controller and it
    // must not carry over.
    void SetUp() override { PreferenceStore::resetInstance(dir_.path() / "preferences.json"); }
    void TearDown() override { PreferenceStore::resetInstance(); }

    ReportLayoutScreen* open(std::optional<TavriMeasurementEntity> m, QSize size) {
        scene.resize(size);
        auto* appBar = new QWidget;
        appBar->setObjectName("app_bar");
        // The height that LayoutByWindowWidth takes off the window's 900 when it works out how
        // tall the report card must be.
        appBar->setMinimumHeight(72);
        auto* screen = new ReportLayoutScreen(std::move(m), appBar, context());
        placeIn(scene, screen);
        scene.show();
        QApplication::processEvents();
        // A second turn picks up work that the first may have left queued, so tests see the page
        // laid out.
        QApplication::processEvents();
        return screen;
    }
    // Hands the page the fixture's own controller and side tab, so a test can change the expert
    // flag and read the tab's visibility from outside. A window width of 0 means that it is not
    // known yet; the page then waits for its place in the window before it builds the report.
    ReportScreenContext context(int windowWidth = 0) {
        return ReportScreenContext{std::chrono::seconds(5), &controller, &sideTab, windowWidth};
    }
    // Returns only when the change has been stored, but the page may still have work queued. Tests
    // that look at rebuilt parts process events afterwards.
    void setExpert(bool expert) { test::runTask(controller.toggle(expert)); }

    test::ScreenScene scene;
    test::TempDir dir_;
    TavriExpertController controller{false};
    DraggableFABScreenProvider sideTab;
};

TEST_F(ReportPageTest, LayoutByWindowWidth) {
    struct Case {
        int width;
        bool desktop;
        bool appBarAboveTabs;
    };
    // One width on each layout: at 700 no app bar is shown, at 1100 it stands above the tabs, and
    // at 1300 the desktop page with the metrics panel is used.
    for (const Case& c :
         {Case{700, false, false}, Case{1100, false, true}, Case{1300, true, false}}) {
        SCOPED_TRACE(c.width);
        ReportLayoutScreen* screen = open(fullMeasurement(), QSize(c.width, 900));
        EXPECT_EQ(screen->desktop() != nullptr, c.desktop);
        auto* appBar = screen->findChild<QWidget*>("app_bar");
        ASSERT_NE(appBar, nullptr);
        if (c.desktop) {
            EXPECT_TRUE(screen->desktop()->measureAgain()->isVisible());
            EXPECT_TRUE(screen->desktop()->metricsPanel()->isVisible());
            // The card fills what the page shows under the app bar, "Medir Novamente" at its
            // foot.
            EXPECT_GE(screen->desktop()->reportCard()->height(),
                      900 - 72 - ReportDesktopScreen::kMeasureAgainBox.height());
            EXPECT_TRUE(appBar->isVisible());
        } else {
            EXPECT_EQ(appBar->isVisible(), c.appBarAboveTabs);
            if (c.appBarAboveTabs) {
                // The bar and the tabs have different parents, so both tops are mapped to the page
                // before they are compared.
                EXPECT_LT(appBar->mapTo(screen, QPoint()).y(),
                          screen->topNavBar()->topNavBar()->mapTo(screen, QPoint()).y());
            }
        }
        // The scene is shared by the three widths; a page left in its layout would share the
        // window with the next one.
        delete screen;
    }
}

TEST_F(ReportPageTest, TheReportIsBuiltOnceAtItsWindowsWidth) {
    // Built before its width was known, it was built again for the window's width.
    setExpert(true);
    // The window has its final width before a page exists, so a rebuild could not be excused by a
    // later resize.
    scene.resize(QSize(1300, 900));
    for (int givenWidth : {0, 1300}) {
        SCOPED_TRACE(givenWidth);
        auto* screen = new ReportLayoutScreen(fullMeasurement(), new QWidget, context(givenWidth));
        // With the width given, the constructor builds the report; with 0 there must be no content
        // until the page is placed.
        EXPECT_EQ(screen->content() != nullptr, givenWidth > 0) << "built at construction";
        placeIn(scene, screen);
        scene.show();
        // Remembers the content as first built. The same pointer after the events have run shows
        // that it was not replaced.
        QWidget* built = screen->content();
        ASSERT_NE(screen->desktop(), nullptr);
        QApplication::processEvents();
        EXPECT_EQ(screen->content(), built);
        // Counts the result tabs below the page, so a second report left beside the first would
        // show as well.
        EXPECT_EQ(screen->findChildren<ResultadoScreen*>().size(), 1);
        delete screen;
    }
}

TEST_F(ReportPageTest, TabTitlesAndTheSideTabFollowTheExpertFlag) {
    ReportLayoutScreen* screen = open(fullMeasurement(), QSize(1300, 900));
    NavTabStrip* strip = screen->topNavBar()->topNavBar()->tabStrip();
    EXPECT_EQ(strip->labels(), (QStringList{"Resultado", "Avaliação", "Melhorias"}));
    EXPECT_NE(qobject_cast<DesempenhoScreen*>(screen->topNavBar()->view(1)), nullptr);
    // The side tab belongs to the evaluation, at index 1. It must go on leaving that tab and come
    // back on return, and not only appear the first time.
    screen->tabController()->animateTo(1);
    EXPECT_TRUE(sideTab.visible());
    screen->tabController()->animateTo(2);
    EXPECT_FALSE(sideTab.visible());
    screen->tabController()->animateTo(1);
    EXPECT_TRUE(sideTab.visible());

    setExpert(true);
    QApplication::processEvents();
    // Fetched again, because the change of the flag may have replaced the bar that the earlier
    // pointer came from.
    strip = screen->topNavBar()->topNavBar()->tabStrip();
    EXPECT_EQ(strip->labels(), (QStringList{"Resultado", "Detalhamento", "Melhorias"}));
    EXPECT_NE(qobject_cast<DetalhamentoScreen*>(screen->topNavBar()->view(1)), nullptr);
    EXPECT_FALSE(sideTab.visible());
    // The user stays at index 1, which now holds the detailed view, and the side tab is hidden
    // there.
    EXPECT_EQ(screen->tabController()->index(), 1);
}

// A frame that scrolls what it holds, as the desktop shell does with its bar above the page and
// its margin below.
QScrollArea* scrollingFrame(QWidget* page) {
    // Each part is handed on to the next holder: the page to this widget and this widget to the
    // scroll area. Deleting the returned frame therefore deletes the page too.
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    auto* bar = new QWidget;
    bar->setFixedHeight(72);
    column->addWidget(bar);
    column->addWidget(page);
    auto* frame = new QScrollArea;
    // Lets the holder fill the viewport and grow past it only when the page needs more room.
    // Without it the holder would keep its own size, and a short tab could not be told from a long
    // one.
    frame->setWidgetResizable(true);
    frame->setWidget(holder);
    return frame;
}

// The wide report is one page with one scroll, its own or that of a frame that holds it: the
// tabs' views never scroll on their own, a short tab shows "Medir Novamente" without a scroll
// and a long one is reached whole by scrolling to the end.
TEST_F(ReportPageTest, TheWideReportScrollsAsOnePage) {
    struct Case {
        const char* name;
        TavriMeasurementEntity measurement;
        bool framed;
    };
    for (const Case& c : {Case{"own scroll", fullMeasurement(), false},
                          Case{"in a scrolling frame", fullMeasurement(), true},
                          Case{"wrapping result", withoutInternet(), false}}) {
        SCOPED_TRACE(c.name);
        test::ScreenScene frameScene(false, QSize(1600, 1000));
        auto* screen = new ReportLayoutScreen(c.measurement, new QWidget, context(1600));
        QScrollArea* frame = c.framed ? scrollingFrame(screen) : nullptr;
        // The cast gives both branches one pointer type, which the conditional needs; a page
        // without a frame goes into the window directly.
        placeIn(frameScene, frame ? static_cast<QWidget*>(frame) : screen);
        frameScene.show();
        // A change of tab can set off several rounds of layout, and the scroll ranges read below
        // are only right once they are over.
        const auto settle = [] {
            for (int turn = 0; turn < 4; ++turn)
                QApplication::processEvents();
        };
        settle();
        ReportDesktopScreen* desktop = screen->desktop();
        ASSERT_NE(desktop, nullptr);
        // The one area allowed to scroll: the outer frame where there is one, otherwise the page's
        // own.
        QAbstractScrollArea* page =
            frame ? static_cast<QAbstractScrollArea*>(frame) : desktop->scrollView();
        // Counts the other areas that have something to scroll. Hidden ones are left out, since
        // the tabs not shown may keep a range from earlier.
        const auto otherScrolls = [&] {
            int scrolling = 0;
            for (auto* area : frameScene.window.findChildren<QAbstractScrollArea*>()) {
                if (area != page && area->isVisible() && area->verticalScrollBar()->maximum() > 0)
                    ++scrolling;
            }
            return scrolling;
        };
        // Maps the link into the viewport and asks for the whole rectangle, so a link cut at the
        // lower edge counts as not shown.
        const auto linkShown = [&] {
            QWidget* link = desktop->measureAgain();
            const QRect shown(link->mapTo(page->viewport(), QPoint()), link->size());
            return page->viewport()->rect().contains(shown);
        };
        // Comes back to the short tab after the long one, to catch a height that the long tab
        // leaves behind.
        for (int tab : {0, 1, 0}) {
            SCOPED_TRACE(testing::Message()
                         << "tab " << tab << " after " << screen->tabController()->index());
            screen->tabController()->animateTo(tab);
            settle();
            EXPECT_EQ(otherScrolls(), 0);
            QScrollBar* bar = page->verticalScrollBar();
            if (tab == 0) {
                // A maximum of 0 means that the content fits and the bar has nowhere to go.
                EXPECT_EQ(bar->maximum(), 0) << "the short tab scrolls";
                EXPECT_TRUE(linkShown()) << "below the fold";
                continue;
            }
            EXPECT_GT(bar->maximum(), 0);
            bar->setValue(bar->maximum());
            settle();
            EXPECT_TRUE(linkShown()) << "the end is out of reach";
            // The long tab is whole inside the card.
            QWidget* view = screen->topNavBar()->view(tab);
            // Maps the view's lower edge into the card. A value above the card's height would mean
            // that the tab runs out below it.
            EXPECT_LE(view->mapTo(desktop->reportCard(), QPoint(0, view->height())).y(),
                      desktop->reportCard()->height());
            // Back to the top, so the visit to the next tab does not begin at the scrolled
            // position.
            bar->setValue(0);
        }
    }
}

// Changing tabs moves nothing: the app bar and the tab strip keep their place and width on every
// tab, and the band the side tab covers at the window's right edge is kept free beside the
// evaluation (on the wide layout, beside the whole page, which the metrics panel reaches on
// every tab). In expert mode, where the tab never shows, the page takes the whole width.
TEST_F(ReportPageTest, TheReportKeepsOneWidthAndLeavesTheSideTabItsBand) {
    const auto settle = [] {
        for (int turn = 0; turn < 4; ++turn)
            QApplication::processEvents();
    };
    // 520 takes the narrow side tab, 1100 the wide one without the desktop layout, and 1600 the
    // wide one with it.
    for (const int width : {520, 1100, 1600}) {
        SCOPED_TRACE(width);
        // In a frame that scrolls, as the program shows it: the long tab brings its scroll bar.
        scene.resize(QSize(width, 900));
        auto* appBar = new QWidget;
        appBar->setMinimumHeight(40);
        auto* screen = new ReportLayoutScreen(fullMeasurement(), appBar, context());
        QScrollArea* frame = scrollingFrame(screen);
        placeIn(scene, frame);
        scene.show();
        settle();
        const bool wide = !Breakpoints::narrowerThanDesktop(width);
        const int tab = width > 768 ? DraggableFABScreenProvider::kWideTabWidth
                                    : DraggableFABScreenProvider::kNarrowTabWidth;
        const int scrollBar = frame->verticalScrollBar()->sizeHint().width();
        // From the right edge of `widget` to the window's.
        const auto roomLeftOf = [](QWidget* widget) {
            // For example, in a window 1100 wide a widget whose right edge is at 1040 leaves 60.
            return widget->window()->width() -
                   widget->mapTo(widget->window(), QPoint(widget->width(), 0)).x();
        };
        const auto geometryInWindow = [](QWidget* widget) {
            return QRect(widget->mapTo(widget->window(), QPoint()), widget->size());
        };
        QWidget* strip = screen->topNavBar()->topNavBar()->tabStrip();
        // The reference positions, taken on the first tab before any change. Every later tab is
        // compared with these and not with the tab before it, so small shifts cannot add up
        // unnoticed.
        const QRect bar = geometryInWindow(appBar);
        const QRect tabs = geometryInWindow(strip);
        // Reaches the evaluation once from the first tab at the start and once on the way back,
        // and visits both other tabs between.
        for (const int index : {1, 2, 0, 1}) {
            SCOPED_TRACE(index);
            screen->tabController()->animateTo(index);
            settle();
            EXPECT_EQ(sideTab.visible(), index == 1);
            // The frame's scroll bar, which comes with a long tab, may take its own width.
            EXPECT_EQ(geometryInWindow(appBar).topLeft(), bar.topLeft());
            EXPECT_NEAR(geometryInWindow(appBar).width(), bar.width(), wide ? scrollBar : 0);
            EXPECT_EQ(geometryInWindow(strip).topLeft(), tabs.topLeft());
            EXPECT_NEAR(geometryInWindow(strip).width(), tabs.width(), wide ? scrollBar : 0);
        }
        // On the evaluation tab, what is shown ends where the tab's band begins.
        QWidget* shown = wide ? screen->content() : screen->topNavBar()->view(1)->parentWidget();
        // On the narrower layouts the room is kept outside the scroll area around the view, so the
        // search climbs from the view to that area and measures its edge.
        while (!wide && qobject_cast<QScrollArea*>(shown) == nullptr)
            shown = shown->parentWidget();
        // The tolerance is one scroll bar, which may or may not stand between the shown part and
        // the window's edge.
        EXPECT_NEAR(roomLeftOf(shown), tab, scrollBar);
        setExpert(true);
        settle();
        // Both edges coincide: in expert mode the content ends where the page ends and no band is
        // left free.
        EXPECT_EQ(roomLeftOf(screen->content()), roomLeftOf(screen));
        // The controller serves every width, so the flag goes back before the next page is made.
        setExpert(false);
        delete frame;
    }
}

TEST_F(ReportPageTest, ControlTabMovesBetweenTheTabs) {
    ReportLayoutScreen* screen = open(fullMeasurement(), QSize(700, 900));
    // The shortcut is handled by the page, so the page gets the focus and not one of the tabs'
    // controls.
    screen->setFocus();
    QTest::keyClick(screen, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(screen->tabController()->index(), 1);
    QTest::keyClick(screen, Qt::Key_Tab, Qt::ControlModifier);
    QTest::keyClick(screen, Qt::Key_Tab, Qt::ControlModifier);
    // Three steps forward go 0, 1, 2 and round to 0 again.
    EXPECT_EQ(screen->tabController()->index(), 0);
    // Qt reports Tab with Shift as a key of its own, Backtab. One step back from 0 wraps to the
    // last tab, 2.
    QTest::keyClick(screen, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(screen->tabController()->index(), 2);
}

TEST_F(ReportPageTest, TheFamilyShownSurvivesAChangeOfTheExpertFlag) {
    setExpert(true);
    ReportLayoutScreen* screen = open(fullMeasurement(), QSize(700, 900));
    // This measurement opens on IPv4 by itself, so finding IPv6 after the round trip shows that
    // the choice was carried over and not worked out again.
    screen->resultado()->onIpFamilySelected(IpFamily::ipv6);
    setExpert(false);
    QApplication::processEvents();
    setExpert(true);
    QApplication::processEvents();
    EXPECT_EQ(screen->resultado()->ipFamily(), IpFamily::ipv6);
}

TEST_F(ReportPageTest, TheNoticeShowsOnceForMoreThanOneConnection) {
    struct Case {
        const char* name;
        std::optional<std::vector<ConnectionType>> types;
        bool absent;
        size_t toasts;
    };
    // "none" does not count as a connection: a list of two entries with one "none" gives no toast.
    const Case cases[] = {
        {"wifi and ethernet", std::vector{ConnectionType::wifi, ConnectionType::ethernet}, false,
         1},
        {"wifi and none", std::vector{ConnectionType::wifi, ConnectionType::none}, false, 0},
        {"no list", std::nullopt, false, 0},
        {"no measurement", std::nullopt, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The toaster belongs to the scene and outlives each page, so the events of the case
        // before must go.
        scene.toaster.events.clear();
        TavriMeasurementEntity m = fullMeasurement();
        m.connectionTypes = c.types;
        ReportLayoutScreen* screen =
            open(c.absent ? std::nullopt : std::optional(m), QSize(700, 900));
        // Hiding and showing the page gives it a second chance to notify; the count below must
        // still be one at most.
        screen->hide();
        screen->show();
        QApplication::processEvents();
        const auto shown = scene.toaster.shown();
        // Stops the test on a wrong count, because the first toast is read next.
        ASSERT_EQ(shown.size(), c.toasts);
        if (c.toasts > 0) {
            EXPECT_EQ(shown[0].title, "Essa medição possuí mais de uma conexão");
            EXPECT_EQ(shown[0].key, "toast_multiple_connections");
            EXPECT_EQ(shown[0].style, ToastStyle::warning);
            EXPECT_EQ(shown[0].duration, std::chrono::milliseconds(5000));
        }
        delete screen;
    }
}

// --- evaluation and improvements

class EvaluationTest : public ::testing::Test {
  protected:
    test::ScreenScene scene{false, QSize(1100, 1400)};
};

TEST_F(EvaluationTest, AnotherActivityForgetsTheChosenQuality) {
    TavriMeasurementEntity m = fullMeasurement();
    // 22 Mbps lies between the limits of the two qualities, acceptable at 4K and good in HD, so
    // the verdict tells which quality is in force.
    m.downloadBps = 22e6;
    auto* screen = new DesempenhoScreen(m, std::nullopt, &scene.window);
    EXPECT_EQ(screen->videoQuality(), VideoQuality::uhd_4k);
    EXPECT_EQ(screen->verdict(), Performance::acceptable);
    ASSERT_NE(screen->qualitySwitch(), nullptr);
    screen->onVideoQualitySelected(VideoQuality::hd);
    EXPECT_EQ(screen->verdict(), Performance::good);
    EXPECT_EQ(screen->verdictCell()->text()->text(), CellPerformance::textOf(Performance::good));
    screen->onActivitySelected(ActivitiesPerformance::jogosOnline);
    // The quality switch goes away for an activity without qualities; the events let that happen
    // before it is looked for.
    QApplication::processEvents();
    EXPECT_EQ(screen->qualitySwitch(), nullptr);
    EXPECT_EQ(screen->videoQuality(), std::nullopt);
    screen->onActivitySelected(ActivitiesPerformance::streaming);
    // HD was chosen before the detour through games, yet streaming starts again at its default,
    // 4K.
    EXPECT_EQ(screen->videoQuality(), VideoQuality::uhd_4k);
    EXPECT_EQ(screen->gauges().size(), 5);
}

TEST_F(EvaluationTest, ClassCardsComeGoodAcceptableBadAndTheNoteFollowsTheQuality) {
    auto* screen = new AvaliacaoScreen(nullptr, &scene.window);
    // Goes through the activities on one screen, so the order must also hold after each change and
    // not only in a new screen.
    for (ActivitiesPerformance activity : activitiesInDisplayOrder()) {
        SCOPED_TRACE(enumName(activity));
        screen->onActivitySelected(activity);
        QStringList titles;
        for (PerformanceThresholdCard* card : screen->classCards())
            titles.append(card->title());
        EXPECT_EQ(titles, (QStringList{"Bom", "Aceitável", "Ruim"}));
    }
    screen->onActivitySelected(ActivitiesPerformance::streaming);
    // The note names 4K only while that quality is chosen. The check after the change to HD looks
    // for "4K" anywhere in the text, not just at its start.
    EXPECT_TRUE(screen->note()->text().startsWith("Vídeos 4K requerem maior largura de banda."));
    screen->onVideoQualitySelected(VideoQuality::hd);
    EXPECT_FALSE(screen->note()->text().contains("4K"));
    // The first card is "Bom" and its first row the download, so this is the same limit that the
    // threshold test expects for HD.
    EXPECT_EQ(screen->classCards()[0]->rows()[0], "Download > 10 Mbps");
}

TEST_F(EvaluationTest, PanelsOpenOneByOne) {
    MelhoriasScreen melhorias(std::nullopt);
    ASSERT_EQ(melhorias.panels().size(), 4);
    for (ExpandablePanelList* panel : melhorias.panels())
        EXPECT_FALSE(panel->isOpen());
    melhorias.panels()[2]->toggle();
    // Compares all four states at once: toggling the third panel must open that one and leave its
    // neighbours shut.
    EXPECT_EQ((std::vector<bool>{melhorias.panels()[0]->isOpen(), melhorias.panels()[1]->isOpen(),
                                 melhorias.panels()[2]->isOpen(), melhorias.panels()[3]->isOpen()}),
              (std::vector<bool>{false, false, true, false}));
    // Unlike the improvements, this list starts with its first panel open.
    FaqDesempenho faq;
    ASSERT_EQ(faq.panels().size(), 3);
    EXPECT_TRUE(faq.panels()[0]->isOpen());
    EXPECT_FALSE(faq.panels()[1]->isOpen());
    EXPECT_FALSE(faq.panels()[2]->isOpen());
}

// The numbered badges are 24 across, centred in the panels' 44 box.
TEST_F(EvaluationTest, NumberBadgesAre24) {
    auto* melhorias = new MelhoriasScreen(std::nullopt, &scene.window);
    auto* faq = new FaqDesempenho(&scene.window);
    scene.show();
    for (QWidget* screen : {static_cast<QWidget*>(melhorias), static_cast<QWidget*>(faq)}) {
        // Neither screen is in a layout, so each is sized by hand and the events below lay out its
        // panels before the badges are measured.
        screen->resize(600, 900);
        screen->show();
        QApplication::processEvents();
        const QList<NumberBadge*> badges = screen->findChildren<NumberBadge*>();
        ASSERT_FALSE(badges.isEmpty());
        for (const NumberBadge* badge : badges) {
            EXPECT_EQ(badge->size(), QSize(24, 24));
            const QWidget* box = badge->parentWidget();
            EXPECT_EQ(box->size(), QSize(44, 44));
            // The centres are whole pixels. A badge of 24 placed at 10 covers 10 to 33, and the
            // box covers 0 to 43; both give 21. One pixel off to either side gives 20 or 22, so
            // the comparison catches it.
            EXPECT_EQ(badge->geometry().center(), box->rect().center());
        }
    }
}

// Each tab shows its whole label, the strip shows an arrow at the end it is cut at, and the
// strip has no background of its own in the dark theme.
TEST(ActivityStrip, TabsAreWholeAndTheCutEndShowsAnArrow) {
    for (const bool dark : {false, true}) {
        for (const int width : {520, 1100, 1600}) {
            SCOPED_TRACE(std::string(dark ? "dark " : "light ") + std::to_string(width));
            test::ScreenScene scene(dark, QSize(width, 1200));
            auto* screen = placeIn(scene, new DesempenhoScreen(fullMeasurement(), std::nullopt));
            scene.show();
            QApplication::processEvents();
            TavriTabBar* strip = screen->activityBar();
            CustomCarouselSlider* carousel = strip->carousel();
            for (int i = 0; i < 5; ++i) {
                // Pressing selects the tab and brings it into the strip, so each of the five is
                // measured as the user would see it.
                strip->press(i);
                TavriTab* tab = strip->tab(i);
                ASSERT_NE(tab, nullptr) << i;
                EXPECT_GE(tab->width(), TavriTab::widthFor(tab->text())) << i;
                // The label as the tab paints it, whole.
                const QFontMetrics metrics(TextStyle::medium16.font());
                // elidedText gives the text back unchanged only if it fits. The 64 is the part of
                // the tab's width that the label cannot use.
                EXPECT_EQ(metrics.elidedText(tab->text(), Qt::ElideRight, tab->width() - 64),
                          tab->text());
                EXPECT_GE(tab->width(), TavriTab::kMinWidth);
            }
            // The place where a sixth tab would start, less the gap after the fifth, is the width
            // of the five tabs together.
            const int content = carousel->placeStart(5) - TavriTabBar::kSpaceAfterTab;
            strip->press(0);
            EXPECT_FALSE(carousel->startArrow()->isVisible());
            // At the start of the strip the end arrow depends on the room: it shows only if the
            // tabs are wider than the viewport.
            EXPECT_EQ(carousel->endArrow()->isVisible(), content > carousel->viewport()->width());
            strip->press(4);
            EXPECT_TRUE(carousel->startArrow()->isVisible());
            EXPECT_FALSE(carousel->endArrow()->isVisible());
            // Beside the last tab the strip shows what it lies on.
            const QImage image = test::renderWidget(&scene.window);
            // A point just inside the strip's right end, at half height. It is compared with one
            // in the lower right corner of the screen; equal colours mean that the strip paints
            // nothing of its own there, in either theme.
            const QPoint free = carousel->mapTo(
                &scene.window, QPoint(carousel->width() - 4, carousel->height() / 2));
            const QPoint ground =
                screen->mapTo(&scene.window, QPoint(screen->width() - 2, screen->height() - 2));
            EXPECT_EQ(QColor(image.pixel(free)), QColor(image.pixel(ground)));
            test::saveArtefact(
                image,
                QStringLiteral("activity-strip-%1-%2").arg(dark ? "dark" : "light").arg(width));
        }
    }
}

// The FAQ link runs on in the intro's paragraph: a click on it opens the FAQ, a click on the
// sentence does not.
TEST(SpannedTextLink, AClickOnTheLinkPartRunsIt) {
    test::ScreenScene scene(false, QSize(400, 300));
    int taps = 0;
    auto* text = new SpannedText(
        {TextSpan{QStringLiteral("Escolha uma atividade.")},
         TextSpan{QStringLiteral(" Por que?"), 500, ColorToken::actionGreen, [&] { ++taps; }}},
        14, ColorToken::grey10, &scene.window);
    text->setGeometry(0, 0, 300, text->heightForWidth(300));
    scene.show();
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(taps, 0);
    // The size hint is the width of the text on one line, so six pixels before its end lies on the
    // last span, which is the link.
    const int end = text->sizeHint().width() - 6;
    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(end, 10));
    EXPECT_EQ(taps, 1);
    // The link also answers to the keyboard: with the focus on the text, Return runs it without a
    // pointer position.
    text->setFocus();
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(text->text(), QStringLiteral("Escolha uma atividade. Por que?"));
}

// Its sizes are kept, but never past the text scale they were measured at, and its painted
// colours never past the colour set.
TEST(SpannedTextMeasures, KeptSizesFollowTheTextScaleAndPaintedColoursTheColourSet) {
    test::ScreenScene scene(false, QSize(400, 300));
    auto* text = new SpannedText({TextSpan{QStringLiteral("Medição concluída")},
                                  TextSpan{QStringLiteral(" agora"), 700, ColorToken::actionGreen}},
                                 14, ColorToken::commonText, &scene.window);
    const QSize one = text->sizeHint();
    // At 60 the text has to wrap, which makes the height depend on the width. At 400 it needs less
    // height.
    const int narrow = text->heightForWidth(60);
    EXPECT_GT(narrow, text->heightForWidth(400));
    // Asking again for a width already measured must give the same height, even after another
    // width was asked for in between.
    EXPECT_EQ(text->heightForWidth(60), narrow);

    // A size kept from the old scale would be too small now, so width and height must both grow.
    TextStyle::setTextScale(2.0);
    EXPECT_GT(text->sizeHint().width(), one.width());
    EXPECT_GT(text->heightForWidth(60), narrow);
    // The scale is shared by all text, so it is put back for the tests that follow. The old sizes
    // must come back with it.
    TextStyle::setTextScale(1.0);
    EXPECT_EQ(text->sizeHint(), one);
    EXPECT_EQ(text->heightForWidth(60), narrow);

    text->setGeometry(0, 0, 400, text->heightForWidth(400));
    // Draws the text anew on each call and counts the pixels that match the action green of the
    // given colour set.
    const auto green = [&](const FigmaThemeVariables& set) {
        const QImage image = test::renderWidget(text);
        return test::inkOf(image, QColor::fromRgba(set.actionGreen()), QRectF(), 40).pixels;
    };
    EXPECT_GT(green(lightColors()), 10);
    TavriColors::install(&scene.window, darkColors());
    EXPECT_GT(green(darkColors()), 10);
    // No pixel of the light green may be left. A painting kept from before the change would fail
    // here.
    EXPECT_EQ(green(lightColors()), 0);
}

// --- sharing

// A variable of the environment set for its lifetime (TZ is read again at each change).
class ScopedVariable {
  public:
    // The name is kept as a pointer and not copied, so it has to outlive the object; the callers
    // pass literals.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        // Copied into a string at once, because the pointer that getenv returns may no longer hold
        // the old value after setenv.
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
        tzset();
    }
    ~ScopedVariable() {
        // A variable that was not set before is removed again and not left empty, since the two
        // can mean different things to the reader.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
        tzset();
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

class ShareTest : public ::testing::Test {
  protected:
    void SetUp() override { PreferenceStore::resetInstance(dir_.path() / "preferences.json"); }
    void TearDown() override { PreferenceStore::resetInstance(); }

    void storeAgentId(const std::string& id) {
        test::runTask(TavriStorageRepository{}.addStringValueByKey("agentId", id));
    }
    // The picture of `m` as the window's theme draws it.
    QImage picture(std::optional<TavriMeasurementEntity> m, double ratio = 1.0,
                   ShareReportScreen** kept = nullptr) {
        auto* view = new ShareReportScreen(std::move(m));
        // The view loads its data asynchronously, the meter's id among it. A picture taken earlier
        // could miss it.
        test::runTask(view->loaded());
        // Afterwards the view belongs to the caller if a place for it was given; otherwise it is
        // deleted here. The returned image is decoded from the PNG bytes, so its size and pixels
        // are those of the file to be shared.
        const QByteArray bytes = screenshotWidget(&scene.window, view, ratio);
        if (kept != nullptr)
            *kept = view;
        else
            delete view;
        return QImage::fromData(bytes, "PNG");
    }

    test::ScreenScene scene{false, QSize(700, 900)};
    test::TempDir dir_;
};

TEST_F(ShareTest, FileNameAndHeaderDateInLocalTime) {
    // Local time three hours behind UTC.
    ScopedVariable zone("TZ", "<-03>3");
    const TavriMeasurementEntity m = fullMeasurement();
    // The measurement was taken at 12:05 UTC, which is 09:05 in this zone. The name puts day,
    // month, year, hour and minute together: 03, 02, 2025, 09, 05.
    EXPECT_EQ(reportFileName(m), "tavri_report_030220250905.png");
    EXPECT_EQ(reportHeaderDate(m), "03/02/2025 09:05");
    // Without a measurement the date part is simply left out, and the name still ends in ".png".
    EXPECT_EQ(reportFileName(std::nullopt), "tavri_report_.png");
    EXPECT_EQ(reportHeaderDate(std::nullopt), "");
}

TEST_F(ShareTest, ThePictureHasItsSizeAtEachRatioAndNoExpertViews) {
    storeAgentId("agent-42");
    // Expert mode is provided on the window the picture is drawn for, to show that the shared
    // picture stays the plain one all the same.
    TavriExpertController expertOn(true);
    Provided<TavriExpertController>::provide(&scene.window, &expertOn);
    EXPECT_EQ(picture(fullMeasurement()).size(), QSize(462, 652));
    ShareReportScreen* view = nullptr;
    // At ratio 2 both sides double, 462 to 924 and 652 to 1304: the layout is the same with more
    // pixels in it.
    const QImage sharp = picture(fullMeasurement(), 2.0, &view);
    EXPECT_EQ(sharp.size(), QSize(924, 1304));
    // The view was kept for the checks below, so the test has to delete it.
    std::unique_ptr<ShareReportScreen> owned(view);
    EXPECT_EQ(view->meterId()->meterId(), "agent-42");
    ResultadoScreen* result = view->resultado();
    EXPECT_EQ(result->familySwitch(), nullptr);
    EXPECT_EQ(labelsOf(*result), (QStringList{"Valores", "Medição"}));
    EXPECT_EQ(result->infoRow("Endereço IPv4"), nullptr);
    // Scaled down to fit the panel, never up.
    EXPECT_LT(view->columnScale(), 1.0);
    // The scaled column has to fit between the panel's upper and lower margin; the 1 allows for
    // rounding.
    EXPECT_LE(view->column()->height() * view->columnScale(),
              ShareReportScreen::kPanel.height() - 2 * ShareReportScreen::kMargin + 1);
    // The margin stays clear, the panel white.
    EXPECT_EQ(qAlpha(sharp.pixel(4, 4)), 0);
    // At ratio 2 this pixel is at (20, 630) in the view's own measures, inside the panel. The
    // value is opaque white.
    EXPECT_EQ(sharp.pixel(40, 1260), 0xFFFFFFFFu);
    test::saveArtefact(sharp, "share_report_light");
}

TEST_F(ShareTest, TheDarkThemeDrawsDarkTokensOnTheWhitePanel) {
    test::ScreenScene dark(true, QSize(700, 900));
    ShareReportScreen view(std::nullopt);
    test::runTask(view.loaded());
    const QImage image = QImage::fromData(screenshotWidget(&dark.window, &view, 1.0), "PNG");
    test::saveArtefact(image, "share_report_dark_empty");
    EXPECT_EQ(view.meterId()->meterId(), "");  // none stored
    EXPECT_EQ(image.pixel(20, 20), 0xFFFFFFFFu);
    const QPoint inside = view.meterId()->mapTo(view.column(), QPoint(30, 10));
    const double s = view.columnScale();
    // Repeats the view's placing to find a point of the meter box in the picture. Across, the
    // scaled column is centred; downwards it starts after two margins, the clear one around the
    // panel and the one inside it. The point in the column is then multiplied by the same scale.
    const QPoint at(int((view.width() - view.column()->width() * s) / 2 + inside.x() * s),
                    int(ShareReportScreen::kMargin * 2 + inside.y() * s));
    EXPECT_EQ(QColor(image.pixel(at)), dark.token(ColorToken::pageBackground));
}

class ThrowingShareSheet final : public ShareSheet {
  public:
    QCoro::Task<void> share(QWidget*, std::vector<ShareFileItem> items) override {
        // Kept before the throw, so a test can still check what was handed over.
        received = std::move(items);
        throw std::runtime_error("the sheet broke");
        // Never reached, but it makes the function a coroutine. The exception is then carried by
        // the task and raised where it is awaited, as with a real sheet that fails, instead of at
        // the call.
        co_return;
    }
    std::vector<ShareFileItem> received;
};

class RecordingShareSheet final : public ShareSheet {
  public:
    QCoro::Task<void> share(QWidget*, std::vector<ShareFileItem> items) override {
        // Adds to the list instead of replacing it, so two presses leave two items.
        for (ShareFileItem& item : items)
            received.push_back(std::move(item));
        co_return;
    }
    std::vector<ShareFileItem> received;
};

// The header date lies on the white panel: it is drawn dark in the dark theme too.
TEST_F(ShareTest, TheHeaderDateReadsOnThePanelInTheDarkTheme) {
    test::ScreenScene dark(true, QSize(700, 900));
    ShareReportScreen view(fullMeasurement());
    // The date is set once loading is over; the view is then drawn for the dark window, so the
    // colour read below is the one used under that theme.
    test::runTask(view.loaded());
    (void)screenshotWidget(&dark.window, &view, 1.0);
    EXPECT_EQ(view.findChild<TavriText*>("share_date")->textColor(),
              QColor::fromRgba(lightColors().commonText()));
}

TEST_F(ShareTest, TheShareButtonHandsThePictureToTheSheetOnEachPress) {
    RecordingShareSheet sheet;
    // The button is given no sheet directly. It finds the one provided on its window.
    Provided<ShareSheet>::provide(&scene.window, &sheet);
    auto* button = qobject_cast<TavriIconButton*>(shareButton(&scene.window, fullMeasurement()));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), "button_share");
    EXPECT_EQ(button->accessibleName(), "Share report");
    EXPECT_EQ(button->glyph(), U'\uE277');
    scene.show();
    button->click();
    // One click and one Return make two separate shares, so a button that worked only once would
    // leave a single item.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    // The picture is made asynchronously after each press. The wait also guarantees the two
    // entries that are read below.
    ASSERT_TRUE(test::waitUntil([&] { return sheet.received.size() == 2; }));
    EXPECT_EQ(sheet.received[0].fileName, reportFileName(fullMeasurement()));
    EXPECT_EQ(QImage::fromData(sheet.received[1].bytes, "PNG").size(), QSize(462, 652));
}

TEST_F(ShareTest, AFailingStepIsLoggedOnTheAppBarsLogger) {
    ThrowingShareSheet sheet;
    Provided<ShareSheet>::provide(&scene.window, &sheet);
    test::LogCapture log;
    // The task ends normally although the sheet throws: the error stops here and reaches the
    // user's log instead of the caller.
    test::runTask(shareReport(&scene.window, fullMeasurement()));
    // The sheet did get the picture, so the logged failure comes from the last step and not from
    // drawing.
    ASSERT_EQ(sheet.received.size(), 1u);
    EXPECT_EQ(sheet.received[0].mimeType, "image/png");
    EXPECT_FALSE(QImage::fromData(sheet.received[0].bytes, "PNG").isNull());
    const auto records = log.recordsOf("TavriAppBar");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::severe);
    EXPECT_EQ(records[0].message, "Error sharing report");
    // The record keeps the cause beside the general message; value_or turns a missing cause into
    // an empty text, which fails the search.
    EXPECT_NE(records[0].error.value_or("").find("the sheet broke"), std::string::npos);
}

TEST_F(ShareTest, TheDialogSavesCopiesAndOpensTheBytes) {
    test::RecordingUrlLauncher launcher;
    Provided<UrlLauncher>::provide(&scene.window, &launcher);
    // A real small PNG and not arbitrary bytes, because the clipboard is also asked to offer it as
    // an image.
    const QByteArray bytes = [this] {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return out;
    }();
    auto* dialog =
        new ShareDialogContent({bytes, "image/png", "tavri_report_x.png"}, &scene.window);

    const fs::path target = dir_.path() / "saved.png";
    ASSERT_TRUE(dialog->saveTo(QString::fromStdString(target.string())));
    std::ifstream in(target, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(QByteArray::fromStdString(written), bytes);
    // The folder "no" does not exist. Saving must not create it, but return false and leave an
    // error text.
    EXPECT_FALSE(dialog->saveTo(QString::fromStdString((dir_.path() / "no" / "x.png").string())));
    EXPECT_FALSE(dialog->errorText().isEmpty());

    dialog->copyImage();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clip, nullptr);
    // The original bytes are offered unchanged under their own type, and hasImage() below covers
    // programs that ask for a decoded picture.
    EXPECT_EQ(clip->data("image/png"), bytes);
    EXPECT_TRUE(clip->hasImage());

    const QString opened = dialog->openImage();
    ASSERT_FALSE(opened.isEmpty());
    // The error of the failed save is gone by now, so an old message does not stay beside an
    // action that worked.
    EXPECT_TRUE(dialog->errorText().isEmpty());
    struct stat info {};
    ASSERT_EQ(stat(QFileInfo(opened).absolutePath().toLocal8Bit().constData(), &info), 0);
    // The mask keeps the permission bits and drops the file type. Only the owner may enter the
    // folder that holds the opened copy, so other users of the machine cannot read the report.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(launcher.opened.size(), 1);
    EXPECT_EQ(launcher.opened[0], QUrl::fromLocalFile(opened).toEncoded());
}

// The dialog as the share button opens it, at each width in both themes: the whole title, the
// file name on one line, and every button down to "Fechar" without scrolling.
TEST_F(ShareTest, TheDialogFitsItsTitleItsFileNameAndItsButtons) {
    for (const bool dark : {false, true}) {
        for (const int width : {520, 1100, 1600}) {
            SCOPED_TRACE(std::to_string(width) + (dark ? " dark" : " light"));
            test::ScreenScene window(dark, QSize(width, 800));
            window.show();
            std::vector<ShareFileItem> items{
                {QByteArray("png"), "image/png", "tavri_report_171220262015.png"}};
            // The task stays unfinished while the dialog is open; it is held here so that it lives
            // as long as the checks.
            auto sharing = DialogShareSheet::instance().share(&window.window, std::move(items));
            for (int turn = 0; turn < 10; ++turn)
                QApplication::processEvents();
            auto* frame = window.window.findChild<TavriModal*>();
            ASSERT_NE(frame, nullptr);
            EXPECT_FALSE(frame->titleText()->elided());
            auto* name = frame->findChild<TavriText*>("share_file_name");
            ASSERT_NE(name, nullptr);
            EXPECT_FALSE(name->elided());
            // A name that wrapped would be taller than the height it asks for on one line.
            EXPECT_LE(name->height(), name->sizeHint().height()) << "one line";
            // Nothing to scroll means that every button fits in the dialog's own height.
            EXPECT_EQ(frame->scrollArea()->verticalScrollBar()->maximum(), 0);
            auto* close = frame->findChild<QWidget*>("share_close");
            ASSERT_NE(close, nullptr);
            const QRect inFrame(close->mapTo(frame, QPoint(0, 0)), close->size());
            EXPECT_TRUE(frame->rect().contains(inFrame));
            test::saveArtefact(
                test::renderWidget(&window.window),
                QString("share_dialog_%1_%2").arg(width).arg(dark ? "dark" : "light"));
            // Ends the pending share before its window is destroyed at the end of the pass.
            closeOverlayOf(frame);
            QApplication::processEvents();
        }
    }
}

// A desktop user keeps pictures in Pictures; a home without one yet gets it.
TEST_F(ShareTest, TheSaveDialogOpensInThePicturesFolderPrefilledWithTheName) {
    const fs::path home = dir_.path() / "home";
    // The home is made without a Pictures folder, so its existence below is the work of the
    // dialog.
    fs::create_directories(home);
    const ScopedVariable homeVariable("HOME", home.string());
    // Both variables are redirected, because on Linux a file in the configuration folder can give
    // the user's folders other names. With the real one in use, the result would depend on the
    // machine.
    const ScopedVariable config("XDG_CONFIG_HOME", (home / ".config").string());
    auto* content = new ShareDialogContent({QByteArray("png"), "image/png", "tavri_report_x.png"},
                                           &scene.window);
    content->chooseSaveTarget();
    auto* dialog = scene.window.findChild<QFileDialog*>("share_save_dialog");
    ASSERT_NE(dialog, nullptr);
    const QString pictures = QString::fromStdString((home / "Pictures").string());
    EXPECT_TRUE(fs::is_directory(home / "Pictures"));
    EXPECT_EQ(dialog->directory().absolutePath(), pictures);
    // The full path is selected in advance, so accepting the dialog without typing saves under the
    // proposed name.
    EXPECT_EQ(dialog->selectedFiles(), QStringList{pictures + "/tavri_report_x.png"});
    // Closed without saving, so no file is written.
    dialog->reject();
}

// Saving leaves nothing on screen that says it worked: a toast names the folder and the dialog
// goes. A save that fails keeps the dialog with its error and shows no toast.
TEST_F(ShareTest, ASavedPictureIsToldInAToastAndTheDialogCloses) {
    const fs::path home = dir_.path() / "home";
    fs::create_directories(home);
    const ScopedVariable homeVariable("HOME", home.string());
    const ScopedVariable config("XDG_CONFIG_HOME", (home / ".config").string());
    test::RecordingToaster toaster;
    // Provided on the window, where the share dialog looks for it, so the toasts can be read here.
    Provided<Toaster>::provide(&scene.window, &toaster);
    scene.show();
    std::vector<ShareFileItem> items{{QByteArray("png"), "image/png", "tavri_report_x.png"}};
    auto sharing = DialogShareSheet::instance().share(&scene.window, std::move(items));
    QApplication::processEvents();
    auto* content = scene.window.findChild<ShareDialogContent*>();
    ASSERT_NE(content, nullptr);

    // Takes the same way as a choice in the save dialog, but with a folder that does not exist:
    // the error is shown, no toast comes, and the share is still open.
    content->saveChosen(QString::fromStdString((dir_.path() / "no" / "x.png").string()));
    EXPECT_FALSE(content->errorText().isEmpty());
    EXPECT_TRUE(toaster.shown().empty());
    EXPECT_FALSE(sharing.isReady());

    auto* save = content->findChild<QAbstractButton*>("share_save");
    ASSERT_NE(save, nullptr);
    // The second attempt goes through the button and the real save dialog, which also creates the
    // Pictures folder in the new home.
    save->click();
    auto* chooser = scene.window.findChild<QFileDialog*>("share_save_dialog");
    ASSERT_NE(chooser, nullptr);
    const QString pictures = QString::fromStdString((home / "Pictures").string());
    chooser->selectFile(pictures + "/tavri_report_x.png");
    // Called by name, because accept() is a protected slot of QFileDialog and cannot be called
    // directly from here.
    QMetaObject::invokeMethod(chooser, "accept");
    // Stops as soon as the share is done; the limit of ten keeps a dialog that stays open from
    // hanging the test.
    for (int turn = 0; turn < 10 && !sharing.isReady(); ++turn)
        QApplication::processEvents();
    EXPECT_TRUE(fs::exists(home / "Pictures" / "tavri_report_x.png"));
    ASSERT_EQ(toaster.shown().size(), 1u);
    EXPECT_EQ(toaster.shown()[0].style, ToastStyle::information);
    EXPECT_EQ(toaster.shown()[0].description, "Imagem salva em " + pictures);
    // A duration is set, so the toast goes away by itself.
    EXPECT_TRUE(toaster.shown()[0].duration.has_value());
    EXPECT_TRUE(sharing.isReady()) << "the dialog closed";
    // The toaster is a local and the window outlives it, so the window must forget it before the
    // end of the test.
    Provided<Toaster>::provide(&scene.window, nullptr);
}

// Every tab in both themes at the three widths shows each text whole and keeps each widget
// inside its card; the pictures are saved for a person to look at.
TEST_F(ReportPageTest, RendersEveryTabInBothThemesAtEachWidth) {
    // Two modes, three widths, three tabs and two themes make 36 pictures, each from a new window
    // so that nothing carries over from the one before.
    for (bool expert : {false, true}) {
        setExpert(expert);
        for (int width : {700, 1100, 1300}) {
            for (int tab = 0; tab < 3; ++tab) {
                for (bool dark : {false, true}) {
                    test::ScreenScene themed(dark, QSize(width, 1000));
                    auto* screen =
                        new ReportLayoutScreen(fullMeasurement(), new QWidget, context());
                    placeIn(themed, screen);
                    themed.show();
                    QApplication::processEvents();
                    screen->tabController()->animateTo(tab);
                    QApplication::processEvents();
                    test::expectWholeAndSave(&themed.window, QStringLiteral("report_%1_%2_tab%3_%4")
                                                                 .arg(expert ? "expert" : "plain")
                                                                 .arg(width)
                                                                 .arg(tab)
                                                                 .arg(dark ? "dark" : "light"));
                }
            }
        }
    }
    // Runs whose tests failed, and one not stored, where the values are narrowest.
    TavriMeasurementEntity unsaved = udpBlockedRun();
    // Combines the two things that take the most room: cells with a reason in place of a value and
    // the notice that the run was not stored.
    unsaved.id.reset();
    const std::vector<std::pair<QString, TavriMeasurementEntity>> failedRuns{
        {"no_bandwidth_server", noBandwidthServerRun()},
        {"udp_blocked", udpBlockedRun()},
        {"unsaved", unsaved}};
    setExpert(false);
    for (const auto& [name, measurement] : failedRuns) {
        for (bool dark : {false, true}) {
            // Narrower than the widths above, because the reason texts have to fit where a short
            // number normally stands.
            test::ScreenScene themed(dark, QSize(390, 1000));
            placeIn(themed, new ReportLayoutScreen(measurement, new QWidget, context()));
            themed.show();
            QApplication::processEvents();
            test::expectWholeAndSave(
                &themed.window,
                QStringLiteral("report_%1_%2").arg(name).arg(dark ? "dark" : "light"));
        }
    }
    for (bool dark : {false, true}) {
        test::ScreenScene themed(dark, QSize(1100, 1400));
        // The evaluation page as it stands alone, without a measurement or the report around it.
        placeIn(themed, new AvaliacaoScreen(nullptr));
        themed.show();
        QApplication::processEvents();
        test::expectWholeAndSave(&themed.window,
                                 QStringLiteral("avaliacao_%1").arg(dark ? "dark" : "light"));
    }
}

}  // namespace
}  // namespace tavri

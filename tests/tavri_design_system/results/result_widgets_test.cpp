// The result widgets: where the gauge's bubble sits for every class in both directions,
// the bar's order and the bubble's colour, the verdict cell's colours in both themes and
// the empty one's height, the metric row's sub-rows and empty-value tooltip, and the
// summary card of stored rows (local date, connection text, empty values, the no-internet
// variant).
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/results/metric_gauge_tooltip.h"
#include "tavri_design_system/text/tavri_text.h"

#include "support/store_support.h"
#include "tavri_database/tavri_measurement_dao.h"
#include "tavri_design_system/scene.h"

#include <QVBoxLayout>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

namespace tavri {
namespace {

using test::ThemedWindow;

// Builds the gauge, verdict cell, metric row and summary card from small literal inputs and checks
// both what they report through accessors and what they paint. The pixel checks follow one path:
// fill a themed window, show it so layout and polish run, render it to an image, then sample
// colours at positions mapped into that image. Expected colours are read from the same token set
// the window was given, so one test body covers the light and dark themes. The later card tests
// start from a literal row, and the last one reads its rows back through a real store file.
const MetricsPerformanceThreshold kDownloadHd{5, 10, true};
// The last field gives the direction: false means a smaller value is better. With these limits 99
// ms is still good, while 300 ms, exactly on the upper limit, already counts as bad.
const MetricsPerformanceThreshold kRttStreaming{100, 300, false};

// A MarkerFlex holds the free parts left and right of the bubble, which itself takes one part. The
// expected share is therefore left / (left + 1 + right): {2, 0} gives 2/3, {1, 1} gives 1/3, and
// both {0, 2} and {0, 0} give 0.
TEST(MetricGauge, TheMarkerSitsByClassAndDirection) {
    struct Case {
        std::optional<Performance> performance;
        MarkerFlex higher;  // download and upload
        MarkerFlex lower;   // rtt, jitter, loss
        double higherShare, lowerShare;
    };
    for (const Case& c : {Case{Performance::good, {2, 0}, {0, 2}, 2.0 / 3, 0},
                          Case{Performance::acceptable, {1, 1}, {1, 1}, 1.0 / 3, 1.0 / 3},
                          Case{Performance::bad, {0, 2}, {2, 0}, 0, 2.0 / 3},
                          Case{Performance::empty, {0, 0}, {0, 0}, 0, 0},
                          Case{std::nullopt, {0, 0}, {0, 0}, 0, 0}}) {
        // Running over the whole enum puts jitter and loss through the lower-is-better column
        // together with rtt, and a metric added later would land in that column too unless the
        // next line names it.
        for (Metrics metric : enumMembers<Metrics>()) {
            const bool higher = metric == Metrics::download || metric == Metrics::upload;
            SCOPED_TRACE(enumText(metric) + " " +
                         (c.performance ? enumText(*c.performance) : std::string("none")));
            const MarkerFlex flex = gaugeMarkerFlex(metric, c.performance);
            EXPECT_EQ(flex, higher ? c.higher : c.lower);
            // The share is computed from the flex just returned, so a wrong flex fails here as
            // well as in the check above.
            EXPECT_DOUBLE_EQ(gaugeMarkerLeftShare(flex), higher ? c.higherShare : c.lowerShare);
        }
    }
}

// Checks the same shares in pixels after a real layout pass, with the class now derived from a
// value and a threshold. For example, 7 Mbps lies between 5 and 10, so it is acceptable and the
// bubble starts a third of the way in, at 140 on a row 420 wide.
TEST(MetricGauge, PlacesTheBubbleAtItsShareOfTheRowInARealLayout) {
    struct Case {
        Metrics metric;
        MetricValue value;
        std::optional<MetricsPerformanceThreshold> threshold;
        double share;
    };
    for (const Case& c : {Case{Metrics::download, {"95", "Mbps"}, kDownloadHd, 2.0 / 3},
                          Case{Metrics::download, {"7", "Mbps"}, kDownloadHd, 1.0 / 3},
                          Case{Metrics::download, {"4", "Mbps"}, kDownloadHd, 0},
                          Case{Metrics::rtt, {"99", "ms"}, kRttStreaming, 0},
                          Case{Metrics::rtt, {"300", "ms"}, kRttStreaming, 2.0 / 3},
                          Case{Metrics::rtt, {"12", "ms"}, std::nullopt, 0}}) {
        // The window is rebuilt for each case. It owns the layout and, once added, the gauge, so
        // the raw pointers below are valid only until the end of the iteration.
        ThemedWindow scene(false, QSize(420, 200));
        auto* layout = new QVBoxLayout(&scene.window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* gauge = new MetricGauge(c.metric, c.value, c.threshold);
        layout->addWidget(gauge);
        scene.show();
        test::renderWidget(&scene.window);
        const int row = gauge->markerRow()->width();
        // Widget positions are whole pixels while the share is a fraction, hence the tolerance of
        // one pixel.
        EXPECT_NEAR(gauge->bubble()->x(), row * c.share, 1) << c.value.value;
        // The bubble may not outgrow its third of the row, even in the last case, where no
        // threshold gives it a class.
        EXPECT_LE(gauge->bubble()->width(), row / 3 + 1);
    }
}

TEST(MetricGauge, TheBarRunsBadToGoodForBandwidthAndGoodToBadOtherwise) {
    for (bool dark : {false, true}) {
        for (Metrics metric : {Metrics::download, Metrics::rtt}) {
            ThemedWindow scene(dark, QSize(420, 180));
            auto* layout = new QVBoxLayout(&scene.window);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* gauge = new MetricGauge(metric, {"7", metric == Metrics::rtt ? "ms" : "Mbps"},
                                          metric == Metrics::rtt ? kRttStreaming : kDownloadHd);
            layout->addWidget(gauge);
            scene.show();
            const QImage image = test::renderWidget(&scene.window);
            test::saveArtefact(image, QStringLiteral("gauge-%1-%2")
                                          .arg(QString::fromStdString(enumText(metric)))
                                          .arg(dark ? "dark" : "light"));
            // The image shows the whole window, so the bar's rectangle has to be moved from the
            // bar's own coordinates into the window's before sampling.
            const QRect bar(gauge->bar()->mapTo(&scene.window, QPoint(0, 0)), gauge->bar()->size());
            const double y = bar.center().y();
            const auto expected = gaugeBarOrder(metric);
            const bool higher = metric == Metrics::download;
            // Only the two ends are pinned by name here; the loop below compares all three painted
            // segments with the order the function returned.
            EXPECT_EQ(expected[0], higher ? Performance::bad : Performance::good);
            EXPECT_EQ(expected[2], higher ? Performance::good : Performance::bad);
            for (int i = 0; i < 3; ++i) {
                // Samples the middle of each third, at 1/6, 3/6 and 5/6 of the width, well away
                // from the borders between segments. On a bar 300 wide that is 50, 150 and 250
                // from its left edge.
                const double x = bar.left() + bar.width() * (2 * i + 1) / 6.0;
                EXPECT_TRUE(test::colourNearAt(image, QPointF(x, y),
                                               getPerformanceColor(expected[i], scene.set())))
                    << enumText(metric) << " segment " << i;
            }
            // The two limits always read in ascending order from left to right and take the unit
            // of the gauge's value; only the words at the ends swap with the direction.
            const QStringList labels = gauge->labelTexts();
            if (higher) {
                EXPECT_EQ(labels, (QStringList{"Ruim", "5 Mbps", "10 Mbps", "Bom"}));
            } else {
                EXPECT_EQ(labels, (QStringList{"Bom", "100 ms", "300 ms", "Ruim"}));
            }
        }
    }
}

// Covers the two ways a gauge ends up without a verdict: a real value with nothing to compare it
// to, and a placeholder that has a threshold but no number. Both put the bubble at the left end,
// but with different greys.
TEST(MetricGauge, TheBubbleIsGrey11WithoutAThresholdAndGrey5ForAnEmptyValue) {
    for (bool dark : {false, true}) {
        ThemedWindow scene(dark, QSize(420, 180));
        auto* layout = new QVBoxLayout(&scene.window);
        auto* none = new MetricGauge(Metrics::jitter, {"3", "ms"}, std::nullopt);
        // A dash with an empty unit is the placeholder for bandwidth. It has to be recognised as
        // empty before the threshold is applied, or it would be rated like a number.
        auto* empty = new MetricGauge(Metrics::download, {"—", ""}, kDownloadHd);
        layout->addWidget(none);
        layout->addWidget(empty);
        scene.show();
        // Without a threshold there are no limits to print, so only the two end labels remain.
        EXPECT_EQ(none->labelTexts(), (QStringList{"Bom", "Ruim"}));
        EXPECT_EQ(none->bubbleColour(), scene.token(ColorToken::grey11));
        EXPECT_EQ(empty->performance(), Performance::empty);
        EXPECT_EQ(empty->bubbleColour(), scene.token(ColorToken::grey5));
        const QImage image = test::renderWidget(&scene.window);
        for (MetricGauge* gauge : {none, empty}) {
            // bubbleRect() is in the bubble's own coordinates; the translation brings it into
            // those of the rendered window.
            const QRectF bubble = gauge->bubble()->bubbleRect().translated(
                gauge->bubble()->mapTo(&scene.window, QPoint(0, 0)));
            EXPECT_TRUE(test::colourNearAt(image, QPointF(bubble.left() + 6, bubble.center().y()),
                                           gauge->bubbleColour()));
            // x() is relative to the parent widget, so the window layout's default margins, left
            // in place in this test, do not shift it.
            EXPECT_EQ(gauge->bubble()->x(), 0);
        }
    }
}

// In the dark set black reads on none of the verdict grounds (2.2:1 to 4.47:1, 1.3:1 on
// grey4): the text takes the main text colour there; the glyph on its circle stays black.
TEST(CellPerformance, TakesItsClassColoursInBothThemes) {
    struct Case {
        Performance performance;
        ColorToken card, circle;
        const char* text;
    };
    for (bool dark : {false, true}) {
        for (const Case& c :
             {Case{Performance::good, ColorToken::successBg, ColorToken::successGreen,
                   "Desempenho Bom"},
              Case{Performance::acceptable, ColorToken::warningBg, ColorToken::warningYellow,
                   "Desempenho Aceitável"},
              Case{Performance::bad, ColorToken::errorBg, ColorToken::errorRed, "Desempenho Ruim"},
              Case{Performance::empty, ColorToken::grey4, ColorToken::grey12,
                   "Esta medição está incompleta. Faça uma nova medição para ser avaliada."}}) {
            SCOPED_TRACE(std::string(c.text) + (dark ? " dark" : " light"));
            ThemedWindow scene(dark, QSize(360, 100));
            // All four classes are given the same grey4, yet the three verdicts must still show
            // their own ground colour; only the empty cell is expected to be grey4. The cell is a
            // plain child of the window, not part of a layout.
            auto* cell = new CellPerformance(c.performance, ColorToken::grey4, &scene.window);
            // With no layout to size the cell, its height has to be requested for the chosen width
            // by hand.
            cell->resize(360, cell->heightForWidth(360));
            scene.show();
            // The height of the empty cell depends on how its longer text wraps, so it is left to
            // the next test.
            if (c.performance != Performance::empty) {
                EXPECT_EQ(cell->height(), 48);
            }
            EXPECT_EQ(cell->text()->text(), QString::fromUtf8(c.text));
            const QColor text =
                scene.token(dark ? ColorToken::commonText : ColorToken::commonBlack);
            EXPECT_EQ(cell->text()->textColor(), text);
            const QImage image = test::renderWidget(cell, cell->size());
            test::saveArtefact(image, QStringLiteral("cell-performance-%1-%2")
                                          .arg(QString::fromStdString(enumText(c.performance)))
                                          .arg(dark ? "dark" : "light"));
            // The point lies near the top right corner of the 360 wide cell, away from the circle
            // and the text, so it reads the ground colour.
            EXPECT_TRUE(test::colourNearAt(image, QPointF(340, 4), scene.token(c.card)));
            const QRectF textBox(cell->text()->mapTo(cell, QPoint(0, 0)),
                                 QSizeF(cell->text()->size()));
            // Counts pixels in the text colour inside the text's box. The floor is low because
            // smoothed glyph edges blend with the ground and do not match exactly.
            EXPECT_GT(test::inkOf(image, text, textBox).pixels, 100);
            // The circle shows its colour around the black glyph.
            const QWidget* circle = cell->findChild<QWidget*>(QStringLiteral("performance_circle"));
            ASSERT_NE(circle, nullptr);
            const QRectF box(circle->mapTo(cell, QPoint(0, 0)), QSizeF(circle->size()));
            // Both counts are needed: the first fails if the glyph hides the circle, the second if
            // the glyph is not drawn.
            EXPECT_GT(test::inkOf(image, scene.token(c.circle), box).pixels, 60);
            EXPECT_GT(test::inkOf(image, Qt::black, box).pixels, 60);
        }
    }
}

// The incomplete-measurement text takes two or three lines in most cells: the cell is at
// least 62 high and grows until none of its lines is cut.
TEST(CellPerformance, TheEmptyCellGrowsToItsTextFromSixtyTwo) {
    ThemedWindow scene(false, QSize(1200, 400));
    auto* column = new QVBoxLayout(&scene.window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* cell = new CellPerformance(Performance::empty, ColorToken::grey4);
    column->addWidget(cell);
    // The stretch takes up the rest of the 400 high window, so the cell keeps the height it asks
    // for instead of being pulled to fill the column.
    column->addStretch(1);
    scene.show();
    for (int width : {1200, 360, 240, 160}) {
        SCOPED_TRACE(width);
        scene.window.resize(width, 400);
        // Lets the layout react to the new width; without it the heights read below could belong
        // to the previous size.
        QApplication::processEvents();
        const TavriText* text = cell->text();
        // Lines are 24 high, so dividing the wanted height by 24 gives the number of lines at the
        // current width.
        const int lines = text->heightForWidth(text->width()) / 24;
        EXPECT_GE(text->height(), lines * 24);
        // The 16 is the space above and below the text together. One line needs 40 and is raised
        // to 62, two lines need 64 and three need 88.
        EXPECT_EQ(cell->height(), std::max(62, lines * 24 + 16));
        if (width == 1200) {
            EXPECT_EQ(lines, 1);
        }
        if (width <= 240) {
            EXPECT_EQ(lines, 3);  // at most three, the last one elided
        }
    }
}

TEST(MetricsWidget, ShowsSubRowsAndTheQualifierOnlyForValuesAndTheTooltipForAnEmptyValue) {
    // The rows below are never put into this window; creating it makes the application object that
    // widgets need before they are constructed.
    ThemedWindow scene(false, QSize(420, 200));
    MetricsWidgetOptions options;
    options.title = QStringLiteral("Latência");
    options.qualifier = QStringLiteral("(sem carga)");
    options.icon = 0xE36F;
    options.value = {"12", "ms"};
    options.subMetrics = {{SubMetrics::rttUnderDownload, {"-", "ms"}},
                          {SubMetrics::rttUnderUpload, {"-", "ms"}}};
    MetricsWidget allEmpty(options);
    // With both sub-values empty the row drops the sub-rows and the qualifier, although a
    // qualifier was set, and uses the larger vertical padding of 16.
    EXPECT_EQ(allEmpty.subMetricRows(), 0);
    EXPECT_EQ(allEmpty.descriptionText(), nullptr);
    EXPECT_EQ(allEmpty.padding(), QMargins(16, 16, 16, 16));

    // One real sub-value is enough to bring back the qualifier and the tighter padding of 8. The
    // upload value stays a placeholder and gets no row of its own, so the count is 1 and not 2.
    options.subMetrics[0].second = {"40", "ms"};
    MetricsWidget oneRow(options);
    EXPECT_EQ(oneRow.subMetricRows(), 1);
    ASSERT_NE(oneRow.descriptionText(), nullptr);
    EXPECT_EQ(oneRow.descriptionText()->text(), QStringLiteral(" (sem carga)"));
    EXPECT_EQ(oneRow.padding(), QMargins(16, 8, 16, 8));
    QStringList texts;
    // findChildren searches the whole tree below the widget, so the texts are found however deeply
    // the sub-row nests them.
    for (const TavriText* t : oneRow.findChildren<TavriText*>())
        texts.append(t->text());
    EXPECT_TRUE(texts.contains(QStringLiteral(" com Download")));
    EXPECT_TRUE(texts.contains(QStringLiteral("40")));
    EXPECT_TRUE(texts.contains(QStringLiteral("12")));

    // The main value is now a placeholder while the 40 ms sub-value stays, so the tooltip depends
    // on the main value and on the option, not on the sub-rows.
    options.value = {"-", "ms"};
    options.showEmptyValueTooltip = true;
    MetricsWidget tooltip(options);
    const auto trailing = tooltip.trailingBox()->findChildren<QWidget*>();
    // The search is recursive, so a size of 1 means that the trailing box holds a single widget
    // with no child widgets. The assertion also protects front() from an empty list.
    ASSERT_EQ(trailing.size(), 1);
    EXPECT_NE(qobject_cast<TavriTooltip*>(trailing.front()), nullptr);
}

// A complete row without connection types or raw samples; tests add those as needed. The fractions
// in 95.4 Mbps and 12.4 ms are there to show that cards print whole numbers.
TavriMeasurementEntity storedRow() {
    TavriMeasurementEntity row;
    row.id = 1;
    row.dataMedicao = DateTime::utcFromMillis(1714566600000);  // 2024-05-01T12:30:00Z
    row.dataCollector = row.dataMedicao;
    row.provedor = "Provedor Exemplo Telecomunicações";
    row.downloadBps = 95'400'000;
    row.uploadBps = 41'000'000;
    row.latenciaMs = 12.4;
    row.perdaPacotesPercentual = 2.0;
    row.jitterMs = 1.2;
    return row;
}

DeviceInfoEnvironmentAttributes wifiSample(const char* standard, const char* band) {
    DeviceInfoEnvironmentAttributes sample;
    sample.wifiStandard = standard;
    sample.wifiChannelBand = band;
    return sample;
}

TEST(ResultCard, ShowsTheDateInLocalTimeAcrossHalfHourZones) {
    test::GuiReady app;
    struct Case {
        const char* zone;
        const char* text;
    };
    // The same instant, 12:30 UTC, is moved by -3:00 to 09:30 and by +5:30 to 18:00. The half-hour
    // offset would expose a conversion that counts in whole hours. The day comes before the month.
    for (const Case& c : {Case{"America/Sao_Paulo", "01/05/2024 \u2219 09:30"},
                          Case{"Asia/Kolkata", "01/05/2024 \u2219 18:00"},
                          Case{"UTC", "01/05/2024 \u2219 12:30"}}) {
        // Lives for one iteration, so each zone is in force only while its own case is formatted.
        test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(formatMeasurementDate(storedRow().dataMedicao), QString::fromUtf8(c.text))
            << c.zone;
    }
}

TEST(ResultCard, NamesTheConnectionWithTheWiFiGenerationOfItsSamples) {
    struct Case {
        std::optional<std::vector<ConnectionType>> types;
        std::optional<std::vector<DeviceInfoEnvironmentAttributes>> samples;
        std::optional<QString> text;
    };
    using CT = ConnectionType;
    // The standard alone does not settle the name: 802.11ax reads as Wi-Fi 6 at 5 GHz but as Wi-Fi
    // 6E at 6 GHz. Without samples the plain name remains, wired listed before Wi-Fi reads as
    // wired, and an empty list gives no text, just like a missing one.
    const std::vector<Case> cases = {
        {std::vector{CT::wifi},
         std::vector{wifiSample("802.11ax", "5 GHz"), wifiSample("802.11ax", "5 GHz"),
                     wifiSample("802.11ac", "5 GHz")},
         QStringLiteral("Wi-Fi 6")},
        {std::vector{CT::wifi}, std::vector{wifiSample("802.11ax", "6 GHz")},
         QStringLiteral("Wi-Fi 6E")},
        {std::vector{CT::wifi}, std::nullopt, QStringLiteral("Wi-Fi")},
        {std::vector{CT::ethernet, CT::wifi}, std::nullopt, QStringLiteral("Cabeada")},
        {std::vector<CT>{}, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    ThemedWindow scene;
    for (const Case& c : cases) {
        TavriMeasurementEntity row = storedRow();
        row.connectionTypes = c.types;
        if (c.samples) {
            // rawValues is optional and has to be given a value before a field can be set through
            // it.
            row.rawValues.emplace();
            row.rawValues->environmentAttributes = c.samples;
        }
        EXPECT_EQ(resultConnectionText(row), c.text);
        ResultCard card(ColorToken::cardSurface, row, TavriResultCardVariant::success);
        // The card creates its connection label only when the function returns a text, so the
        // label is absent rather than blank.
        EXPECT_EQ(card.connectionText() != nullptr, c.text.has_value());
        // Ten characters of date, three for the spaced separator and five of time make 18,
        // whatever zone the machine runs in.
        EXPECT_EQ(card.dateText()->text().size(), 18);
    }
}

TEST(ResultCard, ShowsTheFourValuesAPlaceholderRowAndTheNoInternetVariant) {
    for (bool dark : {false, true}) {
        ThemedWindow scene(dark, QSize(ResultCard::kWidth + 20, 400));
        auto* layout = new QVBoxLayout(&scene.window);
        TavriMeasurementEntity full = storedRow();
        full.connectionTypes = std::vector{ConnectionType::wifi};
        full.rawValues.emplace();
        full.rawValues->environmentAttributes = std::vector{wifiSample("802.11ax", "5 GHz")};
        auto* measured =
            new ResultCard(ColorToken::cardSurface, full, TavriResultCardVariant::success);
        // Only the id, the date and an empty connection list are set, so every value on its card
        // has to come from a placeholder.
        TavriMeasurementEntity bare;
        bare.id = 2;
        bare.dataMedicao = full.dataMedicao;
        bare.connectionTypes = std::vector<ConnectionType>{};
        auto* empty =
            new ResultCard(ColorToken::cardSurface, bare, TavriResultCardVariant::success);
        auto* offline =
            new ResultCard(ColorToken::cardSurface, bare, TavriResultCardVariant::noInternet);
        for (QWidget* card : {static_cast<QWidget*>(measured), static_cast<QWidget*>(empty),
                              static_cast<QWidget*>(offline)})
            layout->addWidget(card);
        scene.show();
        const QImage image = test::renderWidget(&scene.window);
        test::saveArtefact(image, QStringLiteral("result-cards-%1").arg(dark ? "dark" : "light"));

        EXPECT_EQ(measured->width(), 361);
        // The order is download, upload, latency, loss. The stored jitter of 1.2 ms does not
        // appear on the card.
        EXPECT_EQ(measured->metricTexts(), (QStringList{"95 Mbps", "41 Mbps", "12 ms", "2 %"}));
        EXPECT_EQ(measured->providerText()->text(),
                  QStringLiteral("Provedor Exemplo Telecomunicações"));
        // Empty bandwidth is a long dash with no unit, while latency and loss keep their unit
        // behind a hyphen.
        EXPECT_EQ(empty->metricTexts(), (QStringList{"\u2014", "\u2014", "- ms", "- %"}));
        EXPECT_EQ(empty->providerText()->text(), QString());
        EXPECT_EQ(empty->connectionText(), nullptr);
        // This card is built from the same row as the one above, so the variant alone removes the
        // values and adds the text.
        EXPECT_TRUE(offline->metricTexts().isEmpty());
        ASSERT_NE(offline->noInternetText(), nullptr);
        EXPECT_EQ(offline->noInternetText()->text(), QStringLiteral("Sem internet"));
        EXPECT_EQ(offline->noInternetText()->textColor(), scene.token(ColorToken::yellowPressed));
    }
}

}  // namespace
}  // namespace tavri

namespace tavri::test {
namespace {

// Cards of rows as the store hands them out: the display values' hand-written store file.
class StoredResultCards : private GuiReady, public StoreFixture {
  protected:
    std::map<int64_t, TavriMeasurementEntity> load() {
        {
            // The file is filled through a direct connection, which the inner block closes before
            // db() is used to read it.
            sql::Connection file(databasePath());
            runScript(file, std::filesystem::path(TAVRI_DESIGN_SYSTEM_FIXTURES_DIR) /
                                "display_values.sql");
        }
        const auto read = firstValue(db().tavriMeasurementDao().getMeasurementByDate(
            DateTime::utc(0), DateTime::utcFromMillis(253402300799999)));
        std::map<int64_t, TavriMeasurementEntity> byId;
        // value() throws if a row came back without an id. The rows are copied into the map, which
        // the tests search by id.
        for (const auto& m : read)
            byId.emplace(m.id.value(), m);
        return byId;
    }
};

TEST_F(StoredResultCards, ShowTheLocalDateTheConnectionAndPlaceholders) {
    // Set before any card is built, because the expected dates below are local times in this zone.
    ScopedTimeZone zone("Asia/Kolkata");
    const auto rows = load();
    // Stops the test here if a row is missing; at() would otherwise throw further down.
    ASSERT_TRUE(rows.count(2) && rows.count(3) && rows.count(4) && rows.count(5));
    ThemedWindow scene;
    // 2: stored with a -03:00 offset; "[]" records no connection.
    ResultCard second(ColorToken::cardSurface, rows.at(2), TavriResultCardVariant::success);
    // 17:45 at +5:30 is 12:15 UTC, which is 09:15 at the stored offset of -03:00. The offset
    // counts only towards the instant, not towards the time shown.
    EXPECT_EQ(second.dateText()->text(), QString::fromUtf8("02/05/2024 \u2219 17:45"));
    EXPECT_EQ(second.connectionText(), nullptr);
    // 3: no values at all.
    ResultCard third(ColorToken::cardSurface, rows.at(3), TavriResultCardVariant::success);
    EXPECT_EQ(third.metricTexts(), (QStringList{"\u2014", "\u2014", "- ms", "- %"}));
    EXPECT_EQ(third.providerText()->text(), QString());
    // 4: Wi-Fi first, without samples; 5: a mobile network.
    ResultCard fourth(ColorToken::cardSurface, rows.at(4), TavriResultCardVariant::noInternet);
    // The no-internet variant gives up the values but keeps the connection label, so both texts
    // are expected on one card.
    ASSERT_NE(fourth.connectionText(), nullptr);
    EXPECT_EQ(fourth.connectionText()->text(), QStringLiteral("Wi-Fi"));
    ASSERT_NE(fourth.noInternetText(), nullptr);
    ResultCard fifth(ColorToken::cardSurface, rows.at(5), TavriResultCardVariant::success);
    ASSERT_NE(fifth.connectionText(), nullptr);
    EXPECT_EQ(fifth.connectionText()->text(), QStringLiteral("Rede Móvel 4G"));
    EXPECT_EQ(fifth.dateText()->text(), QString::fromUtf8("05/05/2024 \u2219 11:15"));
}

}  // namespace
}  // namespace tavri::test

// The detail screen: its statistics and chart model as one table, then the screen over rows of
// a real store file (opening family, the no-connectivity card, cards without charts).
#include "common_ui/report/detalhamento_screen.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>

#include "gui_store_fixture.h"
#include "qt_print.h"
#include "support/gui_support.h"
#include "support/screen_support.h"
#include "support/store_support.h"
#include "tavri_design_system/controls/segmented_button.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/text/tavri_text.h"

namespace tavri {
namespace {

// Tests the detail screen from the inside out. Tables first check the statistics and the chart
// model without a widget, then single widgets are checked, and last the whole screen. For the
// screen, a row is saved through the DAO and read back, so the series also pass through their
// stored form. The screen picks an opening family from the row, and select() changes its cards, so
// the tests fetch cards and charts anew after a switch.
TimeSeries samples(std::vector<double> values, Direction direction = Direction::packetTrain) {
    TimeSeries series;
    for (double value : values)
        series.push_back({value, direction});
    return series;
}

// Sets the C library's numeric locale for its lifetime, where the machine has it.
class ScopedCNumericLocale {
  public:
    // With a null name setlocale only reports the current locale. The text it returns may be
    // overwritten by the next call, so it is copied into a string before the change.
    explicit ScopedCNumericLocale(const char* name)
        : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        // For a locale that is not installed this returns null and leaves the current one in
        // force.
        std::setlocale(LC_NUMERIC, name);
    }
    ~ScopedCNumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }

  private:
    std::string previous_;
};

TEST(DetailStatistics, TableOfMetricsSamplesAndShownValues) {
    struct Case {
        const char* name;
        Metrics metric;
        std::vector<double> values;
        // Empty stands for a metric without a shown value and reaches the function as a null
        // pointer.
        std::optional<MetricValue> shown;
        DetailStatistics expected;
    };
    // The median is taken from the shown value, not from the samples: the middle of 10.4, 12.6 and
    // 30.2 would round to 13, yet "12" is expected. The other figures come from the samples: 53.2
    // / 3 = 17.7 gives "18". A half rounds up, 2.5 to "3". Throughput is given in Mbps whatever
    // the shown unit, so 512 Kbps reads "0.512" and 1.50 Gbps "1500". A dash reads "0", while
    // samples of zero read "0.000".
    const Case cases[] = {
        {"rtt",
         Metrics::rtt,
         {30.2, 10.4, 12.6},
         MetricValue{"12", "ms"},
         {"ms", "12", "18", "10", "30"}},
        {"one sample", Metrics::jitter, {2.5}, MetricValue{"3", "ms"}, {"ms", "3", "3", "3", "3"}},
        {"rtt without a shown value", Metrics::rtt, {1}, std::nullopt, {"ms", "0", "1", "1", "1"}},
        {"download in Mbps keeps the shown text",
         Metrics::download,
         {95432100, 90000000},
         MetricValue{"95", "Mbps"},
         {"Mbps", "95", "93", "90", "95"}},
        {"a median in Kbps reads in Mbps",
         Metrics::download,
         {512000},
         MetricValue{"512", "Kbps"},
         {"Mbps", "0.512", "0.512", "0.512", "0.512"}},
        {"a median in Gbps",
         Metrics::upload,
         {1.5e9},
         MetricValue{"1.50", "Gbps"},
         {"Mbps", "1500", "1500", "1500", "1500"}},
        {"an empty shown value reads 0",
         Metrics::upload,
         {0, 0},
         MetricValue{"—", ""},
         {"Mbps", "0", "0.000", "0.000", "0.000"}},
    };
    // Brazilian Portuguese writes a decimal comma. The expected texts keep their point in both
    // rounds, so neither reading "1.50" nor writing "0.512" may depend on the locale.
    for (const bool ptBr : {false, true}) {
        test::ScopedDefaultLocale qtLocale(ptBr ? QLocale(QLocale::Portuguese, QLocale::Brazil)
                                                : QLocale::c());
        // Qt and the C library keep separate locales, so both are switched; both objects restore
        // theirs at the end of the round.
        ScopedCNumericLocale cLocale(ptBr ? "pt_BR.UTF-8" : "C");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (ptBr ? " (pt_BR)" : ""));
            const DetailStatistics s =
                detailStatistics(c.metric, samples(c.values), c.shown ? &*c.shown : nullptr);
            EXPECT_EQ(s.unit, c.expected.unit);
            EXPECT_EQ(s.median, c.expected.median);
            EXPECT_EQ(s.average, c.expected.average);
            EXPECT_EQ(s.minimum, c.expected.minimum);
            EXPECT_EQ(s.maximum, c.expected.maximum);
        }
    }
}

TEST(RenderGraphLine, TableOfScalesTicksLabelsAxesAndTags) {
    struct Case {
        const char* name;
        Metrics metric;
        std::vector<double> values;
        // The chart's place on the screen, which decides its colour: in these rows the even places
        // are grey9 and the odd ones primaryYellow.
        int position;
        // The expected upper ends of the two scales. x is the last sample index, 2 for three
        // samples, but 1 for a single sample so that the axis keeps a length. y is the largest
        // sample, or 1 when all are zero.
        double x, y;
        QString yLabel;
        ColorToken colour;
        const char* axisTag;
    };
    const Case cases[] = {
        {"rtt", Metrics::rtt, {10.4, 12.6, 30.2}, 2, 2, 30.2, "30", ColorToken::grey9, "RTT (ms)"},
        {"one sample", Metrics::jitter, {4}, 3, 1, 4, "4", ColorToken::primaryYellow, "RTT (ms)"},
        {"all zero", Metrics::rtt, {0, 0, 0, 0}, 2, 3, 1, "1", ColorToken::grey9, "RTT (ms)"},
        {"download in Mbps",
         Metrics::download,
         {95432100, 1000},
         0,
         1,
         95432100,
         "95",
         ColorToken::grey9,
         "Vazão (Mbps)"},
        {"upload",
         Metrics::upload,
         {512000},
         1,
         1,
         512000,
         "0.512",
         ColorToken::primaryYellow,
         "Vazão (Mbps)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SparkLineOptions chart = renderGraphLine(c.metric, samples(c.values), c.position);
        EXPECT_EQ(chart.colour, ColorRef(c.colour));
        EXPECT_EQ(chart.margin, QMargins(25, 0, 30, 25));
        EXPECT_EQ(chart.padding, QMarginsF(0, 0, 0, 0));
        EXPECT_EQ(chart.width, std::nullopt);
        EXPECT_EQ(chart.heading, nullptr);
        EXPECT_EQ(chart.samples.size(), c.values.size());

        // The index scale carries its own bounds, so it resolves without data.
        const ResolvedScale x = resolveScale(chart.xScale, {});
        EXPECT_EQ(x.min, 0);
        EXPECT_EQ(x.max, c.x);
        EXPECT_EQ(x.ticks, (std::vector<double>{0, c.x}));
        // The last label is "11" whatever the number of samples: the tick sits at the last index,
        // but its text does not follow it.
        EXPECT_EQ(x.tickLabels, (QStringList{"0", "11"}));

        ASSERT_TRUE(chart.yScale.has_value());
        EXPECT_EQ(chart.yScale->min, 0.0);
        EXPECT_EQ(chart.yScale->max, std::nullopt);  // fitted to the data
        // The upper end is left open in the options, so the samples are needed here to find it.
        const ResolvedScale y = resolveScale(*chart.yScale, c.values);
        EXPECT_EQ(y.ticks, std::vector<double>{c.y});
        EXPECT_EQ(y.tickLabels, QStringList{c.yLabel});
        EXPECT_DOUBLE_EQ(y.max, c.y);  // the one tick sits at the top

        ASSERT_EQ(chart.axes.size(), 2u);
        for (const ChartAxis& axis : chart.axes) {
            EXPECT_EQ(axis.position, 0);
            // The three parts are optional; stopping here keeps the lines below from reading an
            // absent one.
            ASSERT_TRUE(axis.line && axis.tickMark && axis.label);
            EXPECT_EQ(axis.line->color, ColorRef(ColorToken::grey9));
            EXPECT_EQ(axis.line->width, 2);
            EXPECT_EQ(axis.line->cap, Qt::SquareCap);
            EXPECT_EQ(axis.tickMark->length, 6);
            EXPECT_EQ(axis.tickMark->stroke.color, ColorRef(ColorToken::grey9));
            EXPECT_EQ(axis.label->text, TextStyle::regular12);
            EXPECT_EQ(axis.label->color, ColorRef(ColorToken::grey9));
        }
        EXPECT_EQ(chart.axes[0].variable, "index");
        EXPECT_FALSE(chart.axes[0].flip);
        // The labels are shifted by 6, the tick length checked above: along y for the index axis,
        // along negative x for the value axis.
        EXPECT_EQ(chart.axes[0].label->offset, QPointF(0, 6));
        EXPECT_EQ(chart.axes[1].variable, "value");
        EXPECT_TRUE(chart.axes[1].flip);
        EXPECT_EQ(chart.axes[1].label->offset, QPointF(-6, 0));
        EXPECT_EQ(chart.axes[1].label->align, Qt::AlignLeft | Qt::AlignVCenter);

        ASSERT_EQ(chart.annotations.size(), 2u);
        EXPECT_EQ(chart.annotations[0].text, "t(s)");
        // Annotations are placed in data coordinates: this one at the last index and the top
        // value, the axis tag at index 0 and the same height.
        EXPECT_EQ(chart.annotations[0].at, QPointF(c.x, c.y));
        EXPECT_EQ(chart.annotations[0].style.offset, QPointF(10, 45));
        EXPECT_EQ(chart.annotations[0].style.align, Qt::AlignBottom | Qt::AlignRight);
        EXPECT_EQ(chart.annotations[1].text, QString::fromUtf8(c.axisTag));
        EXPECT_EQ(chart.annotations[1].at, QPointF(0, c.y));
        EXPECT_EQ(chart.annotations[1].style.align, Qt::AlignTop | Qt::AlignRight);
    }
}

TEST(DetailViews, StatisticsRowFamilySwitchAndEmptyCardTexts) {
    test::ScreenScene scene;
    // A local widget with a parent: it is declared after the scene, so it is destroyed first and
    // leaves the window before the window would delete its children.
    IndicadorStatistico row("ms", "12", "18", "10", "30", &scene.window);
    EXPECT_EQ(row.lines(),
              (QStringList{"Mediana 12 ms", "Média 18 ms", "Mínimo 10 ms", "Máximo 30 ms"}));
    // The precomposed í.
    EXPECT_EQ(row.labels()[2]->text(), QString::fromUtf8("M\xC3\xADnimo"));
    EXPECT_EQ(row.labels()[0]->textStyle().weight, 700);

    IpFamily picked = IpFamily::ipv4;
    SegmentedButtonIpFamilyWidget selector([&](IpFamily f) { picked = f; }, IpFamily::ipv6,
                                           &scene.window);
    EXPECT_EQ(selector.button()->label()->text(), "Protocolo");
    EXPECT_EQ(selector.button()->selector()->sizeHint(), QSize(130, 29));
    // Segment 0 stands for IPv4 and segment 1 for IPv6.
    EXPECT_EQ(selector.button()->selector()->selectedIndex(), 1);
    scene.show();
    selector.show();
    QTest::mouseClick(selector.button()->selector()->segmentWidgets()[0], Qt::LeftButton);
    EXPECT_EQ(picked, IpFamily::ipv4);

    EXPECT_EQ(RenderAllMetricsEmpty::textFor(IpFamily::ipv6),
              "Não houve conectividade em IPv6 durante a medição.");
    // Without a family the sentence drops its "em IPv6" part instead of naming both.
    EXPECT_EQ(RenderAllMetricsEmpty::textFor(std::nullopt),
              "Não houve conectividade durante a medição.");
}

// --- the screen over stored rows

class DetalhamentoStoreTest : public test::GuiStoreFixture {
  protected:
    // Saves `row` and reads it back as the report screen gets it.
    TavriMeasurementEntity stored(TavriMeasurementEntity row) {
        const int64_t id = test::runTask(db().tavriMeasurementDao().saveMeasurementToDatabase(row));
        return readBack(id);
    }
    // Fetches the rows of a very wide span of dates and picks the one by id, so the date of the
    // row does not matter. A missing row is recorded as a failure and an empty entity is returned.
    TavriMeasurementEntity readBack(int64_t id) {
        const auto rows = test::firstValue(db().tavriMeasurementDao().getMeasurementByDate(
            DateTime::utcFromMillis(0), DateTime::utcFromMillis(4102444800000)));
        for (const auto& row : rows) {
            if (row.id == id)
                return row;
        }
        ADD_FAILURE() << "row " << id << " not stored";
        return {};
    }
};

// An IPv4-only run: every IPv6 value empty, the series stored for IPv4.
TavriMeasurementEntity ipv4Run() {
    TavriMeasurementEntity m = test::minimalMeasurement();
    m.downloadBps = 95432100;
    m.uploadBps = 41000000;
    // Lies apart from the middle sample, 12.6, on purpose of the check: "12" on the card and in
    // the statistics can come only from this value.
    m.latenciaMs = 12.4;
    m.jitterMs = 1.2;
    m.perdaPacotesPercentual = 0;
    TavriMeasurementRawValues raw;
    // Mixes whole, fractional and missing samples, so all three have to survive the store. The
    // missing one is drawn as 0.
    raw.downloadRawValues = {{RawNumber(int64_t{90000000}), RawNumber(95432100.0), std::nullopt}};
    raw.uploadRawValues = {{RawNumber(int64_t{40000000}), RawNumber(int64_t{41000000})}};
    raw.latencyRawValues = {{10.4, 12.6, 30.2}};
    raw.jitterRawValues = {{1.0, 1.4}};
    m.rawValues = raw;
    return m;
}

// Joins the texts beside a card's metric, such as "95" and "Mbps", into "95 Mbps". simplified()
// removes the surplus blanks that an empty text would leave.
QString valueTextOf(QWidget* card) {
    auto* cell = card->findChild<MetricsWidget*>();
    QStringList parts;
    for (auto* text : cell->trailingBox()->findChildren<TavriText*>())
        parts.append(text->text());
    return parts.join(QLatin1Char(' ')).simplified();
}

TEST_F(DetalhamentoStoreTest, AnEmptyIpv6DownloadOpensOnIpv4AndIpv6ShowsTheNoConnectivityCard) {
    test::ScreenScene scene(false, QSize(700, 1400));
    // The window is the parent and owns the screen, so the test does not delete it.
    auto* screen =
        new DetalhamentoScreen(stored(ipv4Run()), ColorToken::cardSurface, &scene.window);
    EXPECT_EQ(screen->selectedFamily(), IpFamily::ipv4);
    EXPECT_EQ(screen->familySelector()->button()->selector()->selectedIndex(), 0);
    ASSERT_EQ(screen->metricCards().size(), 4);
    EXPECT_EQ(valueTextOf(screen->metricCards()[0]), "95 Mbps");
    ASSERT_NE(screen->chartOf(Metrics::rtt), nullptr);
    EXPECT_EQ(screen->chartOf(Metrics::rtt)->chart().values,
              (std::vector<double>{10.4, 12.6, 30.2}));
    EXPECT_EQ(screen->chartOf(Metrics::download)->chart().values,
              (std::vector<double>{90000000, 95432100, 0}));
    // The cards stand in the order download, upload, latency, jitter, so index 2 is latency.
    auto* stats = screen->metricCards()[2]->findChild<IndicadorStatistico*>();
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(stats->lines(),
              (QStringList{"Mediana 12 ms", "Média 18 ms", "Mínimo 10 ms", "Máximo 30 ms"}));

    // The row has no IPv6 value at all, so one card with a sentence takes the place of the four
    // metric cards.
    screen->select(IpFamily::ipv6);
    EXPECT_TRUE(screen->allMetricsEmpty());
    ASSERT_NE(screen->emptyCard(), nullptr);
    EXPECT_EQ(screen->emptyCard()->text()->text(),
              "Não houve conectividade em IPv6 durante a medição.");
    EXPECT_TRUE(screen->metricCards().isEmpty());
    EXPECT_EQ(screen->familySelector()->button()->selector()->selectedIndex(), 1);
    // A pick in the selector comes back to the screen.
    scene.show();
    QTest::mouseClick(screen->familySelector()->button()->selector()->segmentWidgets()[0],
                      Qt::LeftButton);
    // Runs events the click may have queued, so that the switch is complete before the screen is
    // asked.
    QApplication::processEvents();
    EXPECT_EQ(screen->selectedFamily(), IpFamily::ipv4);
    EXPECT_EQ(screen->emptyCard(), nullptr);
}

TEST_F(DetalhamentoStoreTest, TheFamilyWithoutBandwidthSeriesShowsNoChartAndTheTooltipWhenEmpty) {
    // Both families measured latency; the bandwidth test ran on IPv6 only.
    TavriMeasurementEntity m = test::minimalMeasurement();
    // An IPv6 download is present and the IPv4 one is not, so the screen opens on IPv6.
    m.downloadV6Bps = 80000000;
    m.uploadV6Bps = 20000000;
    m.latenciaMs = 15;
    m.latenciaV6Ms = 11;
    m.jitterMs = 2;
    m.jitterV6Ms = 1;
    TavriMeasurementRawValues raw;
    raw.downloadV6RawValues = {{RawNumber(int64_t{80000000})}};
    raw.uploadV6RawValues = {{RawNumber(int64_t{20000000})}};
    raw.latencyRawValues = {{15.0}};
    raw.latencyV6RawValues = {{11.0}};
    m.rawValues = raw;
    test::ScreenScene scene;
    DetalhamentoScreen screen(stored(m), ColorToken::cardSurface);
    EXPECT_EQ(screen.selectedFamily(), IpFamily::ipv6);
    EXPECT_NE(screen.chartOf(Metrics::download), nullptr);
    EXPECT_EQ(screen.chartOf(Metrics::jitter), nullptr);  // no jitter series stored

    screen.select(IpFamily::ipv4);
    // IPv4 has latency and jitter values, so the family does not count as empty and the four cards
    // stay, two of them without a value.
    ASSERT_EQ(screen.metricCards().size(), 4);
    for (const Metrics metric : {Metrics::download, Metrics::upload}) {
        // Uses the enum value as card index, which relies on both having the same order.
        QWidget* card = screen.metricCards()[static_cast<int>(metric)];
        EXPECT_EQ(screen.chartOf(metric), nullptr);
        auto* tooltip =
            card->findChild<MetricsWidget*>()->trailingBox()->findChild<TavriTooltip*>();
        ASSERT_NE(tooltip, nullptr) << enumName(metric);
        // Compares with the text of the design system's own tooltip, so a change of wording there
        // does not break this test.
        EXPECT_EQ(tooltip->tooltipText(), TavriTooltip::emptyMetricValue()->tooltipText());
    }
    EXPECT_NE(screen.chartOf(Metrics::rtt), nullptr);
    // Latency has a value and a series: no tooltip there.
    EXPECT_EQ(screen.metricCards()[2]
                  ->findChild<MetricsWidget*>()
                  ->trailingBox()
                  ->findChild<TavriTooltip*>(),
              nullptr);
}

TEST_F(DetalhamentoStoreTest, SeriesThatDoNotDecodeGiveCardsWithoutCharts) {
    const int64_t id =
        test::runTask(db().tavriMeasurementDao().saveMeasurementToDatabase(ipv4Run()));
    // The entity's typed series cannot hold a wrong shape, so the column is overwritten directly.
    // The new text is valid JSON, but has a string where a list belongs.
    test::runTask(db().run([id](sql::Connection& c) {
        c.execute("UPDATE tavri_measurement SET raw_values = ? WHERE id = ?",
                  {sql::Value(std::string(R"({"latencyRawValues":"x"})")), sql::Value(id)});
    }));
    test::ScreenScene scene;
    // Read only now, after the update, so the screen gets the damaged series.
    DetalhamentoScreen screen(readBack(id), ColorToken::cardSurface);
    ASSERT_EQ(screen.metricCards().size(), 4);
    for (const Metrics metric : {Metrics::download, Metrics::upload, Metrics::rtt, Metrics::jitter})
        EXPECT_EQ(screen.chartOf(metric), nullptr) << enumName(metric);
    // The value has its own column: 12.4 still reads "12 ms" although the series is lost.
    EXPECT_EQ(valueTextOf(screen.metricCards()[2]), "12 ms");
}

// Both families with series, for pictures a person looks at (not compared).
TavriMeasurementEntity dualRun() {
    TavriMeasurementEntity m = ipv4Run();
    m.downloadV6Bps = 180000000;
    m.uploadV6Bps = 60000000;
    m.latenciaV6Ms = 8.6;
    m.jitterV6Ms = 0.8;
    m.perdaPacotesV6Percentual = 0;
    // ipv4Run() always fills the series, so the optional can be read. The copy keeps the IPv4
    // series while the IPv6 ones are added, and then replaces the original.
    TavriMeasurementRawValues raw = *m.rawValues;
    raw.downloadV6RawValues = {{RawNumber(int64_t{120000000}), RawNumber(int64_t{170000000}),
                                RawNumber(int64_t{185000000}), RawNumber(int64_t{180000000})}};
    raw.uploadV6RawValues = {
        {RawNumber(int64_t{50000000}), RawNumber(int64_t{61000000}), RawNumber(int64_t{60000000})}};
    raw.latencyV6RawValues = {{8.1, 8.4, 9.9, 8.6, 12.0, 8.2}};
    raw.jitterV6RawValues = {{0.5, 0.9, 0.7, 1.6}};
    m.rawValues = raw;
    return m;
}

TEST_F(DetalhamentoStoreTest, RendersInBothThemesAndFamiliesForReview) {
    // One stored row serves all eight pictures: two themes, two families and two widths.
    const TavriMeasurementEntity row = stored(dualRun());
    for (const bool dark : {false, true}) {
        for (const IpFamily family : {IpFamily::ipv4, IpFamily::ipv6}) {
            for (const int width : {360, 900}) {
                test::ScreenScene scene(dark);
                auto* screen = new DetalhamentoScreen(row, ColorToken::cardSurface, &scene.window);
                // Comes before the measuring, as the height depends on the cards of the chosen
                // family.
                screen->select(family);
                // heightForWidth() gives -1 for a widget whose height does not depend on its
                // width; the size hint is used then.
                const QSize size(width, screen->heightForWidth(width) > 0
                                            ? screen->heightForWidth(width)
                                            : screen->sizeHint().height());
                scene.window.resize(size);
                // The screen is resized along with the window, so that it fills the picture.
                screen->resize(size);
                const QImage image = test::renderWidget(&scene.window, size);
                EXPECT_FALSE(image.isNull());
                test::saveArtefact(image, QStringLiteral("detalhamento_%1_%2_%3")
                                              .arg(dark ? "dark" : "light")
                                              .arg(QString::fromUtf8(enumName(family).data()))
                                              .arg(width));
            }
        }
    }
}

}  // namespace
}  // namespace tavri

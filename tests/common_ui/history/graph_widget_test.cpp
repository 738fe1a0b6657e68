// One chart read back from its Qt Charts objects and probed on screen, and the charts tab's
// states over a real store file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCandlestickSeries>
#include <QCandlestickSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cmath>

#include "common_ui/history/graph_screen.h"
#include "common_ui/history/graph_widget.h"
#include "gui_store_fixture.h"
#include "support/gui_support.h"
#include "support/store_support.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_database/tavri_measurement_dao.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_colors.h"

namespace tavri {
namespace {

// Takes Mbit/s and stores bit/s, so 40 becomes 40,000,000. Upload is left as it is by default.
TavriMeasurementStats statsOf(double averageMbps, double maximumMbps) {
    TavriMeasurementStats s;
    s.avgDownloadBps = averageMbps * 1e6;
    s.maxDownloadBps = maximumMbps * 1e6;
    // NaN marks a bucket that has measurements but no latency value.
    s.avgLatencyMs = std::nan("");
    return s;
}

// Twelve months and the cut December: the anual preset's table.
GraphBucketTable yearTable() {
    const QStringList labels{"D", "J", "F", "M", "A", "M", "J", "J", "A", "S", "O", "N", "D"};
    GraphBucketTable table;
    for (int i = 0; i < labels.size(); ++i) {
        // Only the buckets at index 2 and 5 hold data; the others stay empty, as for months
        // without a measurement. Their positions return as the x values of the points.
        std::optional<TavriMeasurementStats> stats;
        if (i == 2)
            stats = statsOf(40, 80);
        else if (i == 5)
            stats = statsOf(60, 100);
        table.push_back({labels[i], stats});
    }
    return table;
}

QString withoutZeroWidthSpaces(QString text) {
    return text.remove(QChar(0x200B));
}

// The expected numbers all follow from the two filled buckets: x is the bucket's index and y the
// value in Mbit/s, turned back from the stored bit/s.
TEST(GraphWidget, DrawsItsSeriesAndAxesFromTheTable) {
    test::ensureGuiApplication();
    GraphWidget chart(yearTable(), GraphType::download, displayName(GraphIntervalType::monthly));
    ASSERT_TRUE(chart.hasData());
    EXPECT_EQ(chart.title()->text(), "Download");

    ASSERT_EQ(chart.averageSeries()->points().size(), 2);
    EXPECT_EQ(chart.averageSeries()->points()[0], QPointF(2, 40));
    EXPECT_EQ(chart.averageSeries()->points()[1], QPointF(5, 60));
    EXPECT_EQ(chart.maximumSeries()->points()[1], QPointF(5, 100));
    EXPECT_EQ(chart.averageSeries()->markerSize(), 16);

    const auto sets = chart.barSeries()->sets();
    ASSERT_EQ(sets.size(), 2);
    // A candlestick's place on the axis is its timestamp, so the index is scaled by the same
    // constant as in the chart.
    EXPECT_EQ(sets[0]->timestamp(), 2 * GraphWidget::kBarStampsPerBucket);
    // Open and low are both the average, close and high both the maximum. The candle is therefore
    // a plain bar from 40 to 80, with no wick at either end.
    EXPECT_EQ(sets[0]->open(), 40);
    EXPECT_EQ(sets[0]->low(), 40);
    EXPECT_EQ(sets[0]->close(), 80);
    EXPECT_EQ(sets[0]->high(), 80);
    // Equal limits fix the width at 4, whatever the size of the chart.
    EXPECT_EQ(chart.barSeries()->minimumColumnWidth(), 4);
    EXPECT_EQ(chart.barSeries()->maximumColumnWidth(), 4);

    // 40 … 100: spread 60, 9 either side.
    EXPECT_DOUBLE_EQ(chart.valueAxis()->min(), 31);
    EXPECT_DOUBLE_EQ(chart.valueAxis()->max(), 109);
    EXPECT_EQ(chart.valueAxis()->tickCount(), 5);
    // Ticks at 40, 60, 80 and 100, round values inside the bounds.
    EXPECT_EQ(chart.valueAxis()->tickType(), QValueAxis::TicksDynamic);
    EXPECT_DOUBLE_EQ(chart.valueAxis()->tickAnchor(), 40);
    EXPECT_DOUBLE_EQ(chart.valueAxis()->tickInterval(), 20);
    EXPECT_EQ(chart.valueAxis()->labelFormat(), "%i Mb/s");
    EXPECT_EQ(chart.chart()->axes(Qt::Vertical).first()->alignment(), Qt::AlignRight);

    // QCategoryAxis accepts a label only once. The thirteen letters have just eight different
    // values, so the repeated ones carry invisible zero-width spaces, which are taken off before
    // comparing.
    const QStringList labels = chart.bucketAxis()->categoriesLabels();
    ASSERT_EQ(labels.size(), 13);
    QStringList shown;
    for (const QString& label : labels)
        shown << withoutZeroWidthSpaces(label);
    EXPECT_EQ(shown,
              (QStringList{"D", "J", "F", "M", "A", "M", "J", "J", "A", "S", "O", "N", "D"}));
    EXPECT_EQ(chart.bucketAxis()->titleText(), "Mês");

    // Latency has no value in any bucket: the card says so.
    GraphWidget latency(yearTable(), GraphType::latency, "Mês");
    // The two filled buckets exist, but their latency is NaN, so having buckets is not enough to
    // count as data.
    EXPECT_FALSE(latency.hasData());
    ASSERT_NE(latency.noDataText(), nullptr);
    EXPECT_EQ(latency.noDataText()->text(),
              "Não há nenhum dado para essa métrica no período escolhido.");
    // Each repetition gets one more space than the one before: the second J has one, the third has
    // two, and all three stay distinct.
    EXPECT_EQ(distinctAxisLabels({"J", "F", "J", "J"}),
              (QStringList{"J", "F", QString("J") + QChar(0x200B),
                           QString("J") + QChar(0x200B) + QChar(0x200B)}));
}

TEST(GraphWidget, PaintsTheDotsAndTheBarInTheChartColours) {
    test::ensureGuiApplication();
    for (const bool dark : {false, true}) {
        QWidget frame;
        // Both branches of the conditional must have one type; the cast makes the result a
        // reference to the common base, with no copy.
        const FigmaThemeVariables& set =
            dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors();
        TavriColors::install(&frame, set);
        auto* layout = new QVBoxLayout(&frame);
        auto* chart = new GraphWidget(yearTable(), GraphType::download, "Mês");
        layout->addWidget(chart);
        // Rendering gives the frame its size and lays out the chart, so positions may be worked
        // out only after this line.
        const QImage image = test::renderWidget(&frame, {600, 360});
        test::saveArtefact(image, dark ? "graph_widget_dark" : "graph_widget_light");

        QChart* c = chart->chart();
        const QPoint origin = chart->chartView()->mapTo(&frame, QPoint(0, 0));
        // mapToPosition() answers in the chart's own coordinates; adding the origin of the view
        // turns them into pixels of the rendered frame.
        auto onScreen = [&](QPointF value) {
            return c->mapToPosition(value, chart->averageSeries()) + QPointF(origin);
        };
        const QColor chart1 = QColor::fromRgba(set.value(ColorToken::chart1));
        const QColor chart2 = QColor::fromRgba(set.value(ColorToken::chart2));
        EXPECT_TRUE(test::colourNearAt(image, onScreen({5, 60}), chart1, 24)) << dark;
        EXPECT_TRUE(test::colourNearAt(image, onScreen({5, 100}), chart2, 24)) << dark;
        // The bar between them: nearer chart1 at its foot, nearer chart2 at its top.
        const QPointF foot = onScreen({2, 40}) + QPointF(0, -10);
        // The bar's ends lie under the dots. The average's dot is 16 wide and reaches 8 from its
        // centre, so a step of 10 along the bar gets clear of it. Screen y grows downwards: minus
        // moves up from the foot, plus moves down from the top.
        const QPointF top = onScreen({2, 80}) + QPointF(0, 10);
        const QColor atFoot = test::colourAt(image, foot);
        const QColor atTop = test::colourAt(image, top);
        // Sum of the differences of the three colour channels. The bar blends from one colour to
        // the other, so the probes are compared by nearness and not for an exact match.
        auto distance = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue());
        };
        EXPECT_LT(distance(atFoot, chart1), distance(atFoot, chart2)) << dark;
        EXPECT_LT(distance(atTop, chart2), distance(atTop, chart1)) << dark;
    }
}

class GraphScreenOnAStore : public test::GuiStoreFixture {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        repository = std::make_unique<TavriDatabaseRepository>(db());
    }
    void TearDown() override {
        // The screen works with the repository and through it with the store, so it goes before
        // the store is closed.
        screen.reset();
        closeDb();
    }
    // Saves one measurement and returns the geohash the store filed it under, so the tests need
    // not know how a place is derived from its coordinates. With no label stored, at(0) throws and
    // the test fails.
    std::string placeOfSavedRow() {
        TavriMeasurementEntity m =
            test::minimalMeasurement(startOfDay(day).epochMillis() + 3'600'000);
        m.latitude = -23.55;
        m.longitude = -46.63;
        m.downloadBps = 80e6;
        m.latenciaMs = 20;
        test::runTask(db().tavriMeasurementDao().saveMeasurementToDatabase(m));
        return test::runTask(db().run([](sql::Connection& c) {
                   return TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel(c);
               }))
            .at(0)
            .groupGeohash;
    }

    // Stands first because members are initialised in order: the day bounds of period have to be
    // computed in this time zone.
    test::ScopedTimeZone zone{"America/Sao_Paulo"};
    const QDate day{2026, 6, 10};
    // From the 4th to the end of the 10th of June, seven days, hence the seven daily buckets
    // expected later.
    const Period period{startOfDay(QDate(2026, 6, 4)), endOfDay(QDate(2026, 6, 10))};
    std::unique_ptr<TavriDatabaseRepository> repository;
    std::unique_ptr<GraphScreen> screen;
};

// Goes through the states in an order that matters: the empty one needs a store without rows, so
// the measurement is saved only after it. Each state gets a new screen.
TEST_F(GraphScreenOnAStore, ShowsEachOfItsStates) {
    screen = std::make_unique<GraphScreen>(repository.get(), std::nullopt, period);
    EXPECT_EQ(screen->state(), GraphScreen::State::noPlace);
    EXPECT_EQ(screen->emptyState()->title()->text(), "Gráficos");
    EXPECT_EQ(screen->emptyState()->subtitle()->text(),
              "Escolha um ponto no mapa para ver os gráficos!");

    // A place is given here but no repository, which leads to the error state already in the
    // constructor.
    screen = std::make_unique<GraphScreen>(nullptr, "6gycfq", period);
    EXPECT_EQ(screen->state(), GraphScreen::State::error);
    EXPECT_EQ(screen->emptyState()->subtitle()->text(),
              "Ocorreu um erro ao tentar carregar os dados...");

    screen = std::make_unique<GraphScreen>(repository.get(), "6gycfq", period);
    // Loading is seen only because no event has been processed since the constructor; the result
    // arrives while waitUntil() turns the loop.
    EXPECT_EQ(screen->state(), GraphScreen::State::loading);
    EXPECT_EQ(screen->loadingText()->text(), "Carregando dados...");
    ASSERT_TRUE(test::waitUntil([&] { return screen->state() == GraphScreen::State::empty; }));
    EXPECT_EQ(screen->emptyState()->subtitle()->text(),
              "Não temos nenhuma medição\npara o local e período selecionados...");

    const std::string place = placeOfSavedRow();
    screen = std::make_unique<GraphScreen>(repository.get(), place, period);
    ASSERT_TRUE(test::waitUntil([&] { return screen->state() == GraphScreen::State::charts; }));
    EXPECT_EQ(screen->interval(), GraphIntervalType::daily);
    ASSERT_EQ(screen->table().size(), 7u);
    // The saved row belongs to the last day, so it is the last bucket that must hold values.
    EXPECT_TRUE(screen->table().back().stats);
    const auto charts = screen->charts();
    ASSERT_EQ(charts.size(), 3);
    EXPECT_EQ(charts[0]->type(), GraphType::download);
    EXPECT_EQ(charts[1]->type(), GraphType::upload);
    EXPECT_FALSE(charts[1]->hasData());  // no upload stored
    EXPECT_EQ(charts[2]->type(), GraphType::latency);
    // 80e6 bit/s stored, 80 Mbit/s drawn. Days without data add no point, so the only point is at
    // index 0.
    EXPECT_DOUBLE_EQ(charts[0]->maximumSeries()->points().at(0).y(), 80);
}

// The charts come into a shown page built from a store's list: their dots and labels are in
// the theme's colours from that moment, before anything repaints or switches themes.
TEST_F(GraphScreenOnAStore, TheChartsTakeTheThemesColoursAsTheyAreBuilt) {
    // Saved once, before the loop; both themes read the same row.
    const std::string place = placeOfSavedRow();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const FigmaThemeVariables& set =
            dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors();
        QWidget window;
        TavriColors::install(&window, set);
        auto* layout = new QVBoxLayout(&window);
        auto* graphs = new GraphScreen(repository.get(), place, period);
        layout->addWidget(graphs);
        window.resize(600, 900);
        window.show();
        struct Seen {
            QColor average, maximum, valueLabels, bucketLabels, bucketTitle;
        };
        std::optional<Seen> seen;
        // The colours are copied inside the signal, at the moment the charts exist. Reading them
        // after the wait would be too late: events processed in between could have repainted or
        // restyled the charts and hidden a wrong first colour.
        QObject::connect(graphs, &GraphScreen::chartsBuilt, graphs, [&] {
            GraphWidget* chart = graphs->charts().at(0);
            seen = Seen{chart->averageSeries()->color(), chart->maximumSeries()->color(),
                        chart->valueAxis()->labelsColor(), chart->bucketAxis()->labelsColor(),
                        chart->bucketAxis()->titleBrush().color()};
        });
        ASSERT_TRUE(test::waitUntil([&] { return seen.has_value(); }));
        const QColor text = QColor::fromRgba(set.value(ColorToken::commonText));
        EXPECT_EQ(seen->average, QColor::fromRgba(set.value(ColorToken::chart1)));
        EXPECT_EQ(seen->maximum, QColor::fromRgba(set.value(ColorToken::chart2)));
        EXPECT_EQ(seen->valueLabels, text);
        EXPECT_EQ(seen->bucketLabels, text);
        EXPECT_EQ(seen->bucketTitle, text);
    }
}

}  // namespace
}  // namespace tavri

// The gallery's metrics page: one threshold table per activity and video quality, its
// range texts, and each class drawn in the colours of the current set, in both themes.
#include "tavri_design_system/results/metrics_page.h"

#include "support/gui_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavri {
namespace {

// Renders the gallery page and standalone tables off screen and checks them from three sides: the
// order of the tables in the widget tree, the exact range strings, and pixels sampled from the
// drawn page. The fixture makes sure a GUI application exists before each test, since Qt cannot
// construct widgets without one. Tests that build the page own it, and the tables they look up are
// borrowed from its tree. The colour test keeps one page and swaps the colour set on it before
// each rendering.
class MetricsPageTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureGuiApplication(); }
};

TEST_F(MetricsPageTest, HasATableForEachActivityAndQualityInDisplayOrder) {
    std::unique_ptr<QWidget> page(buildMetricsPage());
    std::vector<std::pair<ActivitiesPerformance, std::optional<VideoQuality>>> tables;
    // The search is recursive and returns children in tree order, so the list reflects how the
    // page adds its tables, not where they are drawn.
    for (const auto* table : page->findChildren<ThresholdTableView*>())
        tables.emplace_back(table->activity(), table->quality());
    using A = ActivitiesPerformance;
    // Comparing whole vectors makes a missing, extra or swapped table fail. An activity without a
    // quality split must report no quality at all.
    EXPECT_EQ(tables, (std::vector<std::pair<A, std::optional<VideoQuality>>>{
                          {A::streaming, VideoQuality::hd},
                          {A::streaming, VideoQuality::uhd_4k},
                          {A::trabalhoEstudo, std::nullopt},
                          {A::redesSociais, std::nullopt},
                          {A::jogosOnline, std::nullopt},
                          {A::producaoConteudo, std::nullopt},
                      }));
}

TEST_F(MetricsPageTest, CellsGiveTheRangeEachClassCovers) {
    ThresholdTableView hd(ActivitiesPerformance::streaming, VideoQuality::hd);
    // A bound belongs to the class above it: 5 Mbps is already acceptable and 10 Mbps already
    // good.
    EXPECT_EQ(hd.cellText(Metrics::download, Performance::bad), QStringLiteral("< 5 Mbps"));
    EXPECT_EQ(hd.cellText(Metrics::download, Performance::acceptable),
              QStringLiteral("5 – 10 Mbps"));
    EXPECT_EQ(hd.cellText(Metrics::download, Performance::good), QStringLiteral("≥ 10 Mbps"));
    EXPECT_EQ(hd.cellText(Metrics::upload, Performance::acceptable),
              QStringLiteral("0.5 – 1 Mbps"));
    // For response time lower is better, so the good class takes the open lower end and bad the
    // upper one.
    EXPECT_EQ(hd.cellText(Metrics::rtt, Performance::good), QStringLiteral("< 100 ms"));
    EXPECT_EQ(hd.cellText(Metrics::rtt, Performance::bad), QStringLiteral("≥ 300 ms"));
    ThresholdTableView content(ActivitiesPerformance::producaoConteudo, std::nullopt);
    EXPECT_EQ(content.cellText(Metrics::loss, Performance::good), QStringLiteral("< 0 %"));
    EXPECT_EQ(content.cellText(Metrics::loss, Performance::bad), QStringLiteral("≥ 0.1 %"));
}

TEST_F(MetricsPageTest, PaintsEachClassInTheColoursOfTheCurrentSet) {
    std::unique_ptr<QWidget> page(buildMetricsPage());
    page->resize(page->sizeHint());
    // The scope is kept because the loop changes the colours through it, without rebuilding the
    // page.
    auto* scope = TavriColors::install(page.get(), lightColors());
    const auto* table = page->findChildren<ThresholdTableView*>().front();
    // The casts give both entries one pointer type, which the braced list needs for its type to be
    // deduced.
    for (const FigmaThemeVariables* set :
         {static_cast<const FigmaThemeVariables*>(&lightColors()),
          static_cast<const FigmaThemeVariables*>(&darkColors())}) {
        scope->setTokens(*set);
        const QImage image = test::renderWidget(page.get());
        const bool light = set == &lightColors();
        test::saveArtefact(image, light ? "metrics_page_light" : "metrics_page_dark");
        EXPECT_TRUE(
            test::colourNearAt(image, QPointF(10, 10), QColor::fromRgba(set->pageBackground()), 2));
        for (Performance p : {Performance::bad, Performance::acceptable, Performance::good}) {
            // The cell rectangle is in table coordinates but the image shows the whole page, so it
            // is shifted by the table's origin within the page.
            const QRect cell = table->cellRect(Metrics::download, p)
                                   .translated(table->mapTo(page.get(), QPoint(0, 0)));
            // Background in the cell's far corner region, the class colour on its bar.
            EXPECT_TRUE(test::colourNearAt(image, QPointF(cell.right() - 4, cell.center().y()),
                                           getPerformanceColorBackground(p, *set), 2))
                << p << (light ? " light" : " dark");
            EXPECT_TRUE(test::colourNearAt(image, QPointF(cell.left() + 6, cell.center().y()),
                                           getPerformanceColor(p, *set), 2))
                << p << (light ? " light" : " dark");
        }
    }
}

}  // namespace
}  // namespace tavri

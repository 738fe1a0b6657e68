// The home screen's side panel over a real store: the bounds text of each metric, and both
// cards showing their empty texts first and a saved measurement through the watched queries.
#include "common_ui/home/measurement_side_panel.h"

#include <gtest/gtest.h>

#include "common_ui/history/measurement_list_screen.h"
#include "gui_store_fixture.h"
#include "support/gui_support.h"
#include "support/screen_support.h"
#include "support/store_support.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/tokens/text_contrast.h"

namespace tavri {
namespace {

// The smaller bound is written first, then "∙", then the larger one, and the unit is returned
// apart from the text so that both bounds share it.
TEST(FormatMetricValue, JoinsTheBoundsInTheMetricsUnit) {
    struct Case {
        Metrics metric;
        std::optional<double> minimum, maximum;
        MetricValue expected;
    };
    // Throughput comes in as bits per second and is divided by 1,000,000: 500'000 gives 0.5 and
    // keeps three decimals as "0.500", while 94'500'000 gives 94.5 and rounds to "95". A half goes
    // up, so a jitter of 0.5 reads "1". A missing bound is a dash in its own place; the row with
    // just a maximum expects a long dash, the other two a plain hyphen, so the characters are not
    // interchangeable here.
    const std::vector<Case> cases{
        {Metrics::download, 500'000, 300'000'000, {"0.500 ∙ 300", "Mbps"}},
        {Metrics::upload, 94'500'000, 1'200'000'000, {"95 ∙ 1200", "Mbps"}},
        {Metrics::upload, std::nullopt, 3'000'000, {"— ∙ 3", "Mbps"}},
        {Metrics::rtt, 12.4, 87.6, {"12 ∙ 88", "ms"}},
        {Metrics::jitter, 0.5, std::nullopt, {"1 ∙ -", "ms"}},
        {Metrics::loss, std::nullopt, std::nullopt, {"- ∙ -", "%"}},
    };
    // The rows carry no names, so the expected text is printed to tell which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(formatMetricValue(c.metric, c.minimum, c.maximum), c.expected)
            << c.expected.value;
}

// The design's green reads 2.45:1 on the light card the link lies on: a darker green reads
// and keeps it looking like a link.
TEST(VejaMais, TheLinkReadsOnItsCardInBothThemesAndStaysGreen) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::ScreenScene scene(dark, QSize(500, 200));
        // The link is put inside a real card because its contrast depends on the surface beneath
        // it, not on the window's background.
        auto* card = TavriCard::rounded(new VejaMaisWidget([] {}), std::nullopt, 24, std::nullopt,
                                        &scene.window);
        card->setGeometry(20, 20, 400, 80);
        scene.show();
        const QImage image = test::renderWidget(&scene.window);
        test::saveArtefact(image, dark ? "veja-mais-dark" : "veja-mais-light");
        const auto* link = card->findChild<TavriText*>(QStringLiteral("VejaMais"));
        ASSERT_NE(link, nullptr);
        const QColor ground = scene.token(ColorToken::cardSurface);
        const QRectF box(link->mapTo(&scene.window, QPoint()), link->size());
        // More than 30 pixels must differ from the card, which proves that text was drawn at all
        // before its contrast is judged.
        EXPECT_GT(test::inkOtherThan(image, ground, box).pixels, 30);
        EXPECT_GE(test::strongestContrast(image, box, ground), kMinTextContrast);
        const QColor green = scene.token(ColorToken::actionGreen);
        // Darkening a colour leaves its hue alone, so a hue within 2 of the token's green accepts
        // a darker green but rejects a grey or a blue.
        EXPECT_NEAR(link->textColor().hue(), green.hue(), 2);
        // The colour the widget reports must also be found in the picture; otherwise the hue check
        // could pass on a colour that was not painted.
        EXPECT_GT(test::inkOf(image, link->textColor(), box).pixels, 30);
    }
}

class SidePanelTest : public test::GuiStoreFixture {};

TEST_F(SidePanelTest, BothCardsShowTheirEmptyStateThenASavedMeasurement) {
    test::ScreenScene scene;
    scene.show();
    TavriDatabaseRepository repository(db());
    auto* bounds = new ValuesMinMaxCard(repository, &scene.window);
    std::vector<std::optional<TavriMeasurementEntity>> opened;
    int historyOpened = 0;
    auto* latest = new LastMeasurement(
        repository, [&opened](std::optional<TavriMeasurementEntity> row) { opened.push_back(row); },
        [&historyOpened] { ++historyOpened; }, &scene.window);
    bounds->show();
    latest->show();
    // The queries answer through the event loop, so the empty state is waited for, and on both
    // cards, before any text is read.
    ASSERT_TRUE(test::waitUntil(
        [&] { return bounds->bounds()->showsEmptyState() && latest->list()->showsEmptyState(); }));
    // The accent of the first word is a separate combining character after the "i". QString
    // compares code units, so a title with the single letter "í" would look the same and still
    // fail.
    EXPECT_EQ(ValuesMinMaxCard::title(), QString::fromUtf8("Mi\u0301nimo e máximo"));
    const auto* empty = bounds->bounds()->findChild<EmptyStateWidget*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->title()->text(), "Sem medições nesse período");
    EXPECT_EQ(empty->subtitle()->text(), "Os limites atingidos aparecerão aqui");
    EXPECT_EQ(latest->list()->emptyState()->title()->text(), "Histórico de medições");
    EXPECT_EQ(latest->list()->emptyState()->subtitle()->text(), "Suas medições aparecerão aqui");

    TavriMeasurementEntity row = test::minimalMeasurement();
    row.downloadBps = 500'000;
    row.uploadBps = 300'000'000;
    row.latenciaMs = 12.4;
    row.jitterMs = 2;
    row.perdaPacotesPercentual = 0;
    // Nothing tells the cards to reload after this save: they have to notice the new row through
    // their own queries.
    test::runTask(repository.saveMeasurementToDatabase(row));
    ASSERT_TRUE(test::waitUntil([&] {
        return !bounds->bounds()->showsEmptyState() && !latest->list()->showsEmptyState();
    }));
    // With one row the minimum and the maximum are the same value, so each text repeats it:
    // 500'000 becomes "0.500 ∙ 0.500". A loss of 0 is a measured value and reads "0 ∙ 0", not a
    // dash.
    EXPECT_EQ(bounds->bounds()->values(),
              (QStringList{"0.500 ∙ 0.500", "300 ∙ 300", "12 ∙ 12", "2 ∙ 2", "0 ∙ 0"}));
    // Opening the first entry must hand the row to the callback before the call returns, since the
    // size is checked at once.
    latest->list()->list()->open(0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->downloadBps, 500'000);
}

}  // namespace
}  // namespace tavri

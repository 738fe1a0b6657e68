// The small line chart: the default fit of a scale, where the layout puts the points, the axes,
// their ticks and labels and the annotations, and the view's box.
#include "common_ui/widgets/spark_line.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "support/gui_support.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_tokens.h"

namespace tavri {
namespace {

// An end that is given stays as it is, a missing one comes from the smallest or largest sample,
// and without given ticks the two ends become the ticks.
TEST(ChartScale, FitsTheEndsNotGivenToTheData) {
    struct Case {
        const char* name;
        ChartLinearScale scale;
        std::vector<double> data;
        double min, max;
        std::vector<double> ticks;
    };
    // {3, -2, 7} fits to -2..7. All zeros over a lower end of 0 would give the empty range 0..0,
    // so the upper end becomes 1, and no samples at all give 0..1. With both ends given, the
    // sample 9 does not widen 0..4.
    const Case cases[] = {
        {"both ends fitted", {}, {3, -2, 7}, -2, 7, {-2, 7}},
        {"lower end given", {0.0, std::nullopt, {}, {}}, {10.4, 12.6, 30.2}, 0, 30.2, {0, 30.2}},
        {"all samples zero", {0.0, std::nullopt, {}, {}}, {0, 0, 0}, 0, 1, {0, 1}},
        {"no samples", {}, {}, 0, 1, {0, 1}},
        {"both ends given, ticks given",
         {0.0, 4.0, std::vector<double>{0, 4}, {}},
         {9},
         0,
         4,
         {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResolvedScale resolved = resolveScale(c.scale, c.data);
        EXPECT_DOUBLE_EQ(resolved.min, c.min);
        EXPECT_DOUBLE_EQ(resolved.max, c.max);
        EXPECT_EQ(resolved.ticks, c.ticks);
        // There is one label per tick even when the scale has no label function.
        EXPECT_EQ(resolved.tickLabels.size(), static_cast<qsizetype>(c.ticks.size()));
    }
    // The label function gets the tick's value, and its texts keep the order of the ticks. With
    // both ends given, the empty data has no influence.
    ChartLinearScale labelled{0.0, 2.0, std::vector<double>{0, 2}, [](double t) {
                                  return t == 0 ? QStringLiteral("0") : QStringLiteral("11");
                              }};
    EXPECT_EQ(resolveScale(labelled, {}).tickLabels, (QStringList{"0", "11"}));
}

// The shared model for the layout test: three values at x 0, 1 and 2. flipY reaches only the y
// axis and turns the direction of its tick marks.
SparkLineChart chartWithAxes(bool flipY) {
    SparkLineChart chart;
    chart.values = {0, 5, 10};
    chart.xScale = {0.0, 2.0, std::vector<double>{0, 2}, {}};
    // The open upper end is fitted to the largest value, 10, so the single tick at 10 lies on the
    // top edge of the plot.
    chart.yScale = ChartLinearScale{0.0, std::nullopt, std::vector<double>{10}, {}};
    ChartLabelStyle xLabel;
    xLabel.offset = QPointF(0, 6);
    ChartLabelStyle yLabel;
    yLabel.offset = QPointF(-6, 0);
    yLabel.align = Qt::AlignLeft | Qt::AlignVCenter;
    chart.axes = {
        {ChartDimension::x, "index", 0, false, ChartStroke{ColorToken::grey9, 2, Qt::SquareCap},
         ChartTickMark{6, {}}, xLabel},
        {ChartDimension::y, "value", 0, flipY, ChartStroke{ColorToken::grey9, 2, Qt::SquareCap},
         ChartTickMark{6, {}}, yLabel},
    };
    ChartLabelStyle tag;
    tag.offset = QPointF(10, 45);
    tag.align = Qt::AlignBottom | Qt::AlignRight;
    chart.annotations = {{"t(s)", QPointF(2, 10), tag}};
    return chart;
}

TEST(ChartLayout, PutsPointsAxesTicksLabelsAndTagsWhereTheModelSays) {
    // The area starts at x 25, so a position that left out the origin would show. One x step is
    // 200 / 2 = 100 pixels. Heights are measured up from the bottom: the value 5 lies at 60 - 60 *
    // 5 / 10 = 30.
    const QRectF area(25, 0, 200, 60);
    const ChartLayout layout = layoutChart(chartWithAxes(true), area);
    EXPECT_EQ(layout.plot, area);
    ASSERT_EQ(layout.line.size(), 3);
    EXPECT_EQ(layout.line[0], QPointF(25, 60));
    EXPECT_EQ(layout.line[1], QPointF(125, 30));
    EXPECT_EQ(layout.line[2], QPointF(225, 0));

    ASSERT_EQ(layout.axisLines.size(), 2u);
    EXPECT_EQ(layout.axisLines[0].line, QLineF(25, 60, 225, 60));  // x along the bottom
    EXPECT_EQ(layout.axisLines[1].line, QLineF(25, 0, 25, 60));    // y along the left
    EXPECT_EQ(layout.axisLines[1].stroke.cap, Qt::SquareCap);

    // Marks come in the order of the axes: two for x, then one for y.
    ASSERT_EQ(layout.tickMarks.size(), 3u);
    EXPECT_EQ(layout.tickMarks[0].line, QLineF(25, 60, 25, 66));  // below the x axis
    EXPECT_EQ(layout.tickMarks[1].line, QLineF(225, 60, 225, 66));
    EXPECT_EQ(layout.tickMarks[2].line, QLineF(25, 0, 31, 0));  // flipped: into the plot

    // Three tick labels in the order of the marks, then the annotation.
    ASSERT_EQ(layout.texts.size(), 4u);
    EXPECT_EQ(layout.texts[0].anchor, QPointF(25, 66));
    // The model sets only an offset for the x labels, so this is the default alignment of
    // ChartLabelStyle.
    EXPECT_EQ(layout.texts[0].align, Qt::AlignHCenter | Qt::AlignBottom);
    // A label hangs on the axis point plus its own offset, 25 - 6 = 19, and does not follow the
    // flipped mark, which ends at 31.
    EXPECT_EQ(layout.texts[2].anchor, QPointF(19, 0));
    EXPECT_EQ(layout.texts[2].align, Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(layout.texts[3].text, "t(s)");
    // The data point (2, 10) lies at (225, 0), and the tag's offset (10, 45) is added to it.
    EXPECT_EQ(layout.texts[3].anchor, QPointF(235, 45));

    // Unflipped, the y ticks point out of the plot.
    EXPECT_EQ(layoutChart(chartWithAxes(false), area).tickMarks[2].line, QLineF(25, 0, 19, 0));
}

TEST(ChartLayout, PlacesATextOnTheSideItsAlignmentNames) {
    const QSizeF size(20, 10);
    const QPointF at(100, 50);
    // The alignment says on which side of the anchor the text lies, not which edge touches it.
    // Left makes the text end at the anchor, 100 - 20 = 80, and the vertical centre gives 50 - 10
    // / 2 = 45.
    EXPECT_EQ(placeChartText(at, size, Qt::AlignLeft | Qt::AlignVCenter), QRectF(80, 45, 20, 10));
    EXPECT_EQ(placeChartText(at, size, Qt::AlignRight | Qt::AlignBottom), QRectF(100, 50, 20, 10));
    EXPECT_EQ(placeChartText(at, size, Qt::AlignRight | Qt::AlignTop), QRectF(100, 40, 20, 10));
    EXPECT_EQ(placeChartText(at, size, Qt::AlignCenter), QRectF(90, 45, 20, 10));
}

TEST(SparkLine, StacksTheHeadingOverABoxSixtyHighInsideItsMargin) {
    test::ensureGuiApplication();
    SparkLineOptions options;
    options.samples = {{1, Direction::download}, {2, Direction::download}};
    options.heading = new TavriText("Título");
    options.margin = QMargins(25, 0, 30, 25);
    options.xScale = {0.0, 1.0, {}, {}};
    options.width = 240;
    SparkLine line(std::move(options));
    line.resize(line.sizeHint());
    // The margins add 25 + 30 to the width and 25 to the height of 60. The heading adds nothing,
    // as it lies within the box.
    EXPECT_EQ(line.sizeHint(), QSize(240 + 55, 85));
    EXPECT_EQ(line.chartRect(), QRectF(25, 0, 240, 60));
    EXPECT_EQ(line.heading()->y(), 20);
    EXPECT_EQ(line.chart().values, (std::vector<double>{1, 2}));
    // A tag above the chart grows the top margin instead of being cut off.
    SparkLineOptions tagged;
    tagged.samples = {{1, Direction::upload}};
    tagged.xScale = {0.0, 1.0, {}, {}};
    // Both ends are fixed, so the annotation at y 1 sits on the top edge whatever the sample is,
    // and AlignTop puts its whole text above the plot.
    tagged.yScale = ChartLinearScale{0.0, 1.0, {}, {}};
    ChartLabelStyle above;
    above.align = Qt::AlignTop | Qt::AlignRight;
    tagged.annotations = {{"RTT (ms)", QPointF(0, 1), above}};
    SparkLine withTag(std::move(tagged));
    EXPECT_EQ(withTag.effectiveMargin().top(), 18);  // one 12-pixel line of height 1.5
}

}  // namespace
}  // namespace tavri

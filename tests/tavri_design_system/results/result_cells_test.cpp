// The general result cells and the gauge's bubble: the threshold format under two
// locales, the pointer that repaints only for a new colour, the default padding of the
// value cell and the column's breakpoint gap.
#include "tavri_design_system/results/result_cells.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/results/metric_gauge_tooltip.h"
#include "tavri_design_system/text/metric_formatter.h"
#include "tavri_design_system/text/tavri_text.h"

#include "tavri_design_system/scene.h"

#include <QTest>
#include <QVBoxLayout>

#include <limits>

#include <gtest/gtest.h>

namespace tavri {
namespace {

using test::ThemedWindow;

// Checks the formatter by its strings and the widgets by their text, geometry or rendered pixels.
// Widget tests build a themed window of fixed size, create the widget under it, give it a size,
// then show or render it before reading positions, because those depend on a finished layout.
// Widgets parented to that window are freed with it. The formatter tests need no window and vary
// just the locale.
TEST(MetricFormatter, WritesWholeBoundsWithoutDecimalsAndOthersWithTheLocalesSeparator) {
    const QLocale ptBr(QLocale::Portuguese, QLocale::Brazil);
    const QLocale c = QLocale::c();
    struct Case {
        double value;
        const char* ptBr;
        const char* c;
    };
    // Values are rounded to one decimal, halves away from zero, and a zero decimal is dropped:
    // 2.25 gives 2.3, while 9.96 rounds to 10.0 and prints as 10. 0.15 must give 0.2 although its
    // binary value lies slightly below the half. -0.04 loses its sign with its digits, 1000 gets
    // no group separator, and values that are not finite give an empty text.
    for (const Case& k :
         {Case{10, "10", "10"}, Case{2.5, "2,5", "2.5"}, Case{0.1, "0,1", "0.1"}, Case{0, "0", "0"},
          Case{1000, "1000", "1000"}, Case{2.25, "2,3", "2.3"}, Case{0.15, "0,2", "0.2"},
          Case{9.96, "10", "10"}, Case{-0.04, "0", "0"}, Case{-2.25, "-2,3", "-2.3"},
          Case{1e20, "100000000000000000000", "100000000000000000000"},
          Case{std::numeric_limits<double>::quiet_NaN(), "", ""},
          Case{std::numeric_limits<double>::infinity(), "", ""}}) {
        EXPECT_EQ(formatThresholdBound(k.value, ptBr), QString::fromUtf8(k.ptBr)) << k.value;
        EXPECT_EQ(formatThresholdBound(k.value, c), QString::fromUtf8(k.c)) << k.value;
    }
}

TEST(MetricFormatter, KeepsTheLocaleOfItsFirstUse) {
    // The default locale is Brazilian Portuguese only inside the lambda. If the formatter was
    // already used in this process it keeps that earlier locale, so the test compares with what it
    // reads here and not with Portuguese.
    const QLocale first = [] {
        test::ScopedDefaultLocale ptBr(QLocale(QLocale::Portuguese, QLocale::Brazil));
        return metricFormatter().locale();
    }();
    test::ScopedDefaultLocale c(QLocale::c());
    EXPECT_EQ(metricFormatter().locale(), first);
    // Each call must return the same object, not an equal copy.
    EXPECT_EQ(&metricFormatter(), &metricFormatter());
}

TEST(TrianglePainter, RepaintsOnlyForADifferentColourAndFillsAnUpwardTriangle) {
    ThemedWindow scene(false, QSize(10, 10));
    auto* pointer = new TrianglePainter(Qt::red, &scene.window);
    // The return value tells whether the colour changed, so setting the constructor's colour again
    // already counts as no change.
    EXPECT_FALSE(pointer->setColour(Qt::red));
    EXPECT_TRUE(pointer->setColour(Qt::blue));
    EXPECT_FALSE(pointer->setColour(Qt::blue));
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Passing only DrawChildren leaves out the window background, which would otherwise fill the
    // corners that must stay transparent.
    pointer->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // The tolerance is wide to allow for blended edges. A filled base with empty top corners rules
    // out both a full rectangle and a triangle pointing down.
    EXPECT_TRUE(test::colourNearAt(image, QPointF(5, 8), Qt::blue, 40));  // base middle
    EXPECT_EQ(test::colourAt(image, QPointF(0.5, 0.5)).alpha(), 0);       // top corners clear
    EXPECT_EQ(test::colourAt(image, QPointF(9.5, 0.5)).alpha(), 0);
}

TEST(MetricGaugeTooltip, IsAPointerOverABubbleOfTheValueAndUnit) {
    ThemedWindow scene(false, QSize(300, 60));
    auto* bubble =
        new MetricGaugeTooltip(MetricValue{"95", "Mbps"}, ColorToken::successGreen, &scene.window);
    // No layout manages the bubble, so it takes its hinted size by hand before its parts are
    // measured.
    bubble->resize(bubble->sizeHint());
    scene.show();
    EXPECT_EQ(bubble->text(), QStringLiteral("95 Mbps"));
    // The height is the 10 pixel pointer plus the 30 pixel bubble below it, which is why the
    // bubble starts at 10.
    EXPECT_EQ(bubble->sizeHint().height(), 40);
    EXPECT_LE(bubble->sizeHint().width(), 200);
    EXPECT_EQ(bubble->bubbleRect().top(), 10);
    EXPECT_EQ(bubble->bubbleRect().height(), 30);
    // Integer centres can differ by one pixel when one width is odd and the other even.
    EXPECT_NEAR(bubble->pointer()->geometry().center().x(), bubble->bubbleRect().center().x(), 1);
    // Very long texts stop at 200.
    MetricGaugeTooltip wide(MetricValue{std::string(80, '9'), "ms"}, ColorToken::grey11);
    EXPECT_EQ(wide.sizeHint().width(), 200);
}

// The empty value's grey5 bubble is near black in the dark set: its text is drawn in the
// main text colour there, in black on every other bubble and in the light set.
TEST(MetricGaugeTooltip, ItsTextReadsOnTheBubbleInBothThemes) {
    struct Case {
        ColorToken fill;
        bool dark;
        ColorToken text;
    };
    // The two grey5 rows differ only in the theme, so they pin the switch of text colour. The
    // other two dark rows show that the theme alone does not cause it.
    for (const Case& c : {Case{ColorToken::grey5, false, ColorToken::commonBlack},
                          Case{ColorToken::grey5, true, ColorToken::commonText},
                          Case{ColorToken::grey11, true, ColorToken::commonBlack},
                          Case{ColorToken::errorRed, true, ColorToken::commonBlack}}) {
        SCOPED_TRACE(enumText(c.fill) + (c.dark ? " dark" : " light"));
        ThemedWindow scene(c.dark, QSize(300, 60));
        auto* bubble = new MetricGaugeTooltip(MetricValue{"-", "ms"}, c.fill, &scene.window);
        bubble->resize(bubble->sizeHint());
        scene.show();
        // The bubble is rendered by itself, so its own rectangle can be used on the image without
        // mapping.
        const QImage image = test::renderWidget(bubble);
        test::saveArtefact(image, QStringLiteral("gauge-bubble-%1-%2")
                                      .arg(QString::fromStdString(enumText(c.fill)))
                                      .arg(c.dark ? "dark" : "light"));
        // The expected token is resolved in the scene's theme, and only pixels inside the bubble
        // count, which leaves the pointer out.
        EXPECT_GT(test::inkOf(image, scene.token(c.text), bubble->bubbleRect()).pixels, 20);
    }
}

TEST(CellTypeValueRelevantNo, PadsBySixteenOrEightAboveAndBelowWithLowerViews) {
    ThemedWindow scene(false, QSize(400, 200));
    struct Case {
        bool lower;
        std::optional<QMargins> given;
        QMargins expected;
    };
    // Without a given padding, lower views halve the top and bottom from 16 to 8 and leave the
    // sides at 16. A given padding wins even when there are lower views.
    for (const Case& c : {Case{false, std::nullopt, QMargins(16, 16, 16, 16)},
                          Case{true, std::nullopt, QMargins(16, 8, 16, 8)},
                          Case{true, QMargins(4, 5, 6, 7), QMargins(4, 5, 6, 7)}}) {
        CellTypeValueRelevantNoOptions options;
        options.icon = 0xE36F;
        options.title = QStringLiteral("Latência");
        options.description = QStringLiteral("(sem carga)");
        // The views are created anew for each case, as a widget can have only one parent and goes
        // away with its cell.
        options.trailing = {new TavriText(QStringLiteral("12 ms"))};
        if (c.lower)
            options.lower = {new TavriText(QStringLiteral("com Download"))};
        options.padding = c.given;
        auto* cell = new CellTypeValueRelevantNo(options, &scene.window);
        cell->resize(400, cell->sizeHint().height());
        // The image is not needed. A widget that was never shown has no settled layout until it is
        // rendered, and the positions below depend on it.
        test::renderWidget(cell, cell->size());
        EXPECT_EQ(cell->padding(), c.expected);
        // The icon, the first thing in the row, sits at the padding's corner.
        const QWidget* icon = cell->findChild<GlyphView*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->mapTo(cell, QPoint(0, 0)).x(), c.expected.left());
        // The trailing views end at the right padding.
        const QWidget* trailing = cell->trailingBox();
        // The mapped point lies just past the box's last pixel, so it equals the width less the
        // right padding: 400 - 16 = 384, or 394 with the given 6.
        EXPECT_EQ(trailing->mapTo(cell, QPoint(trailing->width(), 0)).x(),
                  400 - c.expected.right());
        // The cell puts a space before the description, which was passed without one.
        EXPECT_EQ(cell->descriptionText()->text(), QStringLiteral(" (sem carga)"));
        // The window outlives the loop, so each cell is removed before the next is built.
        delete cell;
    }
}

TEST(CellColumn, ShowsTheGapOnlyBeyondTheMobileBreakpoint) {
    // The two widths straddle the breakpoint: 768 still counts as mobile and has no gap, 769 gets
    // 4.
    for (int width : {768, 769}) {
        ThemedWindow scene(false, QSize(width, 100));
        auto* layout = new QVBoxLayout(&scene.window);
        auto* column =
            new CellColumn(QStringLiteral("95 Mbps"),
                           CellColumn::descriptionWidgetText(QStringLiteral("Download")));
        layout->addWidget(column);
        scene.show();
        EXPECT_EQ(column->gap(), width > 768 ? 4 : 0) << width;
    }
    // This text has no parent, unlike the one handed to the column, so the test deletes it itself.
    auto* text = CellColumn::descriptionWidgetText(QStringLiteral("Download"));
    EXPECT_EQ(text->textStyle(), TextStyle::regular14);
    delete text;
}

TEST(CellType1RelevantDefault, RunsItsCallbackFromTheTrailingIcon) {
    ThemedWindow scene(false, QSize(400, 100));
    int pressed = 0;
    CellType1Options options;
    options.value = QStringLiteral("Melhor Servidor");
    options.icon = 0xE485;
    options.onIconPressed = [&] { ++pressed; };
    auto* cell = new CellType1RelevantDefault(options, &scene.window);
    cell->resize(400, 80);
    scene.show();
    // The click needs a real button, so the test stops here if the cell made none.
    ASSERT_NE(cell->iconButton(), nullptr);
    // The click is delivered to the button directly, without running the event loop, so the count
    // can be read on the next line. Exactly one is expected, so a callback wired twice would fail.
    QTest::mouseClick(cell->iconButton(), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(cell->column()->valueText()->text(), QStringLiteral("Melhor Servidor"));
}

TEST(CellType1RelevantDefault, KeepsAGapBetweenTheLeadingViewAndTheTitle) {
    ThemedWindow scene(false, QSize(400, 100));
    CellType1Options options;
    options.value = QStringLiteral("Melhor Servidor");
    options.leading = new GlyphView(0xE01D, 24, ColorToken::commonIcon);
    auto* cell = new CellType1RelevantDefault(options, &scene.window);
    cell->resize(400, 80);
    scene.show();
    // The options still hold the pointer to the view given to the cell, so it can be measured
    // without a search.
    const QWidget* leading = options.leading;
    const int leadingEnd = leading->mapTo(cell, QPoint(leading->width(), 0)).x();
    const int titleStart = cell->column()->valueText()->mapTo(cell, QPoint(0, 0)).x();
    // Both edges are in the cell's coordinates, so their difference is the free space between view
    // and title, whatever the cell's own padding.
    EXPECT_EQ(titleStart - leadingEnd, CellType1RelevantDefault::kLeadingGap);
}

}  // namespace
}  // namespace tavri

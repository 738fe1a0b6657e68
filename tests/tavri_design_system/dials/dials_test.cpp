// The dials: the scale's positions, the geometry of the bandwidth dial, what each dial
// paints where, and when they repaint.
#include "tavri_design_system/dials/gauge_latencia.h"
#include "tavri_design_system/dials/gauge_speed.h"
#include "tavri_design_system/dials/velocimetro.h"
#include "tavri_design_system/tokens/motion.h"
#include "tavri_design_system/tokens/tavri_theme.h"
#include "tavri_design_system/tokens/text_contrast.h"

#include "support/gui_support.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace tavri {
namespace {

// Neither value can be placed on a scale by arithmetic, so the table below fixes their results:
// NaN goes to the start, infinity to the end.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Prepares the GUI application that widgets, fonts and painting need. The GaugeScale tests are
// pure arithmetic and do without it.
class DialsTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureGuiApplication(); }
};

// The stops 0, 45, 90, 300, 700, 1000 and 2000 lie one sixth apart, with linear steps between
// them: 500 is half-way from 300 to 700, so it maps to 3.5/6. Values below 0 or above 2000 are
// held at the ends.
TEST(GaugeScale, ValuesMapToSixSegmentsOfEqualAngle) {
    struct Case {
        double mbps;
        double position;
    };
    for (const Case& c :
         {Case{-1, 0}, Case{kNaN, 0}, Case{0, 0}, Case{45, 1.0 / 6}, Case{90, 2.0 / 6},
          Case{300, 3.0 / 6}, Case{500, 3.5 / 6}, Case{700, 4.0 / 6}, Case{1000, 5.0 / 6},
          Case{1500, 5.5 / 6}, Case{2000, 1}, Case{5000, 1}, Case{kInfinity, 1}}) {
        EXPECT_NEAR(gaugeVelocimetroNormalizeValue(c.mbps), c.position, 1e-12) << c.mbps;
    }
}

TEST(GaugeScale, ArcAnglesTurnIntoQtsCounterClockwiseSixteenthsOfADegree) {
    const QtArcAngles angles = toQtArcAngles(kGaugeStartAngle, kGaugeSweepAngle);
    // The sign flips because the dial's angles grow clockwise, with y pointing down, while Qt's
    // arcs count counter-clockwise. 157.446 times 16 is 2519.1, kept as the whole number 2519.
    EXPECT_EQ(angles.start, -2519);  // −157.446°
    EXPECT_EQ(angles.span, -3594);   // −224.64°
    // In radians, about 382.09°, that is 22.09° past a full turn: the arc starts at the lower
    // left, passes over the top and ends at the lower right.
    EXPECT_NEAR(kGaugeStartAngle + kGaugeSweepAngle, 6.668658725775054, 1e-12);
}

TEST_F(DialsTest, LabelsSitAtTheirAnchorsWithTheirOffsets) {
    const GaugeGeometry g = gaugeGeometry(QRectF(0, 0, 246, 246));
    // Half of 246 is 123, and the centre is moved by a further 20 each way.
    EXPECT_EQ(g.centre, QPointF(143, 143));
    EXPECT_EQ(g.radius, 123);
    // The first three labels share one offset and the other four another.
    const QPointF expectedOffsets[] = {{6, 4}, {6, 4}, {6, 4}, {-4, 7}, {-4, 7}, {-4, 7}, {-4, 7}};
    for (int i = 0; i < 7; ++i) {
        const double angle = kGaugeStartAngle + i / 6.0 * kGaugeSweepAngle;
        // Anchors lie 40 px outside the arc, at 123 + 40 = 163 from the centre, one per sixth of
        // the sweep.
        const QPointF anchor = QPointF(143, 143) + 163 * QPointF(std::cos(angle), std::sin(angle));
        EXPECT_NEAR(g.labelAnchors[i].x(), anchor.x(), 1e-9) << i;
        EXPECT_NEAR(g.labelAnchors[i].y(), anchor.y(), 1e-9) << i;
        const QPointF middle = g.labelBoxes[i].center();
        EXPECT_NEAR(middle.x(), anchor.x() + expectedOffsets[i].x(), 1e-9) << i;
        EXPECT_NEAR(middle.y(), anchor.y() + expectedOffsets[i].y(), 1e-9) << i;
        EXPECT_DOUBLE_EQ(g.labelBoxes[i].height(), 18);
    }
    // "300" reaches about 22 px above the box, "45" about 17 px left of it, "1 GB" far right.
    const QMarginsF overflow = g.overflow();
    // Label 3 sits almost straight up: 143 − 163 is −20, its offset of 7 gives −13, and half of
    // the 18 px height gives −22. The sides get more slack because they depend on text widths.
    EXPECT_NEAR(overflow.top(), 22, 1.5);
    EXPECT_NEAR(overflow.left(), 17, 3);
    EXPECT_NEAR(overflow.right(), 63, 5);
    // A box that is not square takes its shorter side; the centre still moves by (20, 20).
    const GaugeGeometry wide = gaugeGeometry(QRectF(10, 10, 400, 200));
    // The shorter side, 200, gives 100. The box's own centre is (210,110), which the shift turns
    // into (230,130).
    EXPECT_EQ(wide.radius, 100);
    EXPECT_EQ(wide.centre, QPointF(230, 130));
}

// A root with the theme and colour scope of `dark`, holding the dial at the top left.
struct DialScene {
    // Colours and theme are installed on the root before a dial is created under it. The cast
    // gives both branches of the conditional one base type.
    explicit DialScene(bool dark) {
        TavriColors::install(
            &root, dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors());
        applyTheme(&root, dark ? darkTheme() : lightTheme());
    }
    // Owns the dials created with it as parent, so they go when the scene does.
    QWidget root;
};

// Painting is clipped to a widget, which would hide any overflow. The same drawing is therefore
// made on an open canvas and its extent compared with the widget's rectangle.
TEST_F(DialsTest, NothingTheSpeedDialPaintsFallsOutsideItsWidget) {
    DialScene scene(false);
    auto* dial = new GaugeSpeedPainter(2000, std::nullopt, std::nullopt, std::nullopt, &scene.root);
    // The same drawing on a canvas much larger than the widget.
    QImage canvas(800, 800, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    // Leaves a 200 px margin above and to the left, so overflow there would still land on the
    // canvas.
    const QPointF widgetAt(200, 200);
    RenderCustomRadialGauge render(2000, Qt::red, Qt::blue, Qt::green);
    render.paint(painter, dial->boxRect().translated(widgetAt));
    painter.end();
    // With tolerance 0 even the faintest smoothed edge counts as ink.
    const auto ink = test::inkOtherThan(canvas, Qt::transparent, QRectF(), 0);
    const QRect widgetRect(widgetAt.toPoint(), dial->size());
    EXPECT_TRUE(widgetRect.contains(ink.bounds))
        << "ink " << ink.bounds.x() << "," << ink.bounds.y() << " " << ink.bounds.width() << "x"
        << ink.bounds.height();
}

TEST_F(DialsTest, TheSpeedDialDrawsArcNeedleHubAndLabelsInTheirColours) {
    for (bool dark : {false, true}) {
        const auto& set =
            dark ? static_cast<const FigmaThemeVariables&>(darkColors()) : lightColors();
        const QColor arc = QColor::fromRgba(set.primaryYellow());
        const QColor track = QColor::fromRgba(set.gaugeSegment());
        const QColor text = QColor::fromRgba(set.commonText());
        // An empty arc, a partly filled one and a full one, since each has different parts to
        // probe.
        for (double mbps : {0.0, 500.0, 2000.0}) {
            SCOPED_TRACE((dark ? "dark " : "light ") + std::to_string(mbps));
            DialScene scene(dark);
            auto* dial =
                new GaugeSpeedPainter(mbps, std::nullopt, std::nullopt, std::nullopt, &scene.root);
            const QImage image = test::renderWidget(&scene.root, dial->size());
            test::saveArtefact(image, QStringLiteral("speed-%1-%2")
                                          .arg(dark ? "dark" : "light")
                                          .arg(static_cast<int>(mbps)));
            const GaugeGeometry g = gaugeGeometry(dial->boxRect());
            const double n = gaugeVelocimetroNormalizeValue(mbps);
            // Turns a position on the scale (0 to 1) and a distance from the centre into a point
            // of the picture.
            const auto onArc = [&](double position, double distance) {
                const double angle = g.startAngle + position * g.sweepAngle;
                return g.centre + distance * QPointF(std::cos(angle), std::sin(angle));
            };
            if (mbps > 0) {
                // The middle of the filled part: 500 maps to about 0.583, so the probe is at about
                // 0.292.
                EXPECT_TRUE(test::colourNearAt(image, onArc(n / 2, g.radius), arc));
            } else {
                // At 0 nothing is filled, and a point well away from the needle must show bare
                // track.
                EXPECT_TRUE(test::colourNearAt(image, onArc(0.3, g.radius), track, 2));
            }
            // The middle of the unfilled part, about 0.792 for 500. At 2000 the position is 1 and
            // no track remains to probe.
            if (n < 1) {
                EXPECT_TRUE(test::colourNearAt(image, onArc((n + 1) / 2, g.radius), track, 2));
            }
            // The needle, off the track and at its tip.
            EXPECT_TRUE(test::colourNearAt(image, onArc(n, g.radius - 40), arc, 40));
            EXPECT_TRUE(test::colourNearAt(image, onArc(n, g.radius + 8), arc, 40));
            // The hub: its dark grey where that shows on the card the dial lies on, lighter
            // on the dark set's card.
            const QColor hub = test::colourAt(image, g.centre + QPointF(0, 10));
            EXPECT_GE(contrastRatio(hub.rgba(), set.cardSurface()), kMinGraphicContrast);
            if (!dark) {
                EXPECT_TRUE(test::colourNear(hub, QColor(0x35, 0x35, 0x35)));
            }
            EXPECT_TRUE(test::colourNearAt(image, g.centre, arc));
            // Smoothed glyphs hold few pixels of the pure text colour, hence the tolerance of 60
            // and the low count.
            for (const QRectF& box : g.labelBoxes)
                EXPECT_GT(test::inkOf(image, text, box, 60).pixels, 4);
        }
    }
}

TEST_F(DialsTest, TheSpeedDialRepaintsOnlyOnAChangedValue) {
    DialScene scene(false);
    auto* dial = new GaugeSpeedPainter(100, std::nullopt, std::nullopt, std::nullopt, &scene.root);
    // Counts paint events and returns false, so that they still reach the dial.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    dial->installEventFilter(&counter);
    scene.root.resize(dial->size());
    scene.root.show();
    // Lets the first paint happen before the count is reset; otherwise it would be charged to
    // setValue below.
    QApplication::processEvents();
    ASSERT_GT(counter.paints, 0);

    counter.paints = 0;
    dial->setValue(100);
    // Repaints are queued rather than immediate, so the count means something only after the
    // events have run.
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
    dial->setValue(250);
    QApplication::processEvents();
    EXPECT_GT(counter.paints, 0);

    RenderCustomRadialGauge render(5, Qt::red, Qt::blue, Qt::green);
    // Each setter reports whether it changed anything. The false results for grey, 0, 2000 and the
    // scale function also fix those as the defaults.
    EXPECT_FALSE(render.setValue(5));
    EXPECT_TRUE(render.setValue(6));
    EXPECT_FALSE(render.setArcColor(Qt::red));
    EXPECT_TRUE(render.setArcColor(Qt::yellow));
    EXPECT_FALSE(render.setInnerCircleColor(QColor(0x35, 0x35, 0x35)));
    EXPECT_FALSE(render.setMin(0));
    EXPECT_FALSE(render.setMax(2000));
    EXPECT_FALSE(render.setCustomScale(gaugeCustomScale));
}

// Both dials keep their fixed parts in a cached picture. Its key stays the same while the picture
// is reused and changes when it is drawn again, so comparing keys between renderings shows which
// changes invalidate it.
TEST_F(DialsTest, TheDialsDrawWhatStaysOnceAndAgainForANewColourSetScaleOrSize) {
    DialScene scene(false);
    auto* speed = new GaugeSpeedPainter(100, std::nullopt, std::nullopt, std::nullopt, &scene.root);
    auto* latency = new GaugeLatenciaWidget(&scene.root);
    latency->move(speed->width(), 0);
    const QSize size(speed->width() + latency->width(), speed->height() + 40);
    const auto keys = [&] { return std::pair(speed->scaleLayerKey(), latency->arcLayerKey()); };
    test::renderWidget(&scene.root, size);
    const auto first = keys();
    // A key of 0 would mean that no picture had been stored by the first rendering.
    EXPECT_NE(first.first, 0);
    EXPECT_NE(first.second, 0);

    // The value and the dot move over the same picture, still drawn where they are now.
    speed->setValue(1000);
    const QImage moved = test::renderWidget(&scene.root, size);
    EXPECT_EQ(keys(), first);
    const GaugeGeometry g = gaugeGeometry(speed->boxRect());
    // Position 0.6 is bare track at 100 (about 0.34) and filled at 1000 (about 0.83), so the arc
    // colour there proves that the moving part was painted anew over the old layer.
    const double angle = g.startAngle + 0.6 * g.sweepAngle;
    EXPECT_TRUE(test::colourNearAt(moved,
                                   g.centre + g.radius * QPointF(std::cos(angle), std::sin(angle)),
                                   QColor::fromRgba(lightColors().primaryYellow())));

    // Another colour set, another pixel ratio, another size, another arc colour: drawn again.
    TavriColors::install(&scene.root, darkColors());
    const QImage dark = test::renderWidget(&scene.root, size);
    const auto afterTheme = keys();
    EXPECT_NE(afterTheme.first, first.first);
    EXPECT_NE(afterTheme.second, first.second);
    // Label text is probed as well, since a new key alone does not prove that the new colours were
    // used.
    EXPECT_GT(
        test::inkOf(dark, QColor::fromRgba(darkColors().commonText()), g.labelBoxes[0], 60).pixels,
        4);
    test::renderWidget(&scene.root, size);
    // An unchanged second rendering must reuse the pictures, or the new keys above might merely
    // mean that nothing is ever kept.
    EXPECT_EQ(keys(), afterTheme);

    // Same size in logical pixels but twice the pixel ratio; a picture reused from ratio 1 would
    // look blurred.
    test::renderWidget(&scene.root, size, 2.0);
    const auto afterScale = keys();
    EXPECT_NE(afterScale.first, afterTheme.first);
    EXPECT_NE(afterScale.second, afterTheme.second);

    speed->setFixedSize(speed->size() + QSize(10, 10));
    latency->setFixedSize(latency->size() + QSize(10, 10));
    test::renderWidget(&scene.root, size, 2.0);
    const auto afterSize = keys();
    EXPECT_NE(afterSize.first, afterScale.first);
    EXPECT_NE(afterSize.second, afterScale.second);

    speed->setArcColor(QColor(Qt::cyan));
    test::renderWidget(&scene.root, size, 2.0);
    EXPECT_NE(speed->scaleLayerKey(), afterSize.first) << "the hub's dot takes the arc colour";
}

// Samples the painter directly on a white canvas, without a widget, so the position is given and
// not animated.
TEST_F(DialsTest, TheLatencyDotTravelsTheArcUnderTwentyDashesAndTwoMarkers) {
    const QColor yellow(0xFF, 0xB8, 0x00);
    const QSizeF size(246, 246);
    const auto render = [&](QSizeF canvas, double v) {
        QImage image(canvas.toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        GaugeLatenciaPainter::paint(painter, canvas, v, yellow);
        return image;
    };
    // At both ends the dot lies under a marker; half-way, between two dashes, it shows
    // with its faint ring around it (probed towards the centre, off the dashes).
    for (double v : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(v);
        const QImage image = render(size, v);
        const QPointF dot = GaugeLatenciaPainter::dotCentre(size, v);
        // A step of one pixel towards the centre: the dot travels 5 px inside the 123 px radius,
        // so dividing by 118 gives unit length.
        const QPointF inward = (QPointF(123, 123) - dot) / 118;
        if (v == 0.5) {
            EXPECT_TRUE(test::colourNearAt(image, dot + 4.5 * inward, yellow));
            const QColor ring = test::colourAt(image, dot + 9 * inward);
            // Yellow has no blue and white has 255, so a blue between 0xC0 and 0xF0 means a faint
            // tint: neither bare canvas nor solid dot.
            EXPECT_LT(ring.blue(), 0xF0);
            EXPECT_GT(ring.blue(), 0xC0);
            // With the dot moved to the start the same point is white, so the yellow found above
            // was the dot and not a dash.
            EXPECT_TRUE(test::colourNearAt(render(size, 0.0), dot + 4.5 * inward, Qt::white));
        } else {
            const QPointF marker = v == 0.0 ? GaugeLatenciaPainter::startMarkerCentre(size)
                                            : GaugeLatenciaPainter::endMarkerCentre(size);
            EXPECT_LT(QLineF(dot, marker).length(), 1e-9);
        }
    }

    // On a large canvas the markers cover little of the arc: count the dashes along it.
    const QSizeF large(1000, 1000);
    const QImage dashes = render(large, 0);
    const QPointF centre(500, 500);
    // Again 5 px inside the half-width, 500 − 5.
    const double radius = 495;
    int runs = 0;
    bool inDash = false;
    // Skips 0.06 rad, about 30 px, at each end to get past the markers. A step of 0.0005 rad is
    // about a quarter of a pixel, too fine to jump over a dash or a gap.
    for (double t = 0.06; t < kGaugeSweepAngle - 0.06; t += 0.0005) {
        const double angle = kGaugeStartAngle + t;
        const bool yellowHere = test::colourNearAt(
            dashes, centre + radius * QPointF(std::cos(angle), std::sin(angle)), yellow, 30);
        // Counts just the change from gap to dash, so a dash met by many steps in a row adds one.
        if (yellowHere && !inDash)
            ++runs;
        inDash = yellowHere;
    }
    EXPECT_EQ(runs, GaugeLatenciaPainter::kDashCount);
}

TEST_F(DialsTest, TheLatencyDialFitsItsPaintingAndAnimatesOnlyWhileShown) {
    DialScene scene(false);
    auto* dial = new GaugeLatenciaWidget(&scene.root);
    // The painted bounds are relative to the canvas and are shifted to where the canvas lies in
    // the widget.
    const QRectF bounds = GaugeLatenciaPainter::paintedBounds(QSizeF(246, 246))
                              .translated(dial->canvasRect().topLeft());
    EXPECT_TRUE(QRectF(QPointF(0, 0), dial->size()).contains(bounds));
    // The markers reach about 10 px past each side of the 246-pixel canvas.
    EXPECT_NEAR(dial->canvasRect().left(), 10, 1);
    EXPECT_NEAR(dial->width() - dial->canvasRect().right(), 10, 1);
    test::saveArtefact(test::renderWidget(&scene.root, dial->size()), "latency-light");

    // This test needs motion switched on. The scale is shared by the whole process, so it is set
    // back to 0 at the end; the checks between are EXPECTs, which do not leave the test early.
    Motion::setScale(1);
    scene.root.show();
    EXPECT_TRUE(dial->isAnimating());
    dial->hide();
    EXPECT_FALSE(dial->isAnimating());
    dial->show();
    EXPECT_TRUE(dial->isAnimating());
    // Hiding the root hides the dial with it, and the animation must stop then too, not just on
    // the dial's own hide().
    scene.root.hide();
    EXPECT_FALSE(dial->isAnimating());
    Motion::setScale(0);
}

// An empty text still gives a readable number, and a later value replaces it.
TEST_F(DialsTest, TheReadoutShowsZeroForAnEmptyValueText) {
    DialScene scene(true);
    auto* readout = new Velocimetro(MetricValue{"", "Mbps"}, &scene.root);
    EXPECT_EQ(readout->shownValue(), QStringLiteral("0"));
    readout->setValue(MetricValue{"412", "Mbps"});
    EXPECT_EQ(readout->shownValue(), QStringLiteral("412"));
    const QSize size = readout->sizeHint();
    EXPECT_GE(size.width(), 65);
    // 48 px for the value and 24 px for the unit below it, the two bands searched for ink at the
    // end.
    EXPECT_EQ(size.height(), 72);
    // The root has no layout, so the readout must be given its size by hand before rendering.
    readout->resize(size);
    const QImage image = test::renderWidget(&scene.root, size);
    // White text on the dark set; each band needs more than 20 matching pixels, so a missing value
    // or unit fails separately.
    EXPECT_GT(test::inkOf(image, Qt::white, QRectF(0, 0, size.width(), 48), 40).pixels, 20);
    EXPECT_GT(test::inkOf(image, Qt::white, QRectF(0, 48, size.width(), 24), 40).pixels, 20);
}

}  // namespace
}  // namespace tavri

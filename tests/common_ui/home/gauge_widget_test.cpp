// The dial: following the phase's stream, keeping each sample once, and what it shows under
// and over itself by direction and layout.
#include "common_ui/home/gauge_widget.h"

#include <gtest/gtest.h>

#include "common_ui/home/live_display.h"
#include "common_ui/widgets/spark_line.h"
#include "live_samples.h"
#include "support/gui_support.h"
#include "support/screen_support.h"
#include "tavri_design_system/dials/gauge_speed.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_contrast.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using K = MeasurementStateKind;
using test::bandwidthOf;
using test::packetOfRtt;
using test::stateOf;

struct DialScene : test::ScreenScene {
    DialScene() : ScreenScene(false, QSize(1300, 900)) { show(); }
    GaugeWidget* dial(const MeasurementControllerState& state, bool expert = true,
                      bool mobile = false) {
        auto* gauge = new GaugeWidget(
            GaugeWidgetInputs{state, bandwidth, packets, expert}, [] {}, mobile, &window);
        gauge->show();
        return gauge;
    }
    void to(GaugeWidget* gauge, const MeasurementControllerState& state, bool expert = true) {
        gauge->setInputs(GaugeWidgetInputs{state, bandwidth, packets, expert});
    }
    ReplayStream<InstantBandwidthMeasure> bandwidth;
    ReplayStream<TestPacket> packets;
};

TEST(GaugeWidget, FollowsThePhasesStreamAndKeepsEachSampleOnce) {
    DialScene scene;
    GaugeWidget* gauge = scene.dial(stateOf(K::measurementControllerPerformingSetup));
    scene.packets.add(packetOfRtt(20));  // not followed yet: the dial shows bandwidth
    EXPECT_TRUE(gauge->series().empty());

    scene.to(gauge, stateOf(K::measurementControllerPacketTrainInProgress, Direction::packetTrain));
    EXPECT_TRUE(gauge->showsLatencyDial());
    ASSERT_EQ(gauge->series().size(), 1u);  // the stream's latest, on following it
    scene.packets.add(packetOfRtt(30));
    scene.to(gauge, stateOf(K::measurementControllerPacketTrainCompleted, Direction::packetTrain));
    ASSERT_EQ(gauge->series().size(), 2u);  // a state change adds no point
    EXPECT_DOUBLE_EQ(gauge->series()[1].value, 30);
    EXPECT_EQ(gauge->sparkLines().size(), 1);
    // The trains have ended: no sweeping dot while the next phase is awaited.
    EXPECT_FALSE(gauge->showsLatencyDial());
    EXPECT_DOUBLE_EQ(gauge->dialValue(), 0);

    scene.bandwidth.add(bandwidthOf(94'500'000, Direction::download));
    scene.to(gauge, stateOf(K::measurementControllerBandwidthInProgress, Direction::download));
    EXPECT_FALSE(gauge->showsLatencyDial());
    EXPECT_DOUBLE_EQ(gauge->dialValue(), 94.5);
    scene.bandwidth.add(bandwidthOf(10'000'000, Direction::upload));
    scene.to(gauge, stateOf(K::measurementControllerBandwidthInProgress, Direction::upload));
    EXPECT_DOUBLE_EQ(gauge->dialValue(), 10);
    ASSERT_EQ(gauge->series().size(), 4u);
    EXPECT_EQ(gauge->series()[2].direction, Direction::download);
    EXPECT_EQ(gauge->series()[3].direction, Direction::upload);
    EXPECT_EQ(gauge->sparkLines().size(), 2);

    // A state without direction, with a sample at hand, starts the series again.
    scene.to(gauge, stateOf(K::measurementControllerFinishingMeasurement));
    EXPECT_TRUE(gauge->series().empty());
    EXPECT_DOUBLE_EQ(gauge->dialValue(), 0);
    EXPECT_TRUE(gauge->sparkLines().isEmpty());
}

TEST(GaugeWidget, TheDialAndBottomTextFollowTheDirectionAndTheLayout) {
    DialScene scene;
    GaugeWidget* wide = scene.dial(stateOf(K::measurementInitial), false);
    EXPECT_TRUE(wide->startButton()->isVisible());
    EXPECT_EQ(wide->startButton()->objectName(), "ButtonStartMeasurement");
    EXPECT_FALSE(wide->caption()->isVisible());
    GaugeWidget* narrow = scene.dial(stateOf(K::measurementInitial), false, true);
    EXPECT_EQ(narrow->startButton(), nullptr);
    EXPECT_EQ(narrow->caption()->text(), "Velocímetro");

    scene.to(wide, stateOf(K::measurementControllerBandwidthInProgress, Direction::udp), false);
    EXPECT_DOUBLE_EQ(wide->dialValue(), GaugeWidget::kUdpValue);
    const QImage dial = test::renderWidget(wide->speedDial());
    EXPECT_GT(test::inkOf(dial, QColor(GaugeWidget::kUdpArcColor)).pixels, 100);
    EXPECT_EQ(wide->caption()->text(), "UDP (~60 segundos)");

    // In expert mode the narrow dial leaves its caption to the header row.
    scene.to(narrow, stateOf(K::measurementControllerBandwidthInProgress, Direction::download),
             true);
    EXPECT_FALSE(narrow->caption()->isVisible());
    EXPECT_EQ(narrow->sparkLines().size(), 2);
    MeasurementControllerState error = stateOf(K::measurementError, Direction::initial);
    scene.to(wide, error, true);
    EXPECT_EQ(wide->caption()->text(), "Velocímetro");
    EXPECT_TRUE(wide->sparkLines().isEmpty());
}

// The expert lines lie in a band of their own under the bottom text, kept while expert mode is
// on so that nothing below moves as they come, centred under the dial, each line under its
// legend, and are stacked over the dial's other layers, in both layouts and both phases.
TEST(GaugeWidget, TheSparklinesTakeTheirOwnSpaceOverTheOtherLayers) {
    DialScene scene;
    for (const bool mobile : {false, true}) {
        for (const Direction direction : {Direction::packetTrain, Direction::download}) {
            SCOPED_TRACE(std::string(mobile ? "mobile " : "wide ") +
                         (direction == Direction::download ? "download" : "latency"));
            const K kind = direction == Direction::download
                               ? K::measurementControllerBandwidthInProgress
                               : K::measurementControllerPacketTrainInProgress;
            GaugeWidget* gauge = scene.dial(stateOf(K::measurementInitial), true, mobile);
            const int idle = gauge->sizeHint().height();
            GaugeWidget* plain = scene.dial(stateOf(K::measurementInitial), false, mobile);
            EXPECT_GT(idle, plain->sizeHint().height()) << "no band kept in expert mode";
            delete plain;
            scene.packets.add(packetOfRtt(20));
            scene.bandwidth.add(bandwidthOf(50'000'000, Direction::download));
            scene.to(gauge, stateOf(kind, direction));
            gauge->resize(gauge->sizeHint());
            ASSERT_FALSE(gauge->sparkLines().isEmpty());
            EXPECT_EQ(gauge->sizeHint().height(), idle);
            const QRect dial = gauge->speedDial()->isVisible() ? gauge->speedDial()->geometry()
                                                               : QRect(0, 0, gauge->width(), 0);
            const QRectF face = gauge->speedDial()->boxRect().translated(gauge->speedDial()->pos());
            const QList<QObject*> order = gauge->children();
            for (SparkLine* line : gauge->sparkLines()) {
                const QRect lineBox = line->geometry();
                EXPECT_TRUE(gauge->rect().contains(lineBox));
                if (gauge->caption()->isVisible()) {
                    EXPECT_FALSE(lineBox.intersects(gauge->caption()->geometry()));
                }
                EXPECT_GE(lineBox.top(), dial.bottom() - 30) << "crosses the dial's labels";
                EXPECT_NEAR(lineBox.center().x(), face.center().x(), 1) << "off the dial's centre";
                EXPECT_LT(lineBox.bottom(), gauge->height() - 8) << "no gap below the lines";
                // The legend ends above the chart.
                ASSERT_NE(line->heading(), nullptr);
                EXPECT_LE(line->heading()->geometry().bottom(), line->chartRect().top());
                // The legend reads on the card, the light set's yellow "Upload" too.
                for (auto* label : line->heading()->findChildren<TavriText*>()) {
                    EXPECT_GE(contrastRatio(label->textColor().rgba(), colors(gauge).cardSurface()),
                              kMinGraphicContrast)
                        << label->text().toStdString();
                }
                // Over the caption in the stacking order (later children are drawn on top).
                EXPECT_GT(order.indexOf(line), order.indexOf(gauge->caption()));
            }
            delete gauge;
        }
    }
}

}  // namespace
}  // namespace tavri

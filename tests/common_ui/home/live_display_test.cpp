// The live display: the readout pacing the train's packets, the caption with its dots, and the
// result cells.
#include "common_ui/home/live_display.h"
#include "common_ui/home/speed_indicator_widget.h"

#include <gtest/gtest.h>

#include <memory>

#include "live_samples.h"
#include "support/fake_connectivity.h"
#include "support/screen_support.h"
#include "tavri_expert_mode/network_connection_type_service.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using K = MeasurementStateKind;
using test::bandwidthOf;
using test::packetOfRtt;
using test::stateOf;

TEST(GaugeText, CaptionsByStateAndDotsEveryHalfSecondWhileDone) {
    struct Case {
        MeasurementControllerState state;
        const char* caption;
    };
    const std::vector<Case> cases{
        {stateOf(K::measurementInitial), "Velocímetro"},
        {stateOf(K::measurementTimeoutStatePerformingSetup), "Preparando o seu teste..."},
        {stateOf(K::measurementControllerPacketTrainInProgress, Direction::packetTrain),
         "Latência"},
        {stateOf(K::measurementControllerBandwidthInProgress, Direction::download), "Download"},
        {stateOf(K::measurementControllerBandwidthInProgress, Direction::upload), "Upload"},
        {stateOf(K::measurementControllerBandwidthInProgress, Direction::udp),
         "UDP (~60 segundos)"},
        {stateOf(K::measurementError, Direction::initial), "Velocímetro"},
        {stateOf(K::measurementControllerFinishingMeasurement), "Preparando relatório "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GaugeText::captionOf(c.state, 0), QString::fromUtf8(c.caption)) << c.caption;

    test::ScreenScene scene;
    scene.show();
    auto* caption =
        new GaugeText(stateOf(K::measurementControllerFinishingMeasurement), &scene.window);
    QStringList seen{caption->text()};
    for (int tick = 0; tick < 4; ++tick) {
        scene.scheduler.advance(GaugeText::kDotInterval);
        seen << caption->text();
    }
    EXPECT_EQ(seen, (QStringList{"Preparando relatório ", "Preparando relatório .",
                                 "Preparando relatório ..", "Preparando relatório ...",
                                 "Preparando relatório "}));
    caption->setState(stateOf(K::measurementControllerCompleted));  // still done: dots go on
    scene.scheduler.advance(GaugeText::kDotInterval);
    EXPECT_EQ(caption->dotCount(), 1);
    caption->setState(stateOf(K::measurementInitial));
    EXPECT_EQ(scene.scheduler.activeTimers(), 0);
}

TEST(SpeedIndicatorWidget, PacesTheTrainsPacketsAndShowsBandwidthAsItComes) {
    test::ScreenScene scene;
    scene.show();
    ReplayStream<InstantBandwidthMeasure> bandwidth;
    ReplayStream<TestPacket> packets;
    auto* readout = new SpeedIndicatorWidget(bandwidth, packets, std::nullopt, &scene.window);
    EXPECT_EQ(readout->shownValue(), (MetricValue{"00", "Mbps"}));

    readout->setInputs(bandwidth, packets, Direction::packetTrain);
    EXPECT_EQ(readout->shownValue(), (MetricValue{"-", "ms"}));
    for (double rtt : {10.4, 20.6, 30.0, 40.0, 50.0})
        packets.add(packetOfRtt(rtt));
    std::vector<std::string> shown{readout->shownValue().value};
    for (int step = 0; step < 5; ++step) {
        scene.scheduler.advance(250ms);
        shown.push_back(readout->shownValue().value);
        scene.scheduler.advance(250ms);
        shown.push_back(readout->shownValue().value);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"10", "10", "21", "21", "30", "30", "40", "40", "50",
                                               "50", "50"}));

    // A new direction drops what the queue still holds.
    for (double rtt : {60.0, 70.0})
        packets.add(packetOfRtt(rtt));
    bandwidth.add(bandwidthOf(94'500'000, Direction::download));
    readout->setInputs(bandwidth, packets, Direction::download);
    EXPECT_EQ(readout->shownValue(), (MetricValue{"95", "Mbps"}));
    scene.scheduler.advance(2s);
    EXPECT_EQ(readout->shownValue(), (MetricValue{"95", "Mbps"}));
}

TEST(MetricsList, CellsReadEmptyWithoutARunAndFillFromItsContext) {
    test::ScreenScene scene;
    scene.show();
    auto* cells = new MetricsList(ColorToken::pageBackground, false, &scene.window);
    EXPECT_EQ(cells->values(), (QStringList{"- Mbps", "- Mbps", "-", "-", "-"}));
    auto provider = std::make_shared<test::FakeConnectivityProvider>();
    NetworkConnectionTypeService types(provider);
    cells->setContext(std::make_shared<MeasurementContext>(false, &types));
    // A run whose phases produced nothing yet.
    EXPECT_EQ(cells->values(), (QStringList{"— ", "— ", "- ms", "- ms", "- %"}));
}

}  // namespace
}  // namespace tavri

// The live display: the readout pacing the train's packets, the caption with its dots, and the
// result cells.
#include "common_ui/home/live_display.h"
#include "common_ui/home/speed_indicator_widget.h"

#include <gtest/gtest.h>

#include <memory>

#include "live_samples.h"
#include "support/fake_connectivity.h"
#include "support/gui_support.h"
#include "support/screen_support.h"
#include "tavri_expert_mode/network_connection_type_service.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;
using K = MeasurementStateKind;
using test::bandwidthOf;
using test::packetOfRtt;
using test::stateOf;

// The captions are checked first through captionOf, from a state and a dot count alone, and then
// on a live widget whose clock is moved by hand.
TEST(GaugeText, CaptionsByStateAndDotsEveryHalfSecondWhileDone) {
    struct Case {
        MeasurementControllerState state;
        const char* caption;
    };
    // The texts are compared to the last character, so the single "…" after "Conectando ao
    // servidor" and the space that ends "Preparando relatório " both count. An error reads like
    // the idle screen.
    const std::vector<Case> cases{
        {stateOf(K::measurementInitial), "Velocímetro"},
        {stateOf(K::measurementTimeoutStatePerformingSetup), "Preparando o seu teste..."},
        {stateOf(K::measurementControllerPacketTrainInProgress, Direction::packetTrain),
         "Latência"},
        {stateOf(K::measurementControllerPacketTrainCompleted, Direction::packetTrain),
         "Conectando ao servidor…"},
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
    // The widget gets exactly the size hint it has without dots, so the comparison in the loop
    // fails as soon as a dot makes the hint grow or shrink.
    caption->resize(caption->sizeHint());
    const QImage first = test::renderWidget(caption);
    QStringList seen{caption->text()};
    // Four ticks are one whole cycle: one, two and three dots, then none again on the fourth.
    for (int tick = 0; tick < 4; ++tick) {
        scene.scheduler.advance(GaugeText::kDotInterval);
        seen << caption->text();
        // The dots come and go after the words, which stay where they are.
        EXPECT_EQ(caption->sizeHint(), caption->size());
        // The size alone would not catch a centred text, whose words move left as dots are added,
        // so the left edge of the ink is compared with the first picture too.
        EXPECT_EQ(test::inkOf(test::renderWidget(caption), caption->textColor()).bounds.left(),
                  test::inkOf(first, caption->textColor()).bounds.left());
    }
    EXPECT_EQ(seen, (QStringList{"Preparando relatório ", "Preparando relatório .",
                                 "Preparando relatório ..", "Preparando relatório ...",
                                 "Preparando relatório "}));
    // The cycle stands at zero dots here, so one more tick has to give exactly one.
    caption->setState(stateOf(K::measurementControllerCompleted));  // still done: dots go on
    scene.scheduler.advance(GaugeText::kDotInterval);
    EXPECT_EQ(caption->dotCount(), 1);
    // Leaving the finished states has to stop the dot timer itself; hiding the dots is not enough.
    caption->setState(stateOf(K::measurementInitial));
    EXPECT_EQ(scene.scheduler.activeTimers(), 0);
}

TEST(SpeedIndicatorWidget, PacesTheTrainsPacketsAndShowsBandwidthAsItComes) {
    test::ScreenScene scene;
    scene.show();
    ReplayStream<InstantBandwidthMeasure> bandwidth;
    ReplayStream<TestPacket> packets;
    auto* readout =
        new SpeedIndicatorWidget(bandwidth, packets, stateOf(K::measurementInitial), &scene.window);
    // The idle readout shows "00" and not an empty mark; the "-" with the unit ms comes only with
    // the train, before its first packet.
    EXPECT_EQ(readout->shownValue(), (MetricValue{"00", "Mbps"}));

    readout->setInputs(
        bandwidth, packets,
        stateOf(K::measurementControllerPacketTrainInProgress, Direction::packetTrain));
    EXPECT_EQ(readout->shownValue(), (MetricValue{"-", "ms"}));
    // All five packets arrive in the same instant. The first is shown at once and the others wait
    // their turn.
    for (double rtt : {10.4, 20.6, 30.0, 40.0, 50.0})
        packets.add(packetOfRtt(rtt));
    std::vector<std::string> shown{readout->shownValue().value};
    // Two samples for each packet show an interval of 500 ms: 20.6 appears as "21" at 500 ms and
    // 50 at 2000 ms. At 2500 ms the queue is empty and the last value stays.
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
    // The sample is in the stream before the direction changes, so the readout has to pick it up
    // on switching and not wait for the next one. 94.5 Mbps rounds up to 95.
    bandwidth.add(bandwidthOf(94'500'000, Direction::download));
    readout->setInputs(bandwidth, packets,
                       stateOf(K::measurementControllerBandwidthInProgress, Direction::download));
    EXPECT_EQ(readout->shownValue(), (MetricValue{"95", "Mbps"}));
    // Two seconds are four packet intervals, enough for 60 and 70 to appear if they were still
    // queued.
    scene.scheduler.advance(2s);
    EXPECT_EQ(readout->shownValue(), (MetricValue{"95", "Mbps"}));
}

// The trains' end: what is still queued is not played on, the last packet shows at once. The
// run's end: the last figure stays while the report is prepared, until the next run.
TEST(SpeedIndicatorWidget, CatchesUpWhenTheTrainsEndAndKeepsTheLastFigureAfterTheRun) {
    test::ScreenScene scene;
    scene.show();
    ReplayStream<InstantBandwidthMeasure> bandwidth;
    ReplayStream<TestPacket> packets;
    auto* readout = new SpeedIndicatorWidget(
        bandwidth, packets,
        stateOf(K::measurementControllerPacketTrainInProgress, Direction::packetTrain),
        &scene.window);
    // No time passes after this, so 20, 30 and 40 are still waiting when the train ends.
    for (double rtt : {10.0, 20.0, 30.0, 40.0})
        packets.add(packetOfRtt(rtt));
    EXPECT_EQ(readout->shownValue().value, "10");
    readout->setInputs(
        bandwidth, packets,
        stateOf(K::measurementControllerPacketTrainCompleted, Direction::packetTrain));
    EXPECT_EQ(readout->shownValue(), (MetricValue{"40", "ms"}));
    // With nothing left to pace, the timer has to be gone too.
    EXPECT_EQ(scene.scheduler.activeTimers(), 0);
    packets.add(packetOfRtt(45));  // a late one is not held back either
    EXPECT_EQ(readout->shownValue().value, "45");

    bandwidth.add(bandwidthOf(94'500'000, Direction::upload));
    readout->setInputs(bandwidth, packets,
                       stateOf(K::measurementControllerBandwidthInProgress, Direction::upload));
    EXPECT_EQ(readout->shownValue(), (MetricValue{"95", "Mbps"}));
    for (const K done :
         {K::measurementControllerFinishingMeasurement, K::measurementControllerCompleted}) {
        readout->setInputs(bandwidth, packets, stateOf(done));
        EXPECT_EQ(readout->shownValue(), (MetricValue{"95", "Mbps"})) << stateKindName(done);
    }
    // The readout still holds this stream, but after the run a new sample must not replace the
    // final figure.
    bandwidth.add(bandwidthOf(1'000'000, Direction::upload));
    EXPECT_EQ(readout->shownValue(), (MetricValue{"95", "Mbps"}));
    // The next run brings empty streams and the initial state, and the old figure gives way to
    // "00".
    readout->setInputs(ReplayStream<InstantBandwidthMeasure>(), ReplayStream<TestPacket>(),
                       stateOf(K::measurementInitial));
    EXPECT_EQ(readout->shownValue(), (MetricValue{"00", "Mbps"}));
}

TEST(MetricsList, CellsReadEmptyWithoutARunAndFillFromItsContext) {
    test::ScreenScene scene;
    scene.show();
    auto* cells = new MetricsList(ColorToken::pageBackground, false, &scene.window);
    EXPECT_EQ(cells->values(), (QStringList{"- Mbps", "- Mbps", "-", "-", "-"}));
    auto provider = std::make_shared<test::FakeConnectivityProvider>();
    NetworkConnectionTypeService types(provider);
    // The context alone changes the placeholders: the two bandwidth cells lose their unit, while
    // the other three gain ms, ms and %.
    cells->setContext(std::make_shared<MeasurementContext>(false, &types));
    // A run whose phases produced nothing yet.
    EXPECT_EQ(cells->values(), (QStringList{"— ", "— ", "- ms", "- ms", "- %"}));
}

}  // namespace
}  // namespace tavri

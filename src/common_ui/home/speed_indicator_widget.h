// common_ui/home/speed_indicator_widget: the large readout of the latest sample beside the dial. In
// the latency phase it paces the train's packets to one every 500 ms, in their order, none
// dropped, so the figures stay readable; once the trains have ended it shows their last packet at
// once, so that a phase that ended does not play on into the next. While the report is prepared
// it keeps the last value it showed.
#pragma once

#include <deque>
#include <optional>
#include <variant>

#include <QWidget>

#include "common_ui/services/ui_scheduler.h"
#include "tavri_common/measurement_records.h"
#include "tavri_core/measurement_controller_state.h"

// After the Qt headers: moc fails to parse <coroutine> when it comes first.
#include "tavri_common/async/replay_stream.h"

namespace tavri {

class Velocimetro;

class SpeedIndicatorWidget final : public QWidget {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kPacketPace{500};

    SpeedIndicatorWidget(ReplayStream<InstantBandwidthMeasure> bandwidth,
                         ReplayStream<TestPacket> packetTrain,
                         const MeasurementControllerState& state, QWidget* parent = nullptr);

    // Views of the streams of the current run and the controller's state, whose direction says
    // which stream is followed. The subscription (and the paced queue) is kept while the
    // followed stream stays the same.
    void setInputs(ReplayStream<InstantBandwidthMeasure> bandwidth,
                   ReplayStream<TestPacket> packetTrain, const MeasurementControllerState& state);

    const MetricValue& shownValue() const;
    // The value for a direction and the followed stream's latest sample.
    static MetricValue valueOf(
        std::optional<Direction> direction,
        const std::variant<std::monostate, TestPacket, InstantBandwidthMeasure>& sample);

  private:
    bool followsPackets() const { return direction_ == Direction::packetTrain; }
    void follow();
    void stopFollowing();
    void onPacket(const TestPacket& packet);
    void releasePacket();
    void catchUp();
    void refresh();

    ReplayStream<InstantBandwidthMeasure> bandwidth_;
    ReplayStream<TestPacket> packetTrain_;
    std::optional<Direction> direction_;
    // The trains have ended: their packets are no longer paced.
    bool trainsEnded_ = false;
    // The run ended: the figure shown stays until the next state that is not a run's end.
    bool holding_ = false;
    bool following_ = false;
    bool followingPackets_ = false;
    Subscription subscription_;
    std::variant<std::monostate, TestPacket, InstantBandwidthMeasure> sample_;
    // The paced packets not shown yet, and when the last one was.
    std::deque<TestPacket> queue_;
    std::optional<int64_t> lastRelease_;
    UiTimerPtr paceTimer_;
    Velocimetro* readout_;
};

}  // namespace tavri

/*
 * Shows one figure from whichever of two streams the run's direction selects: round-trip times in
 * the packet train phase, bandwidth otherwise. Each controller state comes in through setInputs,
 * which decides whether to hold the last figure, keep the current subscription or start a new one.
 * Bandwidth samples go straight to the readout, while packets pass through a queue released by a
 * chain of single-shot timers. Both paths store the latest sample and end in refresh, which
 * formats it for the current direction.
 */
#include "common_ui/home/speed_indicator_widget.h"

#include <QVBoxLayout>

#include "tavri_common/statistics.h"
#include "tavri_design_system/dials/velocimetro.h"

namespace tavri {

SpeedIndicatorWidget::SpeedIndicatorWidget(ReplayStream<InstantBandwidthMeasure> bandwidth,
                                           ReplayStream<TestPacket> packetTrain,
                                           const MeasurementControllerState& state, QWidget* parent)
    : QWidget(parent), readout_(new Velocimetro({}, this)) {
    setObjectName(QStringLiteral("SpeedIndicatorWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(readout_);
    setInputs(std::move(bandwidth), std::move(packetTrain), state);
}

void SpeedIndicatorWidget::setInputs(ReplayStream<InstantBandwidthMeasure> bandwidth,
                                     ReplayStream<TestPacket> packetTrain,
                                     const MeasurementControllerState& state) {
    // The run is over and its report is being prepared: the figure it ended on stays, where a
    // state without a direction would read "00". The next state follows the streams afresh.
    if (state.isCompleted() && (following_ || holding_)) {
        // Stopping drops the packets still queued but leaves the sample and the readout alone.
        // With holding_ set, further completed states also end here.
        stopFollowing();
        holding_ = true;
        return;
    }
    holding_ = false;
    const std::optional<Direction> direction = state.direction;
    const bool packets = direction == Direction::packetTrain;
    // Compared before the moves below, which replace the members with the new streams.
    const bool sameStream =
        packets ? packetTrain.isSameStream(packetTrain_) : bandwidth.isSameStream(bandwidth_);
    const bool keep = following_ && packets == followingPackets_ && sameStream;
    bandwidth_ = std::move(bandwidth);
    packetTrain_ = std::move(packetTrain);
    direction_ = direction;
    // Direction and this flag must be set before following starts, since follow() picks the stream
    // by the one and onPacket() reads the other.
    trainsEnded_ = state.kind() == MeasurementStateKind::measurementControllerPacketTrainCompleted;
    if (!keep)
        follow();
    else if (trainsEnded_)
        catchUp();
    // A kept subscription may bring no new sample now, yet the direction may have changed, and the
    // text depends on both.
    refresh();
}

void SpeedIndicatorWidget::stopFollowing() {
    subscription_.cancel();
    if (paceTimer_)
        paceTimer_->cancel();
    paceTimer_.reset();
    queue_.clear();
    lastRelease_.reset();
    following_ = false;
}

void SpeedIndicatorWidget::follow() {
    stopFollowing();
    // A sample of the former stream must not show under the new direction, so the readout falls
    // back to its placeholder until the first one arrives.
    sample_ = std::monostate{};
    following_ = true;
    followingPackets_ = followsPackets();
    if (followingPackets_) {
        subscription_ = packetTrain_.listen([this](const TestPacket& packet) { onPacket(packet); });
    } else {
        subscription_ = bandwidth_.listen([this](const InstantBandwidthMeasure& sample) {
            sample_ = sample;
            refresh();
        });
    }
}

void SpeedIndicatorWidget::onPacket(const TestPacket& packet) {
    queue_.push_back(packet);
    if (trainsEnded_)
        return catchUp();
    // The pending timer will release the head of the queue and then chain on, so this packet just
    // waits its turn.
    if (paceTimer_ && paceTimer_->isActive())
        return;
    UiScheduler& scheduler = UiScheduler::of(this);
    const int64_t now = scheduler.now();
    if (!lastRelease_ || now - *lastRelease_ >= kPacketPace.count()) {
        releasePacket();
        return;
    }
    // Waits only for the rest of the pace. With the last release at 1000 ms and a packet at 1200,
    // the timer runs 1000 + 500 - 1200 = 300 ms; a packet at 1500 or later is shown at once.
    paceTimer_ = scheduler.singleShot(
        this, std::chrono::milliseconds(*lastRelease_ + kPacketPace.count() - now),
        [this] { releasePacket(); });
}

void SpeedIndicatorWidget::releasePacket() {
    if (queue_.empty())
        return;
    UiScheduler& scheduler = UiScheduler::of(this);
    sample_ = queue_.front();
    queue_.pop_front();
    lastRelease_ = scheduler.now();
    refresh();
    // The chain stops when the queue runs dry; lastRelease_ then lets onPacket() keep the distance
    // for the next arrival.
    if (!queue_.empty())
        paceTimer_ = scheduler.singleShot(this, kPacketPace, [this] { releasePacket(); });
}

// Jumps to the newest queued packet and discards the ones before it. With an empty queue the
// figure shown stays.
void SpeedIndicatorWidget::catchUp() {
    if (paceTimer_)
        paceTimer_->cancel();
    paceTimer_.reset();
    if (queue_.empty())
        return;
    sample_ = queue_.back();
    queue_.clear();
    refresh();
}

void SpeedIndicatorWidget::refresh() {
    readout_->setValue(valueOf(direction_, sample_));
}

const MetricValue& SpeedIndicatorWidget::shownValue() const {
    return readout_->value();
}

MetricValue SpeedIndicatorWidget::valueOf(
    std::optional<Direction> direction,
    const std::variant<std::monostate, TestPacket, InstantBandwidthMeasure>& sample) {
    const bool hasSample = !std::holds_alternative<std::monostate>(sample);
    // The unit follows the type of the sample, not the direction: a packet gives whole
    // milliseconds, a bandwidth sample its own format. Without a sample, the packet train gives
    // "-" ms and other cases "00" Mbps, as does a sample with no direction or the initial one.
    if (hasSample && direction && *direction != Direction::initial) {
        if (const auto* packet = std::get_if<TestPacket>(&sample))
            return formatWholeNumber(calculateRtt(*packet), "ms");
        return formatBandwidth(std::get<InstantBandwidthMeasure>(sample).bandwidthBitsps);
    }
    if (!hasSample && direction == Direction::packetTrain)
        return MetricValue{"-", "ms"};
    return MetricValue{"00", "Mbps"};
}

}  // namespace tavri

// common_ui/home/gauge_widget: the dial of the home screen. It follows the live stream of the phase
// (the train's packets, else the bandwidth samples), keeps the run's samples for the expert
// sparklines, and shows under the dial the start button or the phase caption. A new sample
// moves the needle and the lines in place.
#pragma once

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include <QWidget>

#include "common_ui/widgets/time_series_measurement.h"
#include "tavri_core/measurement_controller_state.h"
#include "tavri_design_system/tokens/color_tokens.h"

// After the Qt headers: moc fails to parse <coroutine> when it comes first.
#include "tavri_common/async/replay_stream.h"

namespace tavri {

class ButtonStartMeasurement;
class GaugeLatenciaWidget;
class GaugeSpeedPainter;
class GaugeText;
class SparkLine;

using LiveSample = std::variant<std::monostate, TestPacket, InstantBandwidthMeasure>;

struct GaugeWidgetInputs {
    MeasurementControllerState state;
    ReplayStream<InstantBandwidthMeasure> bandwidth;
    ReplayStream<TestPacket> packetTrain;
    bool expert = false;
};

class GaugeWidget final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kBoxHeight = 266;
    static constexpr int kMarginLeft = 30;
    static constexpr int kMarginRight = 37;
    static constexpr int kBottomTextMargin = 24;
    static constexpr int kSparkLineWidth = 231;
    static constexpr QRgb kUdpArcColor = 0xFFE91E63;
    static constexpr double kUdpValue = 2000;

    // `onStart`: the start button's action, given by the wide layout only; `mobile`: the
    // narrow layout's rules.
    GaugeWidget(GaugeWidgetInputs inputs, std::function<void()> onStart, bool mobile,
                QWidget* parent = nullptr);
    ~GaugeWidget() override;

    void setInputs(GaugeWidgetInputs inputs);

    // The samples of the run so far.
    const TimeSeries& series() const { return series_; }
    // The needle's value (Mbps) on the bandwidth dial.
    double dialValue() const;
    bool showsLatencyDial() const;
    GaugeSpeedPainter* speedDial() const { return speed_; }
    GaugeText* caption() const { return caption_; }
    ButtonStartMeasurement* startButton() const { return startButton_; }
    // The sparklines drawn now.
    QList<SparkLine*> sparkLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void follow();
    void onSample(LiveSample sample);
    void applyState();
    void refreshDial();
    void refreshLayers();
    void updateSparkLines();
    void addSparkLine(Direction direction, ColorToken colour);
    void placeLayers();
    bool followsPackets() const;
    // The height the sparklines take below the bottom text (0 without them).
    int sparkLineBand() const;

    GaugeWidgetInputs inputs_;
    std::function<void()> onStart_;
    bool mobile_;
    TimeSeries series_;
    LiveSample sample_;
    bool following_ = false;
    bool followingPackets_ = false;
    bool replayIsKnown_ = false;
    Subscription subscription_;
    // The streams followed before and the last value each gave.
    std::optional<ReplayStream<InstantBandwidthMeasure>> followedBandwidth_;
    std::optional<ReplayStream<TestPacket>> followedPackets_;
    std::optional<InstantBandwidthMeasure> lastBandwidth_;
    std::optional<TestPacket> lastPacket_;
    GaugeSpeedPainter* speed_;
    GaugeLatenciaWidget* latency_;
    GaugeText* caption_;
    ButtonStartMeasurement* startButton_ = nullptr;
    enum class SparkLineSet { none, latency, bandwidth };
    SparkLineSet sparkLineSet_ = SparkLineSet::none;
    QList<SparkLine*> sparkLines_;
    std::vector<Direction> sparkLineDirections_;
};

}  // namespace tavri

/*
 * Shows the live readings of a measurement on one of two dials, with a start button or caption
 * beneath and, in expert mode, sparklines of the run. New inputs go through setInputs(), which
 * subscribes again only when the stream to follow has changed and then applies the state. Each
 * value from the stream reaches onSample(), which adds it to the shared series and refreshes the
 * needle and lines. There is no layout: placeLayers() positions the children by hand, and the size
 * hints must reserve the same room it uses.
 */
#include "common_ui/home/gauge_widget.h"

#include <cmath>

#include <QHBoxLayout>

#include "common_ui/home/live_display.h"
#include "common_ui/widgets/spark_line.h"
#include "tavri_common/statistics.h"
#include "tavri_design_system/dials/gauge_latencia.h"
#include "tavri_design_system/dials/gauge_speed.h"
#include "tavri_design_system/text/tavri_text.h"

namespace tavri {
namespace {

// Counted into the width that placeLayers() centres, so the dial's box sits 20 to the left of the
// area's middle.
constexpr int kDialMarginRight = 40;
constexpr int kDialMarginBelow = 30;
// Room above the dial's box for its labels.
constexpr int kDialTop = 10;
constexpr int kLegendGap = 4;
// Between the lines and what follows the dial.
constexpr int kSparkLineGapBelow = 16;
// Used by the legend's labels and by sparkLineBand(), which works out the legend's height before a
// legend exists; the two must keep the same style.
const TextStyle& kLegendStyle = TextStyle::regular12;

// An empty direction equals neither value, so a state without direction gives false, as do the
// packet train and UDP.
bool isBandwidthDirection(std::optional<Direction> direction) {
    return direction == Direction::download || direction == Direction::upload;
}

// The legend over a sparkline: "Upload" and "Download", or "Latência" alone.
QWidget* legend(bool latency, bool centred) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    if (centred)
        layout->addStretch(1);
    const auto add = [&](const QString& text, ColorToken token) {
        auto* label = new TavriText(text, kLegendStyle);
        label->setWrap(false);
        label->setColorToken(token);
        // The dial lies on a card; the light set's yellow is too pale to read there, and a shade
        // of it keeps the legend's tie to its line.
        label->setReadableOn(ColorRef(ColorToken::cardSurface), TavriText::GiveWay::toShade);
        layout->addWidget(label);
    };
    if (latency) {
        add(QStringLiteral("Latência"), ColorToken::grey9);
    } else {
        add(QStringLiteral("Upload"), ColorToken::primaryYellow);
        add(QStringLiteral("Download"), ColorToken::grey9);
    }
    layout->addStretch(1);
    // As wide as the sparkline, so that the stretches place the labels relative to the line.
    row->setFixedWidth(GaugeWidget::kSparkLineWidth);
    return row;
}

// From 1 to the last index but one: the first sample lies left of the visible range.
ChartLinearScale xScaleOf(const TimeSeries& samples) {
    // With 5 samples the range is 1 to 4, which leaves index 0 out. The size becomes a double
    // before the subtraction, so an empty series gives -1 instead of wrapping round, and the lower
    // bound of 1 keeps max from falling below min.
    ChartLinearScale scale;
    scale.min = 1;
    scale.max = std::max(static_cast<double>(samples.size()) - 1, 1.0);
    return scale;
}

// The samples of one direction in their order of arrival. The result has at least one element: a
// direction not yet measured gives a single zero sample, so its line has something to draw.
TimeSeries ofDirection(const TimeSeries& series, Direction direction) {
    TimeSeries selected;
    for (const TimeSeriesMeasurement& sample : series) {
        if (sample.direction == direction)
            selected.push_back(sample);
    }
    if (selected.empty())
        selected.push_back(TimeSeriesMeasurement::zero(direction));
    return selected;
}

}  // namespace

GaugeWidget::GaugeWidget(GaugeWidgetInputs inputs, std::function<void()> onStart, bool mobile,
                         QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      onStart_(std::move(onStart)),
      mobile_(mobile),
      speed_(new GaugeSpeedPainter(0, std::nullopt, std::nullopt, std::nullopt, this)),
      latency_(new GaugeLatenciaWidget(this)),
      caption_(new GaugeText(inputs_.state, this)) {
    setObjectName(QStringLiteral("GaugeWidget"));
    // Without an action, or in the narrow layout, the button stays null; the code below checks for
    // that before it uses it.
    if (onStart_ && !mobile_) {
        startButton_ = new ButtonStartMeasurement(onStart_, this);
        startButton_->setFixedSize(ButtonStartMeasurement::kBox);
    }
    // Runs after all children exist: subscribing can deliver a value at once, and onSample() then
    // touches the dials, the caption and the button.
    follow();
    applyState();
}

GaugeWidget::~GaugeWidget() = default;

void GaugeWidget::setInputs(GaugeWidgetInputs inputs) {
    inputs_ = std::move(inputs);
    // The caption gets its new state first, because the placing that follows reads its size hint.
    caption_->setState(inputs_.state);
    const bool packets = followsPackets();
    // Compares with the stream actually subscribed to, and only for the kind the new state needs;
    // a replaced stream of the other kind is noticed when its phase comes. A kind not followed
    // before is compared with a default stream.
    const bool same = packets ? inputs_.packetTrain.isSameStream(
                                    followedPackets_.value_or(ReplayStream<TestPacket>()))
                              : inputs_.bandwidth.isSameStream(followedBandwidth_.value_or(
                                    ReplayStream<InstantBandwidthMeasure>()));
    // follow() discards the current sample, so a mere change of state on the same stream must not
    // go through it.
    if (!following_ || packets != followingPackets_ || !same)
        follow();
    applyState();
}

// Every other case, including UDP and no direction at all, follows the bandwidth stream.
bool GaugeWidget::followsPackets() const {
    return inputs_.state.direction == Direction::packetTrain;
}

// Ends the old subscription before anything else, so that no value of the previous phase arrives
// after the sample is reset.
void GaugeWidget::follow() {
    subscription_.cancel();
    sample_ = std::monostate{};
    following_ = true;
    followingPackets_ = followsPackets();
    // A stream gives its latest value at once on subscribing: when it is the last value this
    // very stream gave the dial before, it is in the series already.
    if (followingPackets_) {
        // Decided before the followed stream is overwritten and before listen() runs, since the
        // replay arrives inside that call.
        replayIsKnown_ = followedPackets_ && followedPackets_->isSameStream(inputs_.packetTrain) &&
                         lastPacket_ && inputs_.packetTrain.latest() == lastPacket_;
        followedPackets_ = inputs_.packetTrain;
        subscription_ = inputs_.packetTrain.listen([this](const TestPacket& p) {
            lastPacket_ = p;
            onSample(p);
        });
    } else {
        // Example: the dial left this stream at 50 Mbps and returns while 50 is still its latest
        // value. The replay moves the needle back to 50 but adds no second point to the series.
        // Had a newer value come in meanwhile, it would be added.
        replayIsKnown_ = followedBandwidth_ &&
                         followedBandwidth_->isSameStream(inputs_.bandwidth) && lastBandwidth_ &&
                         inputs_.bandwidth.latest() == lastBandwidth_;
        followedBandwidth_ = inputs_.bandwidth;
        subscription_ = inputs_.bandwidth.listen([this](const InstantBandwidthMeasure& b) {
            lastBandwidth_ = b;
            onSample(b);
        });
    }
    // The flag covers only the replay inside listen(); left set, it would keep all later samples
    // out of the series.
    replayIsKnown_ = false;
}

// Takes both kinds of sample. In a state without direction the series is emptied first, so it
// never holds more than the newest sample there.
void GaugeWidget::onSample(LiveSample sample) {
    sample_ = std::move(sample);
    if (!inputs_.state.direction)
        series_.clear();
    if (!replayIsKnown_) {
        if (const auto* packet = std::get_if<TestPacket>(&sample_)) {
            // The series holds round-trip times for packets and bit/s for bandwidth; the direction
            // stored beside each value tells them apart.
            series_.push_back({calculateRtt(*packet), Direction::packetTrain});
        } else if (const auto* bandwidth = std::get_if<InstantBandwidthMeasure>(&sample_)) {
            // A closed stream can still replay its last value: that one moves the needle but is
            // not a new measurement for the lines.
            const bool delivering = !inputs_.bandwidth.isClosed();
            if (delivering && isBandwidthDirection(bandwidth->direction))
                series_.push_back({bandwidth->bandwidthBitsps, bandwidth->direction});
        }
    }
    refreshDial();
    updateSparkLines();
}

// The path for changed inputs. Samples take the shorter one through onSample(), which leaves the
// button and caption as they are.
void GaugeWidget::applyState() {
    // A build with a sample in a state without direction starts the series again.
    if (!inputs_.state.direction && !std::holds_alternative<std::monostate>(sample_))
        series_.clear();
    refreshDial();
    refreshLayers();
}

double GaugeWidget::dialValue() const {
    return speed_->value();
}

// Asks for the explicit hidden flag, not for visibility, so the answer holds even while the window
// itself is not shown.
bool GaugeWidget::showsLatencyDial() const {
    return !latency_->isHidden();
}

// Shows exactly one of the two dials and works out the needle from the state and the last sample.
void GaugeWidget::refreshDial() {
    const std::optional<Direction> direction = inputs_.state.direction;
    // Once the trains have ended the latency dial stops sweeping: the bandwidth dial waits at 0
    // for the next phase.
    const bool latency =
        direction == Direction::packetTrain &&
        inputs_.state.kind() != MeasurementStateKind::measurementControllerPacketTrainCompleted;
    latency_->setVisible(latency);
    speed_->setVisible(!latency);
    double value = 0;
    std::optional<QColor> arc;
    // The UDP phase shows a fixed value in its own colour, whatever the samples say.
    if (direction == Direction::udp) {
        value = kUdpValue;
        arc = QColor::fromRgba(kUdpArcColor);
    } else if (isBandwidthDirection(direction)) {
        // Without a bandwidth sample the needle stays at 0. The sample is in bit/s and the dial in
        // Mbps: 50,000,000 becomes 50.
        if (const auto* bandwidth = std::get_if<InstantBandwidthMeasure>(&sample_))
            value = convertBandwidthTo(bandwidth->bandwidthBitsps, BandwidthUnit::bps,
                                       BandwidthUnit::mbps);
    }
    speed_->setArcColor(arc);
    speed_->setValue(value);
}

// Button and caption exclude each other. In the narrow layout with expert mode on, both give way
// while the state is one with samples.
void GaugeWidget::refreshLayers() {
    const MeasurementControllerState& state = inputs_.state;
    const bool sampleState = isSampleState(state);
    const bool showButton = !mobile_ && state.isInitial() && startButton_ != nullptr;
    const bool hideBottomText = mobile_ && inputs_.expert && sampleState;
    if (startButton_ != nullptr)
        startButton_->setVisible(showButton && !hideBottomText);
    caption_->setVisible(!showButton && !hideBottomText);
    // Before the placing, so that lines created here get their position too.
    updateSparkLines();
    placeLayers();
}

void GaugeWidget::updateSparkLines() {
    const MeasurementControllerState& state = inputs_.state;
    SparkLineSet wanted = SparkLineSet::none;
    if (inputs_.expert && isSampleState(state)) {
        if (state.direction == Direction::packetTrain)
            wanted = SparkLineSet::latency;
        else if (isBandwidthDirection(state.direction))
            wanted = SparkLineSet::bandwidth;
    }
    // The widgets are built again only when the set changes; within a phase the existing lines
    // just take new samples.
    if (wanted != sparkLineSet_) {
        sparkLineSet_ = wanted;
        // The lines and their directions are parallel lists matched by index, so they are cleared
        // and filled together.
        qDeleteAll(sparkLines_);
        sparkLines_.clear();
        sparkLineDirections_.clear();
        if (wanted == SparkLineSet::latency) {
            addSparkLine(Direction::packetTrain, ColorToken::grey9);
        } else if (wanted == SparkLineSet::bandwidth) {
            // Both lines are centred on the same spot, and placeLayers() raises them in this
            // order, so download is drawn over upload.
            addSparkLine(Direction::upload, ColorToken::primaryYellow);
            addSparkLine(Direction::download, ColorToken::grey9);
        }
        // The lines take a band of their own under the bottom text.
        updateGeometry();
        // The new lines took their samples when they were created, so only their place is missing.
        placeLayers();
        return;
    }
    for (int i = 0; i < sparkLines_.size(); ++i) {
        const TimeSeries samples = ofDirection(series_, sparkLineDirections_[i]);
        sparkLines_[i]->setSamples(samples, xScaleOf(samples));
    }
}

// Adds a line with the samples so far. The legend must be built before the margin, which is taken
// from its height.
void GaugeWidget::addSparkLine(Direction direction, ColorToken colour) {
    SparkLineOptions options;
    options.samples = ofDirection(series_, direction);
    options.xScale = xScaleOf(options.samples);
    options.heading = legend(direction == Direction::packetTrain, mobile_);
    // The line runs under its legend, not through it.
    options.margin = QMargins(
        0, SparkLine::kHeadingTop + options.heading->sizeHint().height() + kLegendGap, 0, 0);
    options.colour = colour;
    options.width = kSparkLineWidth;
    auto* line = new SparkLine(std::move(options), this);
    // Qt keeps a child hidden when it is created after its parent was shown, so it needs an
    // explicit show.
    line->show();
    sparkLines_.append(line);
    sparkLineDirections_.push_back(direction);
}

QList<SparkLine*> GaugeWidget::sparkLines() const {
    return sparkLines_;
}

QSize GaugeWidget::sizeHint() const {
    return minimumSizeHint();
}

// The width is at least 30 + 231 + 37 = 298. The height covers the dial with its label overflow,
// never less than 266, plus the band for the lines.
QSize GaugeWidget::minimumSizeHint() const {
    const QSize dial = speed_->minimumSize();
    const int wide = kMarginLeft + std::max(dial.width(), kSparkLineWidth) + kMarginRight;
    const QMarginsF overflow = speed_->dialGeometry().overflow();
    const int high = std::max<int>(kBoxHeight, kDialTop + static_cast<int>(overflow.top()) +
                                                   GaugeSpeedPainter::kBoxSide + kDialMarginBelow);
    return QSize(wide, high + sparkLineBand());
}

int GaugeWidget::sparkLineBand() const {
    // Kept whenever expert mode is on, lines or not, so that what lies below the dial stays put
    // as the lines come and go with the phases.
    if (!inputs_.expert)
        return 0;
    // The expected height before any line exists, the same parts addSparkLine() stacks: heading
    // offset, legend, gap and chart. Real lines can only enlarge it.
    int band = SparkLine::kHeadingTop + static_cast<int>(std::ceil(kLegendStyle.lineBoxHeight())) +
               kLegendGap + SparkLine::kChartHeight;
    for (const SparkLine* line : sparkLines_)
        band = std::max(band, line->sizeHint().height());
    return band + kSparkLineGapBelow;
}

void GaugeWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayers();
}

// Must run again whenever the size, the caption or the set of lines changes.
void GaugeWidget::placeLayers() {
    const QRect area = rect().adjusted(kMarginLeft, 0, -kMarginRight, 0);
    // The bandwidth dial: its box with 40 right and 30 below, centred across the area.
    const QRectF box = speed_->boxRect();
    const int padded = GaugeSpeedPainter::kBoxSide + kDialMarginRight;
    const int boxLeft = area.left() + (area.width() - padded) / 2;
    const QMarginsF overflow = speed_->dialGeometry().overflow();
    const int boxTop = kDialTop + static_cast<int>(overflow.top());
    // boxRect() lies in the dial's own coordinates; subtracting its corner puts the box, not the
    // widget's edge, at the wanted point.
    speed_->setGeometry(
        QRect(QPoint(boxLeft - static_cast<int>(box.left()), boxTop - static_cast<int>(box.top())),
              speed_->minimumSize()));
    const QSize latencySize = latency_->minimumSize();
    // Centred on the area itself, without the extra 40 on the right, and level with the middle of
    // the bandwidth dial's box.
    latency_->setGeometry(
        QRect(QPoint(area.center().x() - latencySize.width() / 2,
                     boxTop + GaugeSpeedPainter::kBoxSide / 2 - latencySize.height() / 2),
              latencySize));

    const int band = sparkLineBand();
    // The common lower edge of button and caption: at a height of 400 without expert mode it is
    // 400 - 0 - 24 = 376.
    const int bottom = height() - band - kBottomTextMargin;
    if (startButton_ != nullptr) {
        startButton_->move(area.center().x() - startButton_->width() / 2,
                           bottom - startButton_->height());
    }
    // Sized before it is moved, since the move uses the new width and height. The 8 is slack
    // beyond the hint, and a long caption is held to the area's width.
    caption_->resize(std::min(area.width(), caption_->sizeHint().width() + 8),
                     caption_->sizeHint().height());
    caption_->move(area.center().x() - caption_->width() / 2, bottom - caption_->height());
    // Stacked as drawn: the dial, the bottom text, the lines.
    if (startButton_ != nullptr)
        startButton_->raise();
    caption_->raise();
    // The lines centred under the bandwidth dial, whose place the latency dial takes too.
    const int dialCentre = boxLeft + GaugeSpeedPainter::kBoxSide / 2;
    for (SparkLine* line : sparkLines_) {
        const QSize size = line->sizeHint();
        line->setGeometry(QRect(
            QPoint(dialCentre - size.width() / 2, height() - kSparkLineGapBelow - size.height()),
            size));
        line->raise();
    }
}

}  // namespace tavri

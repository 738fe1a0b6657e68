/*
 * Draws a speed dial: a track with seven labels, a hub, and a value arc with a needle.
 * gaugeGeometry() works out every position, and gaugeVelocimetroNormalizeValue() maps a speed to a
 * place on the sweep from 0 to 1. The renderer splits its work into the fixed scale and the moving
 * value, with the scale painted first. The widget computes the geometry once, resolves its colours
 * at each paint, and draws the value over a cached picture of the scale.
 */
#include "tavri_design_system/dials/gauge_speed.h"

#include "tavri_design_system/tokens/text_contrast.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavri {

namespace {

// Seven scale points enclose six intervals. A double, so that dividing an index by it keeps the
// fraction.
constexpr double kSegments = 6;

QString labelText(const GaugeCustomScale& point) {
    // The length is passed explicitly, so the label need not end in a null character.
    return QString::fromUtf8(point.label.data(), static_cast<qsizetype>(point.label.size()));
}

QPointF onCircle(QPointF centre, double radius, double angle) {
    return centre + radius * QPointF(std::cos(angle), std::sin(angle));
}

QRectF circleRect(QPointF centre, double radius) {
    return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
}

double degrees(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

// Used both for measuring in gaugeGeometry() and for drawing in paintScale(); sharing it keeps the
// text the size of its box.
StyledTextLayout labelLayout(const GaugeCustomScale& point) {
    return StyledTextLayout(labelText(point), TextStyle::regular12,
                            {Qt::AlignHCenter, false, 0, false});
}

void drawArc(QPainter& painter, QPointF centre, double radius, double start, double sweep) {
    const QtArcAngles angles = toQtArcAngles(start, sweep);
    painter.drawArc(circleRect(centre, radius), angles.start, angles.span);
}

}  // namespace

// Piecewise linear: each interval of the scale takes one sixth of the dial, however many units it
// spans. A value halfway between the third and fourth points gives 2/6 + 0.5/6, about 0.417.
// Values beyond the ends are held at 0 and 1. The points must ascend.
double gaugeVelocimetroNormalizeValue(double value) {
    const auto& scale = gaugeCustomScale;
    // Written as "not above" so that NaN lands here too.
    if (!(value > scale.front().value))
        return 0;
    if (value >= scale.back().value)
        return 1;
    for (std::size_t i = 0; i + 1 < scale.size(); ++i) {
        const double low = scale[i].value;
        const double high = scale[i + 1].value;
        // A value right on a point matches the interval below it, and the one above would give the
        // same result, so the needle does not jump there.
        if (low <= value && value <= high)
            return i / kSegments + (value - low) / (high - low) / kSegments;
    }
    // With ascending points the loop has already returned; this gives the function a result on
    // every path.
    return 1;
}

// Nudges a label's middle away from its anchor on the circle: right and a little down below 300,
// left and further down from 300 on.
QPointF gaugeLabelOffset(const GaugeCustomScale& point) {
    return point.value < 300 ? QPointF(6, 4) : QPointF(-4, 7);
}

// The dial's angles grow clockwise in radians, Qt's counter-clockwise in sixteenths of a degree,
// hence the sign: a start of π/2, six o'clock, becomes -1440. Rounding to the nearest unit keeps
// the error of either number within 1/32 of a degree.
QtArcAngles toQtArcAngles(double startRadians, double sweepRadians) {
    return QtArcAngles{static_cast<int>(std::lround(-degrees(startRadians) * 16)),
                       static_cast<int>(std::lround(-degrees(sweepRadians) * 16))};
}

// The position is not clamped here; callers pass 0 to 1, as the normalising function returns.
QPointF GaugeGeometry::needleTip(double position) const {
    return onCircle(centre, radius + needleOverhang, startAngle + position * sweepAngle);
}

// How far the painting leaves the box on each side, in the order left, top, right, bottom that
// QMarginsF takes. A side with space to spare counts as 0, not as a negative margin.
QMarginsF GaugeGeometry::overflow() const {
    return QMarginsF(std::max(0.0, box.left() - paintedBounds.left()),
                     std::max(0.0, box.top() - paintedBounds.top()),
                     std::max(0.0, paintedBounds.right() - box.right()),
                     std::max(0.0, paintedBounds.bottom() - box.bottom()));
}

GaugeGeometry gaugeGeometry(const QRectF& box) {
    GaugeGeometry g;
    g.box = box;
    const double side = std::min(box.width(), box.height());
    g.radius = side / 2;
    // The centre sits 20 right of and below the box's middle while the radius still takes half the
    // shorter side. A 200 × 200 box at the origin gives radius 100 and centre (120, 120), so the
    // dial reaches past the box; paintedBounds records by how much.
    g.centre = box.topLeft() + QPointF(box.width() / 2 + 20, box.height() / 2 + 20);

    // The stroked track (the value arc and the needle stay within it) and the hub.
    QPainterPath arc;
    // Starts the path on the circle. Without this, arcTo() would first draw a line from the origin
    // and stretch the bounds.
    arc.arcMoveTo(circleRect(g.centre, g.radius), -degrees(g.startAngle));
    arc.arcTo(circleRect(g.centre, g.radius), -degrees(g.startAngle), -degrees(g.sweepAngle));
    QPainterPathStroker stroker;
    stroker.setWidth(GaugeGeometry::trackWidth);
    stroker.setCapStyle(Qt::FlatCap);
    QRectF bounds = stroker.createStroke(arc).boundingRect();
    bounds |= circleRect(g.centre, GaugeGeometry::hubRadius);
    // The needle's reach is sampled at the ends and quarters of the sweep, with one pixel of
    // margin around each tip.
    for (double position : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const QPointF tip = g.needleTip(position);
        bounds |= QRectF(tip - QPointF(1, 1), QSizeF(2, 2));
    }

    for (std::size_t i = 0; i < gaugeCustomScale.size(); ++i) {
        // The same fraction that normalising this point's value gives, so the needle aims at the
        // label's anchor when the value equals the point: the fourth label, i = 3, sits at half
        // the sweep.
        const double angle = g.startAngle + (i / kSegments) * g.sweepAngle;
        g.labelAnchors[i] = onCircle(g.centre, g.radius + GaugeGeometry::labelDistance, angle);
        StyledTextLayout layout = labelLayout(gaugeCustomScale[i]);
        const QSizeF size = layout.layout(-1);
        const QPointF middle = g.labelAnchors[i] + gaugeLabelOffset(gaugeCustomScale[i]);
        g.labelBoxes[i] = QRectF(middle - QPointF(size.width() / 2, size.height() / 2), size);
        bounds |= g.labelBoxes[i];
    }
    g.paintedBounds = bounds;
    return g;
}

RenderCustomRadialGauge::RenderCustomRadialGauge(double value, QColor arcColor,
                                                 QColor commonTextColor, QColor gaugeColor)
    : value_(value),
      arcColor_(arcColor),
      gaugeColor_(gaugeColor),
      commonTextColor_(commonTextColor) {}

namespace {

// Tells the caller whether anything changed, so that a repaint can be skipped when nothing did.
template <typename T>
bool store(T& field, const T& value) {
    if (field == value)
        return false;
    field = value;
    return true;
}

}  // namespace

bool RenderCustomRadialGauge::setValue(double value) {
    // Numerically: NaN never equals itself, so only a NaN over a NaN counts as unchanged.
    if (value == value_ || (std::isnan(value) && std::isnan(value_)))
        return false;
    value_ = value;
    return true;
}
bool RenderCustomRadialGauge::setMin(double min) {
    return store(min_, min);
}
bool RenderCustomRadialGauge::setMax(double max) {
    return store(max_, max);
}
bool RenderCustomRadialGauge::setCustomScale(const std::array<GaugeCustomScale, 7>& scale) {
    return store(customScale_, scale);
}
bool RenderCustomRadialGauge::setArcColor(QColor color) {
    return store(arcColor_, color);
}
bool RenderCustomRadialGauge::setGaugeColor(QColor color) {
    return store(gaugeColor_, color);
}
bool RenderCustomRadialGauge::setInnerCircleColor(QColor color) {
    return store(innerCircleColor_, color);
}
bool RenderCustomRadialGauge::setCommonTextColor(QColor color) {
    return store(commonTextColor_, color);
}

// Paints the whole dial into any box, computing the geometry anew. GaugeSpeedPainter calls the two
// halves itself, to keep its geometry and cache the scale.
void RenderCustomRadialGauge::paint(QPainter& painter, const QRectF& box) const {
    painter.save();
    painter.translate(box.topLeft());
    const GaugeGeometry g = gaugeGeometry(QRectF(QPointF(0, 0), box.size()));
    paintScale(painter, g);
    paintValue(painter, g);
    painter.restore();
}

void RenderCustomRadialGauge::paintScale(QPainter& painter, const GaugeGeometry& g) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(gaugeColor_, GaugeGeometry::trackWidth, Qt::SolidLine, Qt::FlatCap));
    drawArc(painter, g.centre, g.radius, g.startAngle, g.sweepAngle);

    painter.setPen(Qt::NoPen);
    painter.setBrush(innerCircleColor_);
    painter.drawEllipse(g.centre, GaugeGeometry::hubRadius, GaugeGeometry::hubRadius);
    painter.setBrush(arcColor_);
    painter.drawEllipse(g.centre, GaugeGeometry::centreDotRadius, GaugeGeometry::centreDotRadius);

    painter.setBrush(Qt::NoBrush);
    painter.setPen(commonTextColor_);
    for (std::size_t i = 0; i < gaugeCustomScale.size(); ++i) {
        StyledTextLayout layout = labelLayout(gaugeCustomScale[i]);
        // Laid out with the same argument as in gaugeGeometry(), so the text fits the box measured
        // there.
        layout.layout(-1);
        layout.draw(painter, g.labelBoxes[i].topLeft());
    }
    painter.restore();
}

void RenderCustomRadialGauge::paintValue(QPainter& painter, const GaugeGeometry& g) const {
    const double position = gaugeVelocimetroNormalizeValue(value_);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // For zero, negative and NaN values the arc takes the track's colour and cannot stand out from
    // it.
    painter.setPen(QPen(value_ > 0 ? arcColor_ : gaugeColor_, GaugeGeometry::trackWidth,
                        Qt::SolidLine, Qt::FlatCap));
    drawArc(painter, g.centre, g.radius, g.startAngle, position * g.sweepAngle);
    painter.setPen(QPen(arcColor_, GaugeGeometry::needleWidth, Qt::SolidLine, Qt::FlatCap));
    // Drawn after the value arc and, with the scale painted earlier, over the hub as well.
    painter.drawLine(g.centre, g.needleTip(position));
    painter.restore();
}

// A colour left empty follows the token set. The renderer starts with invalid colours in those
// places, which resolveColors() replaces before the first paint.
GaugeSpeedPainter::GaugeSpeedPainter(double value, std::optional<QColor> arcColor,
                                     std::optional<QColor> gaugeColor,
                                     std::optional<QColor> commonTextColor, QWidget* parent)
    : QWidget(parent),
      render_(value, arcColor.value_or(QColor()), commonTextColor.value_or(QColor()),
              gaugeColor.value_or(QColor())),
      arcColor_(arcColor),
      gaugeColor_(gaugeColor),
      commonTextColor_(commonTextColor) {
    // Computed once, for a box at the origin, which suffices because the widget's size is fixed
    // below. Painting shifts the origin to box_ instead.
    geometry_ = gaugeGeometry(QRectF(0, 0, kBoxSide, kBoxSide));
    const QMarginsF overflow = geometry_.overflow();
    // Rounded up so that the box starts on a whole pixel and nothing at the edges is cut.
    const QMarginsF room(std::ceil(overflow.left()), std::ceil(overflow.top()),
                         std::ceil(overflow.right()), std::ceil(overflow.bottom()));
    box_ = QRectF(room.left(), room.top(), kBoxSide, kBoxSide);
    setFixedSize(static_cast<int>(kBoxSide + room.left() + room.right()),
                 static_cast<int>(kBoxSide + room.top() + room.bottom()));
}

void GaugeSpeedPainter::setValue(double mbps) {
    if (render_.setValue(mbps))
        update();
}

// Stores just the caller's choice, as the other two colour setters do; the renderer receives it
// from resolveColors() at the next paint.
void GaugeSpeedPainter::setArcColor(std::optional<QColor> color) {
    if (color == arcColor_)
        return;
    arcColor_ = color;
    update();
}

void GaugeSpeedPainter::setGaugeColor(std::optional<QColor> color) {
    if (color == gaugeColor_)
        return;
    gaugeColor_ = color;
    update();
}

void GaugeSpeedPainter::setCommonTextColor(std::optional<QColor> color) {
    if (color == commonTextColor_)
        return;
    commonTextColor_ = color;
    update();
}

void GaugeSpeedPainter::resolveColors() {
    const auto& set = colors(this);
    const auto token = [&set](ColorToken t) { return QColor::fromRgba(set.value(t)); };
    // A colour set by the caller wins over the token. The setters' results are ignored, because a
    // paint is already under way and asking for another would repeat without need.
    render_.setArcColor(arcColor_.value_or(token(ColorToken::primaryYellow)));
    render_.setGaugeColor(gaugeColor_.value_or(token(ColorToken::gaugeSegment)));
    render_.setCommonTextColor(commonTextColor_.value_or(token(ColorToken::commonText)));
    // The dial lies on a card. The hub's fixed dark grey reads there only in the light set; in
    // the dark one it lightens until it shows (the darker page then shows it too).
    render_.setInnerCircleColor(QColor::fromRgba(shadedToRead(
        RenderCustomRadialGauge::kInnerCircleColor, set.cardSurface(), kMinGraphicContrast)));
}

void GaugeSpeedPainter::paintEvent(QPaintEvent*) {
    // Has to come first: the cache key below is read from the renderer's colours. Running it at
    // every paint also picks up a changed theme.
    resolveColors();
    QPainter painter(this);
    // The labels' text and the track's wide stroke cost a frame each time: they are drawn
    // once, the value over them at every frame.
    const ScaleColours colours{render_.gaugeColor().rgba(), render_.innerCircleColor().rgba(),
                               render_.arcColor().rgba(), render_.commonTextColor().rgba()};
    // The key holds the four colours paintScale() uses, among them the arc colour for the centre
    // dot, so a change to one of them calls for a new picture. The value is not part of it, as it
    // does not affect the scale.
    painter.drawPixmap(QPointF(0, 0), scaleLayer_.picture(colours, size(), deviceScaleOf(painter),
                                                          [this](QPainter& layer) {
                                                              layer.translate(box_.topLeft());
                                                              render_.paintScale(layer, geometry_);
                                                          }));
    // Only after the picture is drawn, since that covers the whole widget and already contains
    // this shift.
    painter.translate(box_.topLeft());
    render_.paintValue(painter, geometry_);
}

}  // namespace tavri

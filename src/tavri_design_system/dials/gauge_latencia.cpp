/*
 * Draws a dashed arc with a marker at either end and a dot running back and forth along it. The
 * static painter does all geometry from a canvas size, so drawing and paintedBounds() agree; the
 * widget uses those bounds to fix its own size and canvas offset. While shown, an animation writes
 * progress_ and requests repaints. Each paint draws the dot first and then lays a cached picture
 * of the dashes and markers over it, so the dot slips beneath the markers at the ends.
 */
#include "tavri_design_system/dials/gauge_latencia.h"

#include "tavri_design_system/dials/gauge_speed.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/tokens/motion.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace tavri {

namespace {

constexpr double kDotRadius = 6;
// The ring's stroke is centred on the dot's edge at radius 6, so it covers radii 1 to 11.
constexpr double kRingWidth = 10;
constexpr int kRingAlpha = 40;
constexpr double kDashWidth = 5;

QPointF centreOf(QSizeF size) {
    return QPointF(size.width() / 2, size.height() / 2);
}

// Depends on the width alone, so the canvas is expected to be square. A side of 246 gives 118.
double arcRadius(QSizeF size) {
    return size.width() / 2 - 5;
}

// Angles are in radians from three o'clock and grow clockwise, because y points down.
QPointF onArc(QSizeF size, double angle) {
    return centreOf(size) + arcRadius(size) * QPointF(std::cos(angle), std::sin(angle));
}

QRectF circleRect(QPointF centre, double radius) {
    return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
}

void drawMarker(QPainter& painter, QPointF centre, char32_t glyph, const QColor& colour) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(centre, GaugeLatenciaPainter::kMarkerRadius,
                        GaugeLatenciaPainter::kMarkerRadius);
    TavriIcons::paint(painter, glyph, GaugeLatenciaPainter::glyphBox(centre), Qt::black);
}

}  // namespace

QPointF GaugeLatenciaPainter::dotCentre(QSizeF size, double v) {
    // At v = 0 and v = 1 the dot has the same centre as a marker, whose radius of 24 hides the
    // dot's 11 completely.
    return onArc(size, kGaugeStartAngle + v * kGaugeSweepAngle);
}

QPointF GaugeLatenciaPainter::startMarkerCentre(QSizeF size) {
    return onArc(size, kGaugeStartAngle);
}

QPointF GaugeLatenciaPainter::endMarkerCentre(QSizeF size) {
    return onArc(size, kGaugeStartAngle + kGaugeSweepAngle);
}

QRectF GaugeLatenciaPainter::glyphBox(QPointF markerCentre) {
    // Centred vertically but not horizontally: the 32 box runs from 10 left of the marker's centre
    // to 22 right of it.
    return QRectF(markerCentre + QPointF(-10, -16), QSizeF(kGlyphSize, kGlyphSize));
}

QRectF GaugeLatenciaPainter::paintedBounds(QSizeF size) {
    // The dot's ring, the widest stroke, along the whole sweep.
    QPainterPath arc;
    const QRectF circle = circleRect(centreOf(size), arcRadius(size));
    // QPainterPath counts degrees counter-clockwise, hence the negated angles.
    const double start = -kGaugeStartAngle * 180 / std::numbers::pi;
    arc.arcMoveTo(circle, start);
    arc.arcTo(circle, start, -kGaugeSweepAngle * 180 / std::numbers::pi);
    QPainterPathStroker stroker;
    // Twice the dot's outer radius, 2 × (6 + 5) = 22, so the stroke covers the dot and its ring at
    // any position. The round caps cover the half that reaches past either end of the arc.
    stroker.setWidth(2 * (kDotRadius + kRingWidth / 2));
    stroker.setCapStyle(Qt::RoundCap);
    QRectF bounds = stroker.createStroke(arc).boundingRect();
    for (QPointF marker : {startMarkerCentre(size), endMarkerCentre(size)})
        bounds |= circleRect(marker, kMarkerRadius) | glyphBox(marker);
    return bounds;
}

void GaugeLatenciaPainter::paint(QPainter& painter, QSizeF size, double v, const QColor& colour) {
    // The order matters: the dashes and markers must cover the dot. The widget's paintEvent()
    // keeps the same order when it calls the two halves separately.
    paintDot(painter, size, v, colour);
    paintArc(painter, size, colour);
}

void GaugeLatenciaPainter::paintDot(QPainter& painter, QSizeF size, double v,
                                    const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF dot = dotCentre(size, v);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(dot, kDotRadius, kDotRadius);
    QColor halo = colour;
    halo.setAlpha(kRingAlpha);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(halo, kRingWidth));
    painter.drawEllipse(dot, kDotRadius, kDotRadius);
    painter.restore();
}

void GaugeLatenciaPainter::paintArc(QPainter& painter, QSizeF size, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = centreOf(size);
    const double radius = arcRadius(size);
    const QPen dashPen(colour, kDashWidth, Qt::SolidLine, Qt::FlatCap);
    int dash = 0;
    // Stops at the end of the sweep or after kDashCount dashes, whichever comes first. Dashes of
    // 0.1 radian start 0.2 apart, so gap and dash are equally long.
    for (double t = 0; t < kGaugeSweepAngle && dash < kDashCount; t += kDashStep, ++dash) {
        // Set again for each dash, since drawMarker() leaves the painter without a pen and with a
        // filled brush.
        painter.setPen(dashPen);
        painter.setBrush(Qt::NoBrush);
        const QtArcAngles angles = toQtArcAngles(kGaugeStartAngle + t, kDashSweep);
        painter.drawArc(circleRect(centre, radius), angles.start, angles.span);
        // The start marker covers the first dash but lies under the later ones. On the 246 canvas
        // the second dash starts about 0.2 × 118 = 23.6 along the arc, just inside the marker's
        // radius of 24. The end marker comes last and covers the dashes it meets.
        if (dash == 0)
            drawMarker(painter, startMarkerCentre(size), kStartGlyph, colour);
    }
    drawMarker(painter, endMarkerCentre(size), kEndGlyph, colour);
    painter.restore();
}

GaugeLatenciaWidget::GaugeLatenciaWidget(QWidget* parent)
    : QWidget(parent), animation_(new QVariantAnimation(this)) {
    const QSizeF canvas(kCanvasSide, kCanvasSide);
    const QRectF bounds = GaugeLatenciaPainter::paintedBounds(canvas);
    // Room is added just on sides where the painting leaves the canvas. Rounding up keeps the
    // canvas on whole pixels and the edges uncut: a left bound of -5.3 gives 6.
    const double left = std::ceil(std::max(0.0, -bounds.left()));
    const double top = std::ceil(std::max(0.0, -bounds.top()));
    const double right = std::ceil(std::max(0.0, bounds.right() - kCanvasSide));
    const double bottom = std::ceil(std::max(0.0, bounds.bottom() - kCanvasSide));
    canvas_ = QRectF(QPointF(left, top), canvas);
    setFixedSize(static_cast<int>(left + kCanvasSide + right),
                 static_cast<int>(top + kCanvasSide + bottom));

    // Two tweens of equal weight: out to the end marker and back.
    animation_->setStartValue(0.0);
    // The period covers both ways: with 3000 ms the dot reaches the end marker after 1500 ms.
    animation_->setKeyValueAt(0.5, 1.0);
    animation_->setEndValue(0.0);
    animation_->setEasingCurve(Motion::linear());
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
}

bool GaugeLatenciaWidget::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void GaugeLatenciaWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The duration is read at each start, so a change of the motion setting takes effect when the
    // dial is next started by being shown.
    const int period = Motion::duration(kPeriodMs);
    // With motion off there is nothing to repeat: the dot rests at the start.
    if (period > 0 && !isAnimating()) {
        animation_->setDuration(period);
        animation_->start();
    }
}

void GaugeLatenciaWidget::hideEvent(QHideEvent* event) {
    // A hidden dial would otherwise go on ticking and requesting repaints; showEvent() starts it
    // again.
    animation_->stop();
    QWidget::hideEvent(event);
}

void GaugeLatenciaWidget::paintEvent(QPaintEvent*) {
    const QColor colour = QColor::fromRgba(colors(this).primaryYellow());
    QPainter painter(this);
    painter.save();
    painter.translate(canvas_.topLeft());
    GaugeLatenciaPainter::paintDot(painter, canvas_.size(), progress_, colour);
    painter.restore();
    // Each frame of the animation moves only the dot: the dashes and markers over it are
    // drawn once.
    painter.drawPixmap(QPointF(0, 0),
                       arcLayer_.picture(colour.rgba(), size(), deviceScaleOf(painter),
                                         [this, colour](QPainter& layer) {
                                             // The picture has the widget's size, not the
                                             // canvas's, so it needs the same shift as the dot to
                                             // line up with it.
                                             layer.translate(canvas_.topLeft());
                                             GaugeLatenciaPainter::paintArc(layer, canvas_.size(),
                                                                            colour);
                                         }));
}

}  // namespace tavri

// tavri_design_system/dials/gauge_speed: the bandwidth dial: a 224.64° arc with a needle over a
// fixed, non-linear scale of seven labelled points from 0 to 2000 Mbps.
#pragma once

#include "tavri_design_system/controls/layer_cache.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QColor>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <array>
#include <optional>
#include <string_view>

class QPainter;

namespace tavri {

struct GaugeCustomScale {
    double value;  // Mbps
    std::string_view label;
    constexpr bool operator==(const GaugeCustomScale&) const = default;
};

inline constexpr std::array<GaugeCustomScale, 7> gaugeCustomScale{{
    {0, "0"},
    {45, "45"},
    {90, "90"},
    {300, "300"},
    {700, "700"},
    {1000, "1 GB"},
    {2000, "2 GB"},
}};

// The dial position (0…1) of a value in Mbps: the seven points split the dial into six
// segments of equal angle. A value not above the first point, NaN included, gives 0.
double gaugeVelocimetroNormalizeValue(double value);

// Angles in radians from the positive x axis towards the positive y axis: clockwise on
// screen.
inline constexpr double kGaugeStartAngle = 2.7479510940949923;  // 157.446°
inline constexpr double kGaugeSweepAngle = 3.9207076316800618;  // 224.64°

// Where everything of the bandwidth dial goes for a box (any position).
struct GaugeGeometry {
    static constexpr double trackWidth = 19;
    static constexpr double hubRadius = 15;
    static constexpr double centreDotRadius = 5;
    static constexpr double needleOverhang = 9;  // the tip lies this far past the arc
    static constexpr double needleWidth = 2;
    static constexpr double labelDistance = 40;  // from the arc to a label's anchor

    QRectF box;
    QPointF centre;  // the box's centre moved 20 right and 20 down
    double radius = 0;
    double startAngle = kGaugeStartAngle;
    double sweepAngle = kGaugeSweepAngle;
    std::array<QPointF, 7> labelAnchors;  // on the circle of radius + labelDistance
    std::array<QRectF, 7> labelBoxes;     // the laid-out label, centred at anchor + offset
    QRectF paintedBounds;                 // everything painted at any value

    QPointF needleTip(double position) const;
    // The labels past the box's edges (each margin >= 0).
    QMarginsF overflow() const;
};

// Measures the labels with the real font.
GaugeGeometry gaugeGeometry(const QRectF& box);

// The label's offset from its anchor: (6, 4) below 300 Mbps, (−4, 7) from 300 up.
QPointF gaugeLabelOffset(const GaugeCustomScale& point);

// Qt's drawArc angles (1/16°, counter-clockwise) of a clockwise arc in radians.
struct QtArcAngles {
    int start;
    int span;
};
QtArcAngles toQtArcAngles(double startRadians, double sweepRadians);

// The dial's drawing: eight properties, each setter reporting whether it changed the
// stored value (so the owner repaints only then).
class RenderCustomRadialGauge {
  public:
    static constexpr QRgb kInnerCircleColor = 0xFF353535;

    RenderCustomRadialGauge(double value, QColor arcColor, QColor commonTextColor,
                            QColor gaugeColor);

    double value() const { return value_; }
    double min() const { return min_; }
    double max() const { return max_; }
    QColor arcColor() const { return arcColor_; }
    QColor gaugeColor() const { return gaugeColor_; }
    QColor innerCircleColor() const { return innerCircleColor_; }
    QColor commonTextColor() const { return commonTextColor_; }

    bool setValue(double value);
    // Stored, never read: the scale's ends are the dial's.
    bool setMin(double min);
    bool setMax(double max);
    bool setCustomScale(const std::array<GaugeCustomScale, 7>& scale);
    bool setArcColor(QColor color);
    bool setGaugeColor(QColor color);
    bool setInnerCircleColor(QColor color);
    bool setCommonTextColor(QColor color);

    // The whole dial in `box`: its scale, then its value.
    void paint(QPainter& painter, const QRectF& box) const;
    // What stays while the value moves: the track, the hub and the labels, for the geometry
    // of a box at the painter's origin.
    void paintScale(QPainter& painter, const GaugeGeometry& g) const;
    // The value arc over the track and the needle over the hub.
    void paintValue(QPainter& painter, const GaugeGeometry& g) const;

  private:
    double value_;
    double min_ = 0;
    double max_ = 2000;
    std::array<GaugeCustomScale, 7> customScale_ = gaugeCustomScale;
    QColor arcColor_;
    QColor gaugeColor_;
    QColor innerCircleColor_ = QColor::fromRgba(kInnerCircleColor);
    QColor commonTextColor_;
};

// The bandwidth dial widget: its 246 × 246 box plus the room its labels take past the
// box, so nothing is clipped. Colours not given are the tokens primaryYellow (arc),
// gaugeSegment (track) and commonText (labels) of the current set.
class GaugeSpeedPainter : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kBoxSide = 246;

    explicit GaugeSpeedPainter(double value = 0, std::optional<QColor> arcColor = std::nullopt,
                               std::optional<QColor> gaugeColor = std::nullopt,
                               std::optional<QColor> commonTextColor = std::nullopt,
                               QWidget* parent = nullptr);

    double value() const { return render_.value(); }
    // Repaints only when the value differs.
    void setValue(double mbps);
    void setArcColor(std::optional<QColor> color);
    void setGaugeColor(std::optional<QColor> color);
    void setCommonTextColor(std::optional<QColor> color);

    // The dial's box within the widget.
    QRectF boxRect() const { return box_; }
    // The dial's geometry for its box at the origin, measured once.
    const GaugeGeometry& dialGeometry() const { return geometry_; }
    const RenderCustomRadialGauge& renderObject() const { return render_; }
    QSize sizeHint() const override { return minimumSize(); }
    // Changes each time the scale's cached picture is drawn again.
    qint64 scaleLayerKey() const { return scaleLayer_.cacheKey(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void resolveColors();

    RenderCustomRadialGauge render_;
    std::optional<QColor> arcColor_, gaugeColor_, commonTextColor_;
    QRectF box_;
    GaugeGeometry geometry_;
    struct ScaleColours {
        QRgb track = 0, hub = 0, arc = 0, text = 0;
        bool operator==(const ScaleColours&) const = default;
    };
    LayerCache<ScaleColours> scaleLayer_;
};

}  // namespace tavri

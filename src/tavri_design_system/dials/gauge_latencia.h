// tavri_design_system/dials/gauge_latencia: the latency dial: an endlessly animated dashed arc
// with a dot travelling between a start and an end marker.
#pragma once

#include "tavri_design_system/controls/layer_cache.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QColor>
#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class QPainter;
class QVariantAnimation;

namespace tavri {

class GaugeLatenciaPainter {
  public:
    static constexpr int kDashCount = 20;
    static constexpr double kDashSweep = 0.1;
    static constexpr double kDashStep = 0.2;
    static constexpr double kMarkerRadius = 24;
    static constexpr double kGlyphSize = 32;
    static constexpr char32_t kStartGlyph = 0xE040;
    static constexpr char32_t kEndGlyph = 0xE183;

    // The dial on a canvas of `size` with the dot at position v (0…1), in `colour`:
    // the dot, then the dashes with the start marker after the first, then the end marker.
    static void paint(QPainter& painter, QSizeF size, double v, const QColor& colour);
    // The dot at v, which moves, and the dashes with their markers over it, which stay.
    static void paintDot(QPainter& painter, QSizeF size, double v, const QColor& colour);
    static void paintArc(QPainter& painter, QSizeF size, const QColor& colour);

    // Centre of the dot at position v.
    static QPointF dotCentre(QSizeF size, double v);
    static QPointF startMarkerCentre(QSizeF size);
    static QPointF endMarkerCentre(QSizeF size);
    // The top-left of a marker's glyph box (a glyph at size s fills an s × s box).
    static QRectF glyphBox(QPointF markerCentre);
    // Everything painted at any v.
    static QRectF paintedBounds(QSizeF size);
};

// The animated latency dial: 246 × 246 plus the room the markers and the dot take past
// it. Its 3 s animation (0 → 1, then 1 → 0, linear) repeats while the dial is shown.
class GaugeLatenciaWidget : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kCanvasSide = 246;
    static constexpr int kPeriodMs = 3000;

    explicit GaugeLatenciaWidget(QWidget* parent = nullptr);

    bool isAnimating() const;
    double progress() const { return progress_; }
    QRectF canvasRect() const { return canvas_; }
    // Changes each time the arc's cached picture is drawn again.
    qint64 arcLayerKey() const { return arcLayer_.cacheKey(); }

    QSize sizeHint() const override { return minimumSize(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QVariantAnimation* animation_;
    double progress_ = 0;
    QRectF canvas_;
    LayerCache<QRgb> arcLayer_;
};

}  // namespace tavri

// tavri_design_system/results/metric_gauge_tooltip: the value bubble under a threshold bar, and the
// pointer above it.
#pragma once

#include "tavri_common/measurement_records.h"
#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QColor>
#include <QWidget>

namespace tavri {

// Fills an upward triangle, (0, h) → (w/2, 0) → (w, h), in its colour.
class TrianglePainter : public QWidget {
    Q_OBJECT

  public:
    explicit TrianglePainter(QColor colour, QWidget* parent = nullptr);

    QColor colour() const { return colour_; }
    // Asks for a repaint only when the colour differs from the old one; returns whether
    // it did.
    bool setColour(QColor colour);

    QSize sizeHint() const override { return QSize(10, 10); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
};

// A column of the pointer (10 × 10) and the bubble: 30 high, at most 200 wide, padding
// 12 left and right, filled and bordered in the colour, corners rounded by 24, holding the
// value and its unit in 14/500 black (the main text colour in the dark set where black
// would not read on the bubble).
class MetricGaugeTooltip : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kBubbleHeight = 30;
    static constexpr int kMaxWidth = 200;

    MetricGaugeTooltip(MetricValue value, ColorRef colour, QWidget* parent = nullptr);

    const MetricValue& value() const { return value_; }
    // The colour as painted now.
    QColor colour() const { return colour_.resolve(this); }
    void setColour(ColorRef colour);
    QString text() const;
    TrianglePainter* pointer() const { return pointer_; }
    // The bubble's rectangle in the widget.
    QRectF bubbleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    double bubbleWidth() const;

    MetricValue value_;
    ColorRef colour_;
    TrianglePainter* pointer_;
};

}  // namespace tavri

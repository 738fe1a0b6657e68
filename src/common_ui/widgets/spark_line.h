// common_ui/widgets/spark_line: the small line chart of a metric's samples. The chart is a plain
// model (scales, axes, annotations), laid out into a rectangle by a pure function and drawn by one
// painter; SparkLine is the view that stacks a heading over a 60-high box holding it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QLineF>
#include <QMargins>
#include <QMarginsF>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "common_ui/widgets/time_series_measurement.h"
#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/text_style.h"

class QPainter;

namespace tavri {

// A linear scale. An end that is not given is fitted to the data: the lowest or the highest
// sample; when the range comes out empty (no samples, all equal) the upper end is the lower
// plus 1. Without ticks the scale has one at each end; without a formatter a tick is labelled
// with its value.
struct ChartLinearScale {
    std::optional<double> min;
    std::optional<double> max;
    std::optional<std::vector<double>> ticks;
    std::function<QString(double)> formatter;
};

// A scale fitted to the data it is used with.
struct ResolvedScale {
    double min = 0;
    double max = 1;
    std::vector<double> ticks;
    QStringList tickLabels;

    // 0 at the lower end, 1 at the upper end.
    double normalise(double value) const { return (value - min) / (max - min); }
};

ResolvedScale resolveScale(const ChartLinearScale& scale, const std::vector<double>& data);

struct ChartStroke {
    ColorRef color = ColorToken::grey9;
    double width = 1;
    Qt::PenCapStyle cap = Qt::SquareCap;
};

// A text of the chart. Its alignment says on which side of the anchor it lies: left puts its
// right edge on the anchor, bottom puts its top edge there, a centre centres it.
struct ChartLabelStyle {
    TextStyle text = TextStyle::regular12;
    ColorRef color = ColorToken::grey9;
    QPointF offset;
    std::optional<Qt::Alignment> align;  // none: the axis's own side
};

struct ChartTickMark {
    double length = 6;
    ChartStroke stroke;
};

enum class ChartDimension { x, y };

// One axis. The x axis is horizontal, its ticks below the line; the y axis vertical, its ticks
// left of the line. `flip` puts the ticks on the other side, and labels without an alignment
// of their own with them. `position` is where the line crosses the other dimension, as a share
// of that scale's range (0: its lower end).
struct ChartAxis {
    ChartDimension dimension = ChartDimension::x;
    std::string variable;
    double position = 0;
    bool flip = false;
    std::optional<ChartStroke> line;
    std::optional<ChartTickMark> tickMark;
    std::optional<ChartLabelStyle> label;
};

// A tag at a point given in the data's values (x, y), moved by the style's offset.
struct ChartAnnotation {
    QString text;
    QPointF at;
    ChartLabelStyle style;
};

// Everything a SparkLine draws but its heading.
struct SparkLineChart {
    std::vector<double> values;  // y of the points; x is each one's position
    ColorRef lineColour = ColorToken::grey9;
    double lineWidth = 2;
    ChartLinearScale xScale;
    std::optional<ChartLinearScale> yScale;  // none: both ends fitted to the data
    std::vector<ChartAxis> axes;
    std::vector<ChartAnnotation> annotations;
    QMarginsF padding;  // between the chart's rectangle and its plot
};

// A text placed by the layout; its rectangle follows once the text is measured.
struct ChartText {
    QString text;
    QPointF anchor;
    Qt::Alignment align;
    ChartLabelStyle style;
};

struct ChartSegment {
    QLineF line;
    ChartStroke stroke;
};

// A chart laid out in a rectangle, in the rectangle's coordinates.
struct ChartLayout {
    ResolvedScale x;
    ResolvedScale y;
    QRectF plot;
    QPolygonF line;
    ChartStroke lineStroke;
    std::vector<ChartSegment> axisLines;
    std::vector<ChartSegment> tickMarks;
    std::vector<ChartText> texts;  // tick labels, then annotations
};

ChartLayout layoutChart(const SparkLineChart& chart, const QRectF& area);

// The rectangle of a text of `size` lying by `align` at `anchor`.
QRectF placeChartText(QPointF anchor, QSizeF size, Qt::Alignment align);
// The measured rectangle of a placed text.
QRectF chartTextRect(const ChartText& text);

// Draws a laid-out chart, its colours read from `colourSource`'s set.
void paintChart(QPainter& painter, const ChartLayout& layout, const QWidget* colourSource);

struct SparkLineOptions {
    TimeSeries samples;
    QWidget* heading = nullptr;  // taken over; may be null
    ColorRef colour = ColorToken::grey9;
    QMargins margin;
    std::vector<ChartAxis> axes;
    std::vector<ChartAnnotation> annotations;
    ChartLinearScale xScale;
    std::optional<ChartLinearScale> yScale;
    QMarginsF padding;
    std::optional<int> width;  // none: the width it is given
};

// The heading 20 below the top, over a box 60 high (and `width` wide) inside `margin` holding
// the chart. Texts reaching beyond the margin widen it rather than being cut off.
class SparkLine : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kChartHeight = 60;
    static constexpr int kHeadingTop = 20;

    explicit SparkLine(SparkLineOptions options, QWidget* parent = nullptr);

    const SparkLineChart& chart() const { return chart_; }
    // New samples and x scale in place, for a chart that follows a live series.
    void setSamples(const TimeSeries& samples, ChartLinearScale xScale);
    QWidget* heading() const { return heading_; }
    QMargins margin() const { return margin_; }
    // The margin in use: the given one, grown where texts need more room.
    QMargins effectiveMargin() const;
    // The box the chart is drawn in, and its layout there.
    QRectF chartRect() const;
    ChartLayout currentLayout() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    SparkLineChart chart_;
    QWidget* heading_;
    QMargins margin_;
    std::optional<int> width_;
};

}  // namespace tavri

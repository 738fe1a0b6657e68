/*
 * Turns a chart model into lines and anchored texts, then draws them. resolveScale fits the
 * scales, layoutChart maps samples, axes and annotations into the plot, and paintChart strokes the
 * result. SparkLine keeps the model and lays it out afresh for each paint and margin query, so
 * there is no cached layout to invalidate. The margin comes first: effectiveMargin makes a trial
 * layout at a fixed width to see how far the texts reach, and chartRect, the size hints and
 * painting build on its answer.
 */
#include "common_ui/widgets/spark_line.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QPainter>

namespace tavri {
namespace {

// The width the extra margin is measured at: texts anchored at the chart's edges need the same
// room at any width.
constexpr double kMeasureWidth = 300;

QPen strokePen(const ChartStroke& stroke, const QWidget* colourSource) {
    QPen pen(stroke.color.resolve(colourSource), stroke.width);
    pen.setCapStyle(stroke.cap);
    return pen;
}

Qt::Alignment horizontalDefault(bool flip) {
    return Qt::AlignHCenter | (flip ? Qt::AlignTop : Qt::AlignBottom);
}

Qt::Alignment verticalDefault(bool flip) {
    return Qt::AlignVCenter | (flip ? Qt::AlignRight : Qt::AlignLeft);
}

// Reads out.plot, out.x and out.y, so layoutChart has to fill these before the call. Widget y
// grows downwards, hence the subtraction from the plot's bottom: position 0 puts the x axis on the
// bottom edge, 1 on the top edge.
void layoutAxis(const ChartAxis& axis, ChartLayout& out) {
    const QRectF& plot = out.plot;
    const bool horizontal = axis.dimension == ChartDimension::x;
    const ResolvedScale& scale = horizontal ? out.x : out.y;
    // Ticks and default labels go below the x axis and left of the y axis, unless flipped.
    const double outward = axis.flip ? -1 : 1;
    const double crossing = horizontal ? plot.bottom() - axis.position * plot.height()
                                       : plot.left() + axis.position * plot.width();
    if (axis.line) {
        const QLineF line = horizontal ? QLineF(plot.left(), crossing, plot.right(), crossing)
                                       : QLineF(crossing, plot.top(), crossing, plot.bottom());
        out.axisLines.push_back({line, *axis.line});
    }
    for (std::size_t i = 0; i < scale.ticks.size(); ++i) {
        const double at = horizontal
                              ? plot.left() + scale.normalise(scale.ticks[i]) * plot.width()
                              : plot.bottom() - scale.normalise(scale.ticks[i]) * plot.height();
        const QPointF onLine = horizontal ? QPointF(at, crossing) : QPointF(crossing, at);
        if (axis.tickMark) {
            // Unflipped, a length of 6 ends 6 below the x axis or 6 to the left of the y axis;
            // flip negates the length.
            const double length = axis.tickMark->length * outward;
            const QPointF end =
                horizontal ? onLine + QPointF(0, length) : onLine - QPointF(length, 0);
            out.tickMarks.push_back({QLineF(onLine, end), axis.tickMark->stroke});
        }
        // flip picks only the default side. The style's offset is added as given, not mirrored.
        if (axis.label) {
            const Qt::Alignment align = axis.label->align.value_or(
                horizontal ? horizontalDefault(axis.flip) : verticalDefault(axis.flip));
            out.texts.push_back({scale.tickLabels.value(static_cast<qsizetype>(i)),
                                 onLine + axis.label->offset, align, *axis.label});
        }
    }
}

}  // namespace

ResolvedScale resolveScale(const ChartLinearScale& scale, const std::vector<double>& data) {
    ResolvedScale out;
    // For empty data both iterators are the end, so the lines below check data.empty() before
    // dereferencing them.
    const auto [lowest, highest] = std::minmax_element(data.begin(), data.end());
    out.min = scale.min.value_or(data.empty() ? 0.0 : *lowest);
    out.max = scale.max.value_or(data.empty() ? out.min : *highest);
    // Keeps normalise from dividing by zero: samples that are all 7 give the range 7 to 8, and the
    // line runs along the plot's bottom. The negated test also catches a NaN upper end, which a
    // plain "max <= min" would let through.
    if (!(out.max > out.min))
        out.max = out.min + 1;
    // Taken after the widening above, so equal samples of 7 get default ticks at 7 and 8.
    out.ticks = scale.ticks.value_or(std::vector<double>{out.min, out.max});
    for (double tick : out.ticks)
        out.tickLabels.append(scale.formatter ? scale.formatter(tick) : QString::number(tick));
    return out;
}

// A sample's x is its index: with a fitted x scale, four samples span 0 to 3 and land at 0, 100,
// 200 and 300 in a plot 300 wide, while a single one sits at the left edge. Nothing is clamped, so
// a value outside a given scale's range is placed outside the plot.
ChartLayout layoutChart(const SparkLineChart& chart, const QRectF& area) {
    ChartLayout out;
    std::vector<double> positions(chart.values.size());
    std::iota(positions.begin(), positions.end(), 0.0);
    out.x = resolveScale(chart.xScale, positions);
    out.y = resolveScale(chart.yScale.value_or(ChartLinearScale{}), chart.values);
    out.plot = area.marginsRemoved(chart.padding);
    out.lineStroke = {chart.lineColour, chart.lineWidth, Qt::RoundCap};
    for (std::size_t i = 0; i < chart.values.size(); ++i) {
        out.line << QPointF(
            out.plot.left() + out.x.normalise(positions[i]) * out.plot.width(),
            out.plot.bottom() - out.y.normalise(chart.values[i]) * out.plot.height());
    }
    for (const ChartAxis& axis : chart.axes)
        layoutAxis(axis, out);
    for (const ChartAnnotation& annotation : chart.annotations) {
        const QPointF at(
            out.plot.left() + out.x.normalise(annotation.at.x()) * out.plot.width(),
            out.plot.bottom() - out.y.normalise(annotation.at.y()) * out.plot.height());
        out.texts.push_back({annotation.text, at + annotation.style.offset,
                             annotation.style.align.value_or(Qt::AlignCenter), annotation.style});
    }
    return out;
}

// For example, a 30 by 12 text at anchor (100, 40) with left and bottom covers x 70 to 100 and y
// 40 to 52. A direction without a left/right or top/bottom flag is centred.
QRectF placeChartText(QPointF anchor, QSizeF size, Qt::Alignment align) {
    double left = anchor.x() - size.width() / 2;
    if (align & Qt::AlignLeft)
        left = anchor.x() - size.width();
    else if (align & Qt::AlignRight)
        left = anchor.x();
    double top = anchor.y() - size.height() / 2;
    if (align & Qt::AlignTop)
        top = anchor.y() - size.height();
    else if (align & Qt::AlignBottom)
        top = anchor.y();
    return QRectF(QPointF(left, top), size);
}

// The layout options must match those in paintChart, or the margin grown from this rectangle would
// not fit the text as drawn.
QRectF chartTextRect(const ChartText& text) {
    StyledTextLayout measure(text.text, text.style.text, {Qt::AlignLeft, false, 1, false});
    return placeChartText(text.anchor, measure.layout(-1), text.align);
}

void paintChart(QPainter& painter, const ChartLayout& layout, const QWidget* colourSource) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto* segments : {&layout.axisLines, &layout.tickMarks}) {
        for (const ChartSegment& segment : *segments) {
            painter.setPen(strokePen(segment.stroke, colourSource));
            painter.drawLine(segment.line);
        }
    }
    if (!layout.line.isEmpty()) {
        QPen pen = strokePen(layout.lineStroke, colourSource);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        // A polyline needs two points to show anything, so a single sample is drawn as a point,
        // which the round cap turns into a dot as wide as the line.
        if (layout.line.size() == 1)
            painter.drawPoint(layout.line.front());
        else
            painter.drawPolyline(layout.line);
    }
    // Restored before the texts, so that the antialiasing hint and the line's pen do not carry
    // over to them.
    painter.restore();
    for (const ChartText& text : layout.texts) {
        StyledTextLayout lines(text.text, text.style.text, {Qt::AlignLeft, false, 1, false});
        const QRectF rect = placeChartText(text.anchor, lines.layout(-1), text.align);
        painter.setPen(text.style.color.resolve(colourSource));
        lines.draw(painter, rect.topLeft());
    }
}

SparkLine::SparkLine(SparkLineOptions options, QWidget* parent)
    : QWidget(parent), heading_(options.heading), margin_(options.margin), width_(options.width) {
    chart_.values.reserve(options.samples.size());
    for (const TimeSeriesMeasurement& sample : options.samples)
        chart_.values.push_back(sample.value);
    chart_.lineColour = options.colour;
    chart_.xScale = std::move(options.xScale);
    chart_.yScale = std::move(options.yScale);
    chart_.axes = std::move(options.axes);
    chart_.annotations = std::move(options.annotations);
    chart_.padding = options.padding;
    // The heading becomes a child, deleted along with this widget. It is placed by hand and not by
    // a layout, so resizeEvent has to keep its width in step.
    if (heading_ != nullptr) {
        heading_->setParent(this);
        heading_->move(0, kHeadingTop);
    }
    setSizePolicy(width_ ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The y scale, axes and annotations stay as constructed. The geometry is updated too, because new
// tick labels can change the effective margin and with it the size hints.
void SparkLine::setSamples(const TimeSeries& samples, ChartLinearScale xScale) {
    chart_.values.clear();
    chart_.values.reserve(samples.size());
    for (const TimeSeriesMeasurement& sample : samples)
        chart_.values.push_back(sample.value);
    chart_.xScale = std::move(xScale);
    updateGeometry();
    update();
}

// Measures how far texts reach past the outer edge of the given margin and rounds that up to whole
// pixels. With a left margin of 10, a label starting at -4.2 adds 5, giving 15, and is then drawn
// from 0.8. The widget's own width would be circular here, since chartRect derives the chart's
// width from this margin.
QMargins SparkLine::effectiveMargin() const {
    const QRectF area(margin_.left(), margin_.top(), kMeasureWidth, kChartHeight);
    QRectF reach = area;
    for (const ChartText& text : layoutChart(chart_, area).texts)
        reach |= chartTextRect(text);
    const QRectF outer = area.marginsAdded(QMarginsF(margin_));
    auto beyond = [](double by) { return std::max(0, static_cast<int>(std::ceil(by))); };
    return margin_ +
           QMargins(beyond(outer.left() - reach.left()), beyond(outer.top() - reach.top()),
                    beyond(reach.right() - outer.right()), beyond(reach.bottom() - outer.bottom()));
}

QRectF SparkLine::chartRect() const {
    const QMargins m = effectiveMargin();
    // A fixed width is used whatever the widget's size; otherwise a widget narrower than its
    // margins gives a chart of width 0, not a negative one.
    const double width = width_ ? *width_ : std::max(0, this->width() - m.left() - m.right());
    return QRectF(m.left(), m.top(), width, kChartHeight);
}

ChartLayout SparkLine::currentLayout() const {
    return layoutChart(chart_, chartRect());
}

QSize SparkLine::sizeHint() const {
    const QMargins m = effectiveMargin();
    // Heading and chart share the same height rather than being added up, so the top margin has to
    // leave room for the heading. Margins of 50 and 10 give 120, and only a heading taller than
    // 100 raises that.
    int height = kChartHeight + m.top() + m.bottom();
    if (heading_ != nullptr)
        height = std::max(height, kHeadingTop + heading_->sizeHint().height());
    const int inner = width_.value_or(200);
    return QSize(inner + m.left() + m.right(), height);
}

QSize SparkLine::minimumSizeHint() const {
    const QSize hint = sizeHint();
    const QMargins m = effectiveMargin();
    // Without a fixed width the chart may shrink to nothing, leaving just the margins.
    return QSize(width_ ? hint.width() : m.left() + m.right(), hint.height());
}

void SparkLine::resizeEvent(QResizeEvent*) {
    if (heading_ != nullptr)
        heading_->setGeometry(0, kHeadingTop, width(), heading_->sizeHint().height());
}

void SparkLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintChart(painter, currentLayout(), this);
}

}  // namespace tavri

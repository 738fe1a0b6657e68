#include "common_ui/history/graph_widget.h"

#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_ref.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QCandlestickSeries>
#include <QCandlestickSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <cmath>
#include <functional>
#include <map>

namespace tavri {

namespace {

constexpr int kGap = 24;
constexpr int kLegendDot = 12;

QColor tokenColour(const QWidget* widget, ColorToken token) {
    return ColorRef(token).resolve(widget);
}

// A dot of the legend.
class LegendDot : public QWidget {
  public:
    LegendDot(ColorToken colour, QWidget* parent = nullptr) : QWidget(parent), colour_(colour) {
        setFixedSize(kLegendDot, kLegendDot);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tokenColour(this, colour_));
        p.drawEllipse(QRectF(rect()));
    }

  private:
    ColorToken colour_;
};

// Keeps the plot area at least 40 short of the right edge (more when the widest value label
// needs it) and, above the bottom, 24 for the bucket labels and the room of the axis's name,
// and tells the chart its plot's size.
class GraphChartView : public QChartView {
  public:
    GraphChartView(QChart* chart, int freeRight, std::function<void(QSizeF)> onPlotSize)
        : QChartView(chart), freeRight_(freeRight), onPlotSize_(std::move(onPlotSize)) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        // The plot area and the axes' ranges are set before the chart takes its new size, so
        // that it lays itself out once.
        const QRectF plot(
            0, 0, std::max(1, width() - freeRight_),
            std::max(1, height() - GraphWidget::kFreeBottom - GraphWidget::kNameRoom));
        if (plot != plot_) {
            plot_ = plot;
            if (onPlotSize_)
                onPlotSize_(plot.size());
            chart()->setPlotArea(plot);
        }
        QChartView::resizeEvent(event);
    }

  private:
    QRectF plot_;
    int freeRight_;
    std::function<void(QSizeF)> onPlotSize_;
};

// The widest of the value axis's labels.
int widestValueLabel(const GraphAxisBounds& bounds, int decimals, const QString& suffix,
                     const QFont& font) {
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const double tick : valueAxisTicks(bounds))
        widest =
            std::max(widest, metrics.horizontalAdvance(valueAxisLabel(tick, decimals, suffix)));
    return widest;
}

// How far an axis reaches past [lower, upper] for the dots at its ends to show whole on a plot
// `pixels` long.
double dotPad(double lower, double upper, double pixels) {
    const double radius = GraphWidget::kDotSize / 2.0;
    return (upper - lower) * radius / std::max(1.0, pixels - 2 * radius);
}

QScatterSeries* dotSeries(const std::vector<GraphPoint>& points, bool maxima) {
    auto* series = new QScatterSeries;
    series->setMarkerShape(QScatterSeries::MarkerShapeCircle);
    series->setMarkerSize(GraphWidget::kDotSize);
    for (size_t i = 0; i < points.size(); ++i) {
        const GraphPoint& p = points[i];
        const double value = maxima ? p.maximum.value_or(NAN) : p.average;
        if (!std::isnan(value))
            series->append(double(i), value);
    }
    return series;
}

QCandlestickSeries* candlestickSeries(const std::vector<GraphPoint>& points) {
    auto* series = new QCandlestickSeries;
    series->setMinimumColumnWidth(GraphWidget::kBarWidth);
    series->setMaximumColumnWidth(GraphWidget::kBarWidth);
    series->setBodyWidth(1.0);
    series->setBodyOutlineVisible(false);
    series->setCapsVisible(false);
    for (size_t i = 0; i < points.size(); ++i) {
        const GraphPoint& p = points[i];
        if (std::isnan(p.average) || !p.maximum || std::isnan(*p.maximum))
            continue;
        // Open and low at the average, close and high at the maximum.
        series->append(new QCandlestickSet(p.average, *p.maximum, p.average, *p.maximum,
                                           double(i) * GraphWidget::kBarStampsPerBucket));
    }
    return series;
}

}  // namespace

QStringList distinctAxisLabels(const QStringList& labels) {
    std::map<QString, int> seen;
    QStringList out;
    out.reserve(labels.size());
    for (const QString& label : labels) {
        const int copies = seen[label]++;
        out << label + QString(copies, QChar(0x200B));
    }
    return out;
}

GraphWidget::GraphWidget(const GraphBucketTable& table, GraphType type, QString bucketName,
                         QWidget* parent)
    : TavriCard(parent), type_(type), points_(graphPoints(table, type)) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    title_ = new TavriText(graphTitle(type), TextStyle::medium16);
    column->addWidget(title_);
    column->addSpacing(kGap);
    if (!hasGraphData(points_)) {
        noData_ = new TavriText(
            QStringLiteral("Não há nenhum dado para essa métrica no período escolhido."),
            TextStyle::regular14);
        noData_->setAlignment(Qt::AlignCenter);
        column->addWidget(noData_);
    } else {
        column->addWidget(buildChart(table, bucketName));
        column->addSpacing(kGap);
        column->addWidget(buildLegend());
    }
    setChild(body);
    applyColours();
}

QWidget* GraphWidget::buildChart(const GraphBucketTable& table, const QString& bucketName) {
    chart_ = new QChart;
    chart_->legend()->hide();
    chart_->setBackgroundVisible(false);
    chart_->setBackgroundRoundness(0);
    chart_->setMargins(QMargins(0, 0, 0, 0));
    chart_->layout()->setContentsMargins(0, 0, 0, 0);
    chart_->setAnimationOptions(QChart::NoAnimation);

    bars_ = candlestickSeries(points_);
    averages_ = dotSeries(points_, false);
    maxima_ = dotSeries(points_, true);
    chart_->addSeries(bars_);
    chart_->addSeries(averages_);
    chart_->addSeries(maxima_);

    valueAxis_ = new QValueAxis;
    const GraphAxisBounds bounds = graphAxisBounds(points_).value_or(GraphAxisBounds{0, 1});
    valueAxis_->setRange(bounds.lower, bounds.upper);
    valueAxis_->setTickCount(kValueAxisTicks);
    // The ticks sit on round values, whatever the bounds and the room the axis takes past them
    // for the dots.
    const std::vector<double> ticks = valueAxisTicks(bounds);
    valueAxis_->setTickType(QValueAxis::TicksDynamic);
    valueAxis_->setTickAnchor(ticks.front());
    valueAxis_->setTickInterval(ticks.size() > 1 ? ticks[1] - ticks[0]
                                                 : bounds.upper - bounds.lower + 1);
    // %i takes the value cut to a whole number, toward zero.
    const int decimals = valueAxisDecimals(bounds);
    // "5,5 ms", as the other screens write numbers. Only a format with a precision is
    // localised: whole numbers keep "%i", which cuts toward zero.
    chart_->setLocalizeNumbers(decimals > 0);
    chart_->setLocale(chartLocale());
    valueAxis_->setLabelFormat(
        (decimals == 0 ? QStringLiteral("%i") : QStringLiteral("%.%1f").arg(decimals)) +
        unitSuffix(type_));
    valueAxis_->setGridLineVisible(true);
    valueAxis_->setMinorGridLineVisible(false);
    valueAxis_->setLineVisible(false);
    valueAxis_->setLabelsFont(TextStyle{10, 400, 1.5, std::nullopt}.font());

    bucketAxis_ = new QCategoryAxis;
    bucketAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    for (const GraphBucket& bucket : table)
        bucketLabels_ << bucket.label;
    setBucketLabelStep(bucketLabelStep(bucketLabels_.size(), kAssumedPlotWidth));
    const QStringList& labels = bucketLabels_;
    bucketAxis_->setRange(-0.5, std::max<double>(0.5, double(labels.size()) - 0.5));
    bucketAxis_->setStartValue(-0.5);
    bucketAxis_->setGridLineVisible(false);
    bucketAxis_->setLineVisible(false);
    bucketAxis_->setLabelsFont(TextStyle::regular14.font());
    bucketAxis_->setTitleText(bucketName);
    bucketAxis_->setTitleFont(TextStyle::regular12.font());

    // Candlesticks take no category axis: they stand on a hidden time axis of the same span,
    // a bucket every kBarStampsPerBucket milliseconds.
    barAxis_ = new QDateTimeAxis;
    const qint64 span = kBarStampsPerBucket;
    barAxis_->setRange(
        QDateTime::fromMSecsSinceEpoch(-span / 2, Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(
            std::max<qint64>(span / 2, qint64(labels.size()) * span - span / 2), Qt::UTC));
    barAxis_->setVisible(false);

    chart_->addAxis(valueAxis_, Qt::AlignRight);
    chart_->addAxis(bucketAxis_, Qt::AlignBottom);
    chart_->addAxis(barAxis_, Qt::AlignBottom);
    for (QAbstractSeries* series : chart_->series()) {
        series->attachAxis(valueAxis_);
        series->attachAxis(series == bars_ ? static_cast<QAbstractAxis*>(barAxis_) : bucketAxis_);
    }

    // Half a dot more at either end of both axes, so that the dots at the ends stay whole.
    const double buckets = double(labels.size());
    auto fitRange = [this, buckets, bounds](QSizeF plot) {
        setBucketLabelStep(bucketLabelStep(bucketLabels_.size(), plot.width()));
        const double pad = dotPad(-0.5, buckets - 0.5, plot.width());
        bucketAxis_->setRange(-0.5 - pad, buckets - 0.5 + pad);
        const double stamps = double(kBarStampsPerBucket);
        barAxis_->setRange(
            QDateTime::fromMSecsSinceEpoch(qint64((-0.5 - pad) * stamps), Qt::UTC),
            QDateTime::fromMSecsSinceEpoch(qint64((buckets - 0.5 + pad) * stamps), Qt::UTC));
        const double valuePad = dotPad(bounds.lower, bounds.upper, plot.height());
        valueAxis_->setRange(bounds.lower - valuePad, bounds.upper + valuePad);
    };
    const int labelRoom =
        widestValueLabel(bounds, decimals, unitSuffix(type_), valueAxis_->labelsFont()) + 8;
    view_ = new GraphChartView(chart_, std::max(kFreeRight, labelRoom), fitRange);
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setStyleSheet(QStringLiteral("background: transparent"));
    view_->setAttribute(Qt::WA_TranslucentBackground);
    view_->setFixedHeight(kChartHeight + kNameRoom);
    return view_;
}

int bucketLabelStep(qsizetype buckets, double plotWidth) {
    const double fitting = std::max(1.0, plotWidth / GraphWidget::kLabelSpacing);
    return std::max(1, int(std::ceil(double(buckets) / fitting)));
}

void GraphWidget::setBucketLabelStep(int step) {
    if (step == labelStep_)
        return;
    labelStep_ = step;
    for (const QString& label : bucketAxis_->categoriesLabels())
        bucketAxis_->remove(label);
    QStringList shown;
    for (qsizetype i = 0; i < bucketLabels_.size(); i += step)
        shown << bucketLabels_[i];
    shown = distinctAxisLabels(shown);
    qsizetype at = 0;
    for (qsizetype i = 0; i < bucketLabels_.size(); i += step)
        bucketAxis_->append(shown[at++], double(i));
}

QWidget* GraphWidget::buildLegend() {
    auto* legend = new QWidget;
    auto* row = new QHBoxLayout(legend);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new LegendDot(ColorToken::chart2));
    row->addWidget(new TavriText(QStringLiteral("Valor máximo"), TextStyle::regular14));
    row->addSpacing(16);
    row->addWidget(new LegendDot(ColorToken::chart1));
    row->addWidget(new TavriText(QStringLiteral("Média"), TextStyle::regular14));
    row->addStretch(1);
    return legend;
}

void GraphWidget::tokensChanged() {
    TavriCard::tokensChanged();
    applyColours();
}

bool GraphWidget::event(QEvent* event) {
    // The chart keeps the colours it is given: a card built outside the colour scope it is
    // then shown in takes that scope's colours before its first frame.
    const QEvent::Type type = event->type();
    if (type == QEvent::Polish || type == QEvent::ParentChange || type == QEvent::Show) {
        const TavriColors* scope = TavriColors::maybeOf(this);
        if (scope && &scope->tokens() != applied_)
            applyColours();
    }
    return TavriCard::event(event);
}

void GraphWidget::applyColours() {
    const TavriColors* scope = TavriColors::maybeOf(this);
    if (!chart_ || !scope)
        return;
    applied_ = &scope->tokens();
    const QColor chart1 = tokenColour(this, ColorToken::chart1);
    const QColor chart2 = tokenColour(this, ColorToken::chart2);
    const QColor text = tokenColour(this, ColorToken::commonText);
    QColor grid = text;
    grid.setAlphaF(0.12f);

    averages_->setColor(chart1);
    averages_->setBorderColor(chart1);
    maxima_->setColor(chart2);
    maxima_->setBorderColor(chart2);

    QLinearGradient gradient(0, 1, 0, 0);  // bottom to top of each bar
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, chart1);
    gradient.setColorAt(1, chart2);
    bars_->setPen(Qt::NoPen);
    bars_->setBrush(gradient);
    for (QCandlestickSet* set : bars_->sets()) {
        set->setPen(Qt::NoPen);
        set->setBrush(gradient);
    }

    valueAxis_->setLabelsColor(text);
    valueAxis_->setGridLineColor(grid);
    bucketAxis_->setLabelsColor(text);
    bucketAxis_->setTitleBrush(text);
}

}  // namespace tavri

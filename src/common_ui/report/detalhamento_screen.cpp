/*
 * Turns one stored measurement into a page of metric cards for one IP family at a time. The
 * constructor and each pick in the selector take the same path: compute() fills family_, series_,
 * values_ and allEmpty_ from the measurement, then rebuild() throws the old widgets away and draws
 * new ones from those fields, so compute() has to run first. metricCard() joins the shown value
 * with a chart and a statistics row, whose inputs come from renderGraphLine() and
 * detailStatistics(), two free functions that touch no widget. Bandwidth samples are held in bits
 * per second and become Mbps only when they are turned into text.
 */
#include "common_ui/report/detalhamento_screen.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/ascii_case.h"
#include "tavri_common/number.h"
#include "tavri_common/qt_text.h"
#include "tavri_common/statistics.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/segmented_button.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/text/tavri_text.h"

namespace tavri {
namespace {

bool isBandwidth(Metrics metric) {
    return metric == Metrics::download || metric == Metrics::upload;
}

// Whole number, halves away from zero.
QString wholeText(double value) {
    // Rounding comes before the cast because the cast alone would cut the fraction: 12.7 gives 13,
    // not 12. The value must be finite and fit in an int64_t, or the cast is undefined.
    return QString::fromStdString(
        number::integerText(static_cast<int64_t>(number::roundDecimals(value, 0))));
}

// A bit rate in Mbps, the value text only.
QString mbpsText(double bitsPerSecond) {
    // An empty value text becomes "0", so a caller that appends the unit does not end up with a
    // unit standing alone.
    const std::string text = formatBandwidth(bitsPerSecond, BandwidthUnit::mbps).value;
    return text.empty() ? QStringLiteral("0") : QString::fromStdString(text);
}

// The unit of a shown bandwidth value, whatever its case ("Kbps" is kbps).
BandwidthUnit unitOfText(std::string_view text) {
    // Tries the label of each enum member in turn; a text that matches none of them, the empty one
    // included, ends as unknown unless a label equals it.
    for (BandwidthUnit unit : enumMembers<BandwidthUnit>()) {
        if (equalsIgnoringCase(label(unit), text))
            return unit;
    }
    return BandwidthUnit::unknown;
}

QString bandwidthMedian(const MetricValue* shown) {
    // A value already in Mbps passes through as text, which keeps the digits exactly as the
    // measurement shows them. Any other unit goes through a number and back.
    if (shown != nullptr && shown->unit == "Mbps")
        return QString::fromStdString(shown->value);
    // A null `shown` and a text that does not parse both count as 0, so the conversion below still
    // has a number to work on.
    const double value = shown != nullptr ? number::parseReal(shown->value).value_or(0) : 0;
    const BandwidthUnit from = shown != nullptr ? unitOfText(shown->unit) : BandwidthUnit::unknown;
    return plainDecimalText(convertBandwidthTo(value, from, BandwidthUnit::mbps));
}

ChartLabelStyle chartText(QPointF offset = {}, std::optional<Qt::Alignment> align = std::nullopt) {
    ChartLabelStyle style;
    style.text = TextStyle::regular12;
    style.color = ColorToken::grey9;
    style.offset = offset;
    style.align = align;
    return style;
}

// Both axes share stroke, tick marks and position 0; the arguments carry what differs between x
// and y.
ChartAxis chartAxis(ChartDimension dimension, std::string variable, bool flip,
                    ChartLabelStyle label) {
    ChartAxis axis;
    axis.dimension = dimension;
    axis.variable = std::move(variable);
    axis.position = 0;
    axis.flip = flip;
    axis.line = ChartStroke{ColorToken::grey9, 2, Qt::SquareCap};
    axis.tickMark = ChartTickMark{6, ChartStroke{ColorToken::grey9, 1, Qt::SquareCap}};
    axis.label = label;
    return axis;
}

}  // namespace

QString plainDecimalText(double value) {
    // to_chars would write "inf" or "nan" for these, which is no decimal text.
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // hence no trailing zeros. In fixed form the largest double has 309 digits before the point
    // and the smallest has 324 after it, so 400 characters hold every finite value and the error
    // code needs no check.
    char buffer[400];
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    return QString::fromLatin1(buffer, end - buffer);
}

DetailStatistics detailStatistics(Metrics metric, const TimeSeries& series,
                                  const MetricValue* shown) {
    // The values are copied before sorting, since the series itself must stay in time order for
    // the chart. After the sort the two ends are the minimum and the maximum.
    std::vector<double> v;
    v.reserve(series.size());
    for (const TimeSeriesMeasurement& sample : series)
        v.push_back(sample.value);
    std::sort(v.begin(), v.end());
    const double minimum = v.empty() ? 0 : v.front();
    const double maximum = v.empty() ? 0 : v.back();
    // The start value 0.0 makes accumulate add in double; an int 0 would cut each partial sum.
    // Samples 10, 20 and 25 give 55 / 3 = 18.33, rounded to 18. For bandwidth this rounding is to
    // a whole bit per second, before the change to Mbps. The empty check avoids dividing by zero.
    const double average =
        v.empty() ? 0
                  : number::roundDecimals(std::accumulate(v.begin(), v.end(), 0.0) / v.size(), 0);

    // One unit serves all four texts, so each branch has to deliver its numbers in the metric's
    // default unit.
    DetailStatistics out;
    out.unit = toQString(defaultUnit(metric));
    if (isBandwidth(metric)) {
        out.average = mbpsText(average);
        out.minimum = mbpsText(minimum);
        out.maximum = mbpsText(maximum);
        out.median = bandwidthMedian(shown);
    } else {
        out.average = wholeText(average);
        out.minimum = wholeText(minimum);
        out.maximum = wholeText(maximum);
        // Taken as it stands, without a look at its unit, so the shown value must already be in
        // the metric's default unit.
        out.median = shown != nullptr ? QString::fromStdString(shown->value) : QStringLiteral("0");
    }
    return out;
}

SparkLineOptions renderGraphLine(Metrics metric, const TimeSeries& series, int position) {
    const auto [lowest, highest] =
        std::minmax_element(series.begin(), series.end(),
                            [](const TimeSeriesMeasurement& a, const TimeSeriesMeasurement& b) {
                                return a.value < b.value;
                            });
    // For an empty series minmax_element returns the end iterator twice, which must not be
    // dereferenced.
    const double minimum = series.empty() ? 0 : lowest->value;
    const double maximum = series.empty() ? 0 : highest->value;
    // The x axis runs over sample indexes, so 12 samples end at 11. The floor of 1 keeps the axis
    // from having zero width with one sample or none. The size is cast before the subtraction
    // because an unsigned 0 - 1 would wrap round.
    const double x = std::max(static_cast<double>(series.size()) - 1, 1.0);
    // The top of the y axis is the largest sample, or 1 when no sample is positive, so it stays
    // above zero. The value l is the low end for the labels: the minimum if that is negative, else
    // 0.
    const double y = maximum > 0 ? maximum : 1;
    const double l = minimum < 0 ? minimum : 0;
    const bool bandwidth = isBandwidth(metric);

    SparkLineOptions options;
    options.samples = series;
    options.heading = nullptr;
    options.colour = position % 2 == 0 ? ColorToken::grey9 : ColorToken::primaryYellow;
    options.margin = QMargins(25, 0, 30, 25);
    options.padding = QMarginsF(0, 0, 0, 0);
    options.width = std::nullopt;
    // "11" beside "t(s)" reads as the bandwidth test's 11 seconds, on every chart.
    options.xScale = ChartLinearScale{
        0.0, x, std::vector<double>{0, x},
        [](double t) { return t == 0 ? QStringLiteral("0") : QStringLiteral("11"); }};
    // The only tick asked for is y itself, so the exact comparison with t holds. A bandwidth tick
    // is written in Mbps, others as a whole number: a maximum of 37.6 reads "38". The locals are
    // captured by value because the function outlives this call.
    options.yScale =
        ChartLinearScale{0.0, std::nullopt, std::vector<double>{y}, [bandwidth, y, l](double t) {
                             if (bandwidth && t == y)
                                 return mbpsText(t);
                             return wholeText(t == l ? l : y);
                         }};
    options.axes = {
        chartAxis(ChartDimension::x, "index", false, chartText(QPointF(0, 6))),
        chartAxis(ChartDimension::y, "value", true,
                  chartText(QPointF(-6, 0), Qt::AlignLeft | Qt::AlignVCenter)),
    };
    options.annotations = {
        {QStringLiteral("t(s)"), QPointF(x, y),
         chartText(QPointF(10, 45), Qt::AlignBottom | Qt::AlignRight)},
        {toQString(axisLabel(metric)), QPointF(0, y),
         chartText(QPointF(), Qt::AlignTop | Qt::AlignRight)},
    };
    return options;
}

// --- IndicadorStatistico

IndicadorStatistico::IndicadorStatistico(const QString& unit, const QString& median,
                                         const QString& average, const QString& minimum,
                                         const QString& maximum, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("indicador_statistico"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kColumnGap);
    // This stretch and the equal one after the columns keep the pair centred in the row.
    row->addStretch(1);
    static const TextStyle kBold12{12, 700, 1.5, std::nullopt};
    // Line refers to its style without copying it, so kBold12 has to outlive the array below.
    struct Line {
        QString label;
        QString value;
        const TextStyle& style;
    };
    // The outer index is the column and the inner one the line within it. Only the label "Mediana"
    // is bold; its value is drawn in regular type like the others.
    const Line columns[2][2] = {
        {{QStringLiteral("Mediana"), median, kBold12},
         {QStringLiteral("Média"), average, TextStyle::regular12}},
        {{QStringLiteral("M\u00ednimo"), minimum, TextStyle::regular12},
         {QStringLiteral("Máximo"), maximum, TextStyle::regular12}},
    };
    for (const auto& lines : columns) {
        auto* column = transparentBox();
        column->setMinimumWidth(kMinColumnWidth);
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        for (const Line& line : lines) {
            auto* pair = new QHBoxLayout;
            pair->setSpacing(4);
            auto* label = new TavriText(line.label, line.style);
            label->setWrap(false);
            auto* value = new TavriText(line.value + QLatin1Char(' ') + unit, TextStyle::regular12);
            value->setWrap(false);
            value->setAlignment(Qt::AlignRight);
            pair->addWidget(label);
            pair->addStretch(1);
            pair->addWidget(value);
            stack->addLayout(pair);
            // Both lists grow together, because lines() pairs a label with its value by index.
            labels_.append(label);
            values_.append(value);
        }
        row->addWidget(column);
    }
    row->addStretch(1);
}

// The order is that of construction, down the first column and then the second: Mediana, Média,
// Mínimo, Máximo.
QStringList IndicadorStatistico::lines() const {
    QStringList out;
    for (qsizetype i = 0; i < labels_.size(); ++i)
        out.append(labels_[i]->text() + QLatin1Char(' ') + values_[i]->text());
    return out;
}

// --- SegmentedButtonIpFamilyWidget

SegmentedButtonIpFamilyWidget::SegmentedButtonIpFamilyWidget(
    std::function<void(IpFamily)> onSelected, IpFamily selected, QWidget* parent)
    : QWidget(parent) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    button_ = makeTavriSegmentedButton<IpFamily>(std::move(onSelected), selected,
                                                 {IpFamily::ipv4, IpFamily::ipv6},
                                                 QStringLiteral("Protocolo"), kWidth);
    box->addWidget(button_);
}

// --- RenderAllMetricsEmpty

QString RenderAllMetricsEmpty::textFor(std::optional<IpFamily> family) {
    // The middle part brings its own spaces on both sides, so the sentence reads "conectividade em
    // IPv6 durante" with a family and has a single space without one.
    const QString middle =
        family ? QStringLiteral(" em ") + toQString(label(*family)) + QLatin1Char(' ')
               : QStringLiteral(" ");
    return QStringLiteral("Não houve conectividade") + middle +
           QStringLiteral("durante a medição.");
}

RenderAllMetricsEmpty::RenderAllMetricsEmpty(std::optional<IpFamily> family, ColorRef colour,
                                             QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("render_all_metrics_empty"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    text_ = new TavriText(textFor(family), TextStyle::regular14);
    text_->setColorToken(ColorToken::grey9);
    auto* inner = transparentBox();
    auto* padding = new QVBoxLayout(inner);
    padding->setContentsMargins(16, 16, 16, 16);
    padding->addWidget(text_);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(TavriCard::rounded(inner, colour));
}

// --- DetalhamentoScreen

DetalhamentoScreen::DetalhamentoScreen(TavriMeasurementEntity measurement, ColorRef colour,
                                       QWidget* parent)
    : QWidget(parent), measurement_(std::move(measurement)), colour_(colour) {
    setObjectName(QStringLiteral("detalhamento_screen"));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, kGap, 0, 0);
    column_->setSpacing(kGap);
    column_->setAlignment(Qt::AlignTop);
    // The first family is derived from the measurement; the ipv4 default of family_ is overwritten
    // here before anything is drawn.
    compute(determineFirstIpFamilyToShow(&measurement_));
    rebuild();
}

// Changes data only, no widget. Series and values must come from the same family, and allEmpty_ is
// derived from values_, so it is set last.
void DetalhamentoScreen::compute(IpFamily family) {
    family_ = family;
    series_ = convertTavriMeasurementRawValuesToMetric(measurement_.rawValues.readable(), family);
    values_ = convertTavriMeasurementEntityMetricValue(&measurement_, family);
    allEmpty_ = areAllMetricsEmpty(values_);
}

// There is no check for the family already shown, so picking it again also rebuilds the page.
void DetalhamentoScreen::select(IpFamily family) {
    compute(family);
    rebuild();
}

void DetalhamentoScreen::rebuild() {
    // A pick arrives from inside the old selector: it goes once the pick is handled.
    if (selector_ != nullptr) {
        retireWidget(selector_);
    }
    // The cards, the charts and the empty card are children of body_ and die with it, so the
    // pointers to them are cleared right after. On the first run body_ is null and the delete does
    // nothing.
    delete body_;
    body_ = nullptr;
    empty_ = nullptr;
    cards_.clear();
    charts_.clear();
    // Deleting a layout item does not delete its widget, so this empties the column without
    // destroying the retired selector.
    while (column_->count() > 0)
        delete column_->takeAt(0);

    selector_ =
        new SegmentedButtonIpFamilyWidget([this](IpFamily family) { select(family); }, family_);
    column_->addWidget(selector_);
    body_ = transparentBox();
    auto* parts = new QVBoxLayout(body_);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(kGap);
    auto* intro = new TavriText(
        QStringLiteral("São coletadas amostras discretas de cada métrica durante a medição."),
        TextStyle::regular14);
    intro->setColorToken(ColorToken::grey10);
    parts->addWidget(intro);
    if (allEmpty_) {
        empty_ = new RenderAllMetricsEmpty(family_, colour_);
        parts->addWidget(empty_);
    } else {
        auto* cards = new QVBoxLayout;
        cards->setSpacing(kCardGap);
        int position = 0;
        // Every metric takes a position, even one without samples, so a missing chart does not
        // shift the line colours of the cards after it.
        for (const auto& [metric, series] : series_) {
            QWidget* card = metricCard(metric, series, position++);
            cards->addWidget(card);
            cards_.append(card);
        }
        parts->addLayout(cards);
    }
    column_->addWidget(body_);
}

QWidget* DetalhamentoScreen::metricCard(Metrics metric, const std::optional<TimeSeries>& series,
                                        int position) {
    const MetricValue* shown = values_.find(metric);
    MetricsWidgetOptions cell;
    cell.title = toQString(title(metric));
    cell.icon = icon(metric);
    cell.value = shown != nullptr ? *shown : MetricValue{"-", ""};
    cell.cardColor = colour_;
    // A missing series and an empty one differ here: only a missing one turns the tooltip on,
    // while neither gets a chart below.
    cell.showEmptyValueTooltip = isBandwidth(metric) && !series;
    if (const auto why = emptyMetricReason(&measurement_, family_, metric))
        cell.emptyReason = toQString(*why);

    auto* content = transparentBox();
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(new MetricsWidget(cell));
    if (series && !series->empty()) {
        auto* box = transparentBox();
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(22, 12, 22, 12);
        inner->setSpacing(0);
        auto* chart = new SparkLine(renderGraphLine(metric, *series, position));
        inner->addWidget(chart);
        // The same `shown` feeds the cell above and the median here, so both come from one value.
        const DetailStatistics stats = detailStatistics(metric, *series, shown);
        inner->addWidget(new IndicadorStatistico(stats.unit, stats.median, stats.average,
                                                 stats.minimum, stats.maximum));
        stack->addWidget(box);
        // charts_ does not own the chart, which belongs to the card's widget tree; the pointer is
        // good until the next rebuild().
        charts_.emplace_back(metric, chart);
    }
    TavriCard* card = TavriCard::rounded(content, colour_);
    card->setObjectName(QStringLiteral("metric_card_") + toQString(enumName(metric)));
    return card;
}

SparkLine* DetalhamentoScreen::chartOf(Metrics metric) const {
    for (const auto& [key, chart] : charts_) {
        if (key == metric)
            return chart;
    }
    return nullptr;
}

}  // namespace tavri

/*
 * Turns measurement records and metric values into ready-made Qt widgets: a gauge against
 * thresholds, a verdict cell, a metric row and a summary card. The constructors do nearly all the
 * work: they pick texts and colours, nest the rows in margin-free boxes and keep pointers to the
 * labels that the accessors read later. For the gauge, a few free functions map a metric and its
 * class to a segment order and a bubble position, and these must agree with one another. The
 * hand-painted parts look their colours up at paint time, and the bubble is placed whenever its
 * row is resized.
 */
#include "tavri_design_system/results/result_widgets.h"

#include "tavri_common/context_records.h"
#include "tavri_common/qt_text.h"
#include "tavri_common/statistics.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/results/metric_gauge_tooltip.h"
#include "tavri_design_system/text/display_values.h"
#include "tavri_design_system/text/metric_formatter.h"
#include "tavri_design_system/text/tavri_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tavri {

namespace {

// The label is returned without a parent; it gets one when the layout it is added to is installed
// on a widget.
TavriText* oneLine(const QString& text, TextStyle style,
                   ColorToken token = ColorToken::commonText) {
    auto* label = new TavriText(text, style);
    label->setWrap(false);
    label->setColorToken(token);
    return label;
}

// Installing the layout hands it, and the widgets already in it, to the new box. The margins are
// reset here, so a caller that wants padding has to set it on the layout after this call; set
// before, it would be lost.
QWidget* boxOf(QLayout* layout) {
    auto* box = new QWidget;
    box->setLayout(layout);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
}

// The three segments: equal widths, 2 apart, the outer corners rounded by 28.
class GaugeBar final : public QWidget, public TokenAware {
  public:
    explicit GaugeBar(Metrics metric) : order_(gaugeBarOrder(metric)) {
        setFixedHeight(12);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Two gaps of 2 take 4 off the width. At a width of 304 a segment is 100 wide, and the
        // segments start at 0, 102 and 204, so the last ends exactly at 304.
        const double segment = (width() - 4) / 3.0;
        for (int i = 0; i < 3; ++i) {
            const QRectF box(i * (segment + 2), 0, segment, height());
            const CornerRadii radii = i == 0   ? CornerRadii{28, 0, 0, 28}
                                      : i == 2 ? CornerRadii{0, 28, 28, 0}
                                               : CornerRadii{};
            // The class gives the colour and the index only the place, so reversing the order for
            // a lower-is-better metric needs no other change here.
            painter.fillPath(roundedPath(box, radii), getPerformanceColor(order_[i], this));
        }
    }

  private:
    std::array<Performance, 3> order_;
};

// The marker row: the bubble at its share of the width, as wide as it needs up to its
// slot (the flexible part of flex 1).
class MarkerRow final : public QWidget {
  public:
    // The bubble becomes a plain child without a layout, so nothing but resizeEvent places it. The
    // row's height is read from the bubble's size hint once, here; a hint that grows later does
    // not make the row taller.
    MarkerRow(MetricGaugeTooltip* bubble, MarkerFlex flex) : bubble_(bubble), flex_(flex) {
        bubble_->setParent(this);
        setFixedHeight(bubble_->sizeHint().height());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void resizeEvent(QResizeEvent*) override {
        const int before = flex_.before >= 1 ? flex_.before : 0;
        const int after = flex_.after >= 1 ? flex_.after : 0;
        // The bubble's own slot counts as 1, so the divisor is at least 1, and the double keeps
        // the division from truncating. The clamping of factors below 1 has to stay the same as in
        // gaugeMarkerLeftShare, or the slot and the left edge would no longer match.
        const double slot = width() / double(before + 1 + after);
        const int left = static_cast<int>(std::round(width() * gaugeMarkerLeftShare(flex_)));
        // Rounding down keeps the bubble inside its slot. With a width of 100 and factors {2, 0}
        // the slot is 33.3, the left edge 67 and the bubble at most 33 wide, so it ends at 100.
        // With {0, 0} the slot is the whole row.
        const int w = std::min(bubble_->sizeHint().width(), static_cast<int>(std::floor(slot)));
        // The floor of 10 wins over the slot: in a row too narrow for it, the bubble may reach
        // past its slot.
        bubble_->setGeometry(left, 0, std::max(w, 10), height());
    }

  private:
    MetricGaugeTooltip* bubble_;
    MarkerFlex flex_;
};

}  // namespace

// --- MetricGauge

bool gaugeHigherIsBetter(Metrics metric) {
    return metric == Metrics::download || metric == Metrics::upload;
}

// The result has to point at the segment that gaugeBarOrder gives the same class: {0, 2} is the
// left third, {1, 1} the middle and {2, 0} the right. Changing one function without the other
// would put the bubble under the wrong colour.
MarkerFlex gaugeMarkerFlex(Metrics metric, std::optional<Performance> performance) {
    const Performance p = performance.value_or(Performance::empty);
    // For lower-is-better metrics good lies on the left and bad on the right, the mirror of the
    // switch below. Acceptable and empty sit in the same place for both kinds of metric, so they
    // fall through to it.
    if (!gaugeHigherIsBetter(metric)) {
        if (p == Performance::good)
            return {0, 2};
        if (p == Performance::bad)
            return {2, 0};
    }
    switch (p) {
        case Performance::bad:
            return {0, 2};
        case Performance::acceptable:
            return {1, 1};
        // An empty value has no segment of its own: the bubble starts at the left edge and may use
        // the full width.
        case Performance::empty:
            return {0, 0};
        case Performance::good:
            break;
    }
    return {2, 0};
}

// For example {1, 1} gives 1 / 3 and {2, 0} gives 2 / 3. {0, 2} and {0, 0} both give 0; they
// differ in the width of the slot, not in the left edge.
double gaugeMarkerLeftShare(MarkerFlex flex) {
    const int before = flex.before >= 1 ? flex.before : 0;
    const int after = flex.after >= 1 ? flex.after : 0;
    return before / double(before + 1 + after);
}

// The label row in MetricGauge follows the same direction, with the word for bad at the end where
// the bad segment is.
std::array<Performance, 3> gaugeBarOrder(Metrics metric) {
    if (gaugeHigherIsBetter(metric))
        return {Performance::bad, Performance::acceptable, Performance::good};
    return {Performance::good, Performance::acceptable, Performance::bad};
}

MetricGauge::MetricGauge(Metrics metric, MetricValue value,
                         std::optional<MetricsPerformanceThreshold> threshold, QWidget* parent)
    : QWidget(parent), metric_(metric), value_(std::move(value)), threshold_(threshold) {
    // Reads the members, since the value parameter has already been moved from. This must come
    // before the bubble and marker are made, because both depend on performance_. Without a
    // threshold it stays unset, which is not the same as Performance::empty: the position is equal
    // but the bubble is grey11.
    if (threshold_)
        performance_ = threshold_->getPerformance(value_, metric_);
    setMinimumHeight(132);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(16);
    heading->addWidget(new GlyphView(icon(metric_), 24, ColorToken::grey9));
    heading->addWidget(oneLine(toQString(title(metric_)), TextStyle::medium16, ColorToken::grey9),
                       1);
    column->addWidget(boxOf(heading));

    const bool higher = gaugeHigherIsBetter(metric_);
    auto* labelRow = new QHBoxLayout;
    labelRow->setSpacing(0);
    labels_.append(oneLine(higher ? QStringLiteral("Ruim") : QStringLiteral("Bom"),
                           TextStyle::regular14, ColorToken::grey9));
    // With a threshold the row has four labels, the lower and upper bounds standing between the
    // two words; without one, just the words at both ends.
    if (threshold_) {
        const QString unit = QStringLiteral(" ") + toQString(defaultUnit(metric_));
        const TextStyle bound{12, 500, 1.5, std::nullopt};
        labels_.append(
            oneLine(metricFormatter().format(threshold_->lower) + unit, bound, ColorToken::grey9));
        labels_.append(
            oneLine(metricFormatter().format(threshold_->upper) + unit, bound, ColorToken::grey9));
    }
    labels_.append(oneLine(higher ? QStringLiteral("Bom") : QStringLiteral("Ruim"),
                           TextStyle::regular14, ColorToken::grey9));
    QList<QWidget*> labelWidgets;
    for (TavriText* label : labels_)
        labelWidgets.append(label);
    addAligned(labelRow, labelWidgets, MainAxisAlignment::spaceBetween);
    auto* labels = boxOf(labelRow);
    labels->setFixedHeight(17);
    for (TavriText* label : labels_)
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    column->addWidget(labels);

    bar_ = new GaugeBar(metric_);
    column->addWidget(bar_);
    // bubbleColour() works out the colour again by the same rule instead of asking the bubble, so
    // a change to the choice here has to be made there too.
    bubble_ = new MetricGaugeTooltip(
        value_, performance_ ? ColorRef(colorToken(*performance_)) : ColorRef(ColorToken::grey11));
    // markerFlex() reads metric_ and performance_, both settled by now. The row takes the bubble
    // over as its child.
    markerRow_ = new MarkerRow(bubble_, markerFlex());
    column->addWidget(markerRow_);
    // Takes up any height beyond what the rows need, so they stay together at the top.
    column->addStretch(1);
}

QStringList MetricGauge::labelTexts() const {
    QStringList texts;
    for (const TavriText* label : labels_)
        texts.append(label->text());
    return texts;
}

QColor MetricGauge::bubbleColour() const {
    if (!performance_)
        return QColor::fromRgba(colors(this).grey11());
    return getPerformanceColor(*performance_, this);
}

// --- CellPerformance

QString CellPerformance::textOf(Performance performance) {
    if (performance == Performance::empty)
        return QStringLiteral(
            "Esta medição está incompleta. Faça uma nova medição para ser avaliada.");
    return QStringLiteral("Desempenho ") + toQString(label(performance));
}

// The switch has no default; empty leaves it for the final return, which also catches a value
// outside the enumeration.
char32_t CellPerformance::glyphOf(Performance performance) {
    switch (performance) {
        case Performance::good:
            return tavri_icons::performanceGood;
        case Performance::acceptable:
            return tavri_icons::performanceAcceptable;
        case Performance::bad:
            return tavri_icons::performanceBad;
        case Performance::empty:
            break;
    }
    return tavri_icons::performanceEmpty;
}

namespace {

// A filled circle with a black glyph on it.
class GlyphCircle final : public QWidget, public TokenAware {
  public:
    // Takes a function rather than a fixed colour: it is called with this widget on each paint, so
    // the answer can change between paints.
    GlyphCircle(char32_t glyph, std::function<QColor(const QWidget*)> colour)
        : glyph_(glyph), colour_(std::move(colour)) {
        setFixedSize(32, 32);
        setObjectName(QStringLiteral("performance_circle"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_(this));
        painter.drawEllipse(QRectF(rect()));
        // Drawn after the disc, over the same square, so the glyph lies on top.
        TavriIcons::paint(painter, glyph_, QRectF(rect()), Qt::black);
    }

  private:
    char32_t glyph_;
    std::function<QColor(const QWidget*)> colour_;
};

}  // namespace

CellPerformance::CellPerformance(Performance performance, ColorRef colour, QWidget* parent)
    : TavriCard(parent), performance_(performance) {
    // The caller's colour counts only for an empty class; the other classes bring their own
    // background. Card and text are both given this same ground, so they must be changed together.
    const ColorRef ground =
        performance == Performance::empty ? colour : ColorRef(backgroundToken(performance));
    setColor(ground);
    // The incomplete-measurement text takes two or three lines in most cells: from 62 the
    // cell grows until none of them is cut.
    if (performance == Performance::empty)
        setMinimumHeight(62);
    else
        setFixedHeight(48);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // The lambda captures the class by value because it runs at paint time, long after the
    // constructor's parameter is gone. circleColour() repeats its rule and has to be kept equal.
    row->addWidget(new GlyphCircle(glyphOf(performance),
                                   [performance](const QWidget* w) {
                                       return performance == Performance::empty
                                                  ? QColor::fromRgba(colors(w).grey12())
                                                  : getPerformanceColor(performance, w);
                                   }),
                   0, Qt::AlignVCenter);
    text_ = new TavriText(textOf(performance), TextStyle::medium16);
    text_->setGround(ground);
    text_->setMaxLines(3);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    auto* body = boxOf(row);
    row->setContentsMargins(12, 8, 12, 8);
    setChild(body);
}

QColor CellPerformance::circleColour() const {
    return performance_ == Performance::empty ? QColor::fromRgba(colors(this).grey12())
                                              : getPerformanceColor(performance_, this);
}

// --- MetricsWidget

std::pair<CellTypeValueRelevantNoOptions, int> MetricsWidget::build(const MetricsWidgetOptions& o) {
    // Runs before the object exists, as its result feeds the base constructor, so it is static and
    // works from the options alone. A given textColor replaces the icon, title, description, value
    // and unit colours alike.
    CellTypeValueRelevantNoOptions cell;
    cell.icon = o.icon;
    cell.iconColor = o.textColor.value_or(ColorToken::grey9);
    cell.title = o.title;
    cell.titleStyle = o.titleStyle.value_or(TextStyle::medium16);
    cell.titleToken = o.textColor.value_or(ColorToken::grey9);
    cell.descriptionToken = o.textColor.value_or(ColorToken::grey9);
    cell.cardColor = o.cardColor;
    cell.height = o.height;
    cell.padding = o.padding;

    const ColorToken quiet = o.textColor.value_or(ColorToken::grey9);
    const ColorToken strong = o.textColor.value_or(ColorToken::commonText);
    int rows = 0;
    for (const auto& [sub, value] : o.subMetrics) {
        // An empty sub-metric gets no row. One that passes this test but has an empty value string
        // is still shown, as a dash with its unit.
        if (value.isEmpty())
            continue;
        auto* line = new QHBoxLayout;
        line->setSpacing(16);
        line->addSpacing(27);  // the 26.5 indent, on whole pixels
        const TextStyle unitStyle = o.unitStyle.value_or(TextStyle::regular14);
        line->addWidget(oneLine(QStringLiteral(" ") + toQString(label(sub)), unitStyle, quiet));
        auto* end = new QHBoxLayout;
        end->setSpacing(0);
        end->addStretch(1);
        const QString shown = value.value.empty() ? QStringLiteral("-") : toQString(value.value);
        end->addWidget(oneLine(shown, o.valueStyle.value_or(TextStyle{14, 700, 1.5, {}}), strong));
        end->addWidget(oneLine(QStringLiteral(" ") + toQString(value.unit), unitStyle, quiet));
        line->addWidget(boxOf(end), 2);
        cell.lower.append(boxOf(line));
        // Counts the rows really added, not the sub-metrics given: three of them with one empty
        // make 2.
        ++rows;
    }
    // The qualifier is passed on only when there are rows under load; otherwise it is dropped,
    // even if given.
    if (rows > 0)
        cell.description = o.qualifier;

    // The order of the branches sets the precedence: a reason beats the tooltip, and the tooltip
    // beats the dash. Both of the first two need an empty value, so a reason given along with a
    // real value is ignored.
    if (o.emptyReason && o.value.isEmpty()) {
        TavriText* why = oneLine(*o.emptyReason, TextStyle::regular14, quiet);
        why->setObjectName(QStringLiteral("empty_reason"));
        cell.trailing = {why};
    } else if (o.showEmptyValueTooltip && o.value.isEmpty()) {
        cell.trailing = {TavriTooltip::emptyMetricValue()};
    } else {
        const QString shown =
            o.value.value.empty() ? QStringLiteral("-") : toQString(o.value.value);
        cell.trailing = {oneLine(shown, o.valueStyle.value_or(TextStyle::bold16), strong),
                         oneLine(QStringLiteral(" ") + toQString(o.value.unit),
                                 o.unitStyle.value_or(TextStyle::medium16), quiet)};
    }
    return {std::move(cell), rows};
}

// Delegates so that build() runs once and yields both the options for the base class and the row
// count; calling it separately for each would create the child widgets twice.
MetricsWidget::MetricsWidget(const MetricsWidgetOptions& options, QWidget* parent)
    : MetricsWidget(build(options), parent) {}

MetricsWidget::MetricsWidget(std::pair<CellTypeValueRelevantNoOptions, int> built, QWidget* parent)
    : CellTypeValueRelevantNo(std::move(built.first), parent), subRows_(built.second) {}

// --- ResultCard

QString formatMeasurementDate(const DateTime& when) {
    // "YYYY-MM-DDTHH:MM:SS..." in local time.
    const std::string iso = when.toLocal().toIsoString();
    const QString text = QString::fromStdString(iso);
    // Cuts by fixed positions: the day is at 8, the month at 5, the year in the first four
    // characters and hours with minutes at 11, which drops the seconds and whatever follows. It
    // depends on a four-digit year and zero-padded fields.
    return text.mid(8, 2) + QLatin1Char('/') + text.mid(5, 2) + QLatin1Char('/') + text.left(4) +
           QStringLiteral(" \u2219 ") + text.mid(11, 5);
}

std::optional<QString> resultConnectionText(const TavriMeasurementEntity& entity) {
    if (!entity.connectionTypes || entity.connectionTypes->empty())
        return std::nullopt;
    const ConnectionType type = entity.connectionTypes->front();
    std::optional<std::string> generation;
    // Series whose stored text cannot be read give no Wi-Fi detail; the card still shows.
    if (const TavriMeasurementRawValues* raw = entity.rawValues.readable()) {
        if (const auto summary = parseEnvironmentWiFiAttributes(raw->environmentAttributes))
            generation =
                mapWifiStandardToGeneration(summary->wifiChannelBand, summary->wifiStandard);
    }
    // A view into generation, which is declared at function level so that the text is still alive
    // when enrichConnectionType reads it. The type is not checked here; the detail is passed along
    // with whichever type came first.
    std::optional<std::string_view> detail;
    if (generation)
        detail = *generation;
    return QString::fromStdString(enrichConnectionType(type, detail));
}

ResultCard::ResultCard(ColorRef cardColor, const TavriMeasurementEntity& measurement,
                       TavriResultCardVariant variant, QWidget* parent)
    : TavriCard(parent) {
    setColor(cardColor);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout;
    column->setSpacing(24);

    auto* info = new QVBoxLayout;
    info->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    top->addWidget(new GlyphView(tavri_icons::calendar, 18, ColorToken::commonIcon), 0,
                   Qt::AlignVCenter);
    top->addSpacing(4);
    date_ = oneLine(formatMeasurementDate(measurement.dataMedicao), TextStyle::bold16);
    top->addWidget(date_, 0, Qt::AlignVCenter);
    top->addStretch(1);
    // A text is returned only when there is at least one connection type, which is what makes
    // front() valid here. A type without a glyph still shows its text, and without a text
    // connection_ stays null.
    if (const auto text = resultConnectionText(measurement)) {
        const ConnectionType type = measurement.connectionTypes->front();
        if (const auto glyph = icon(type)) {
            top->addWidget(new GlyphView(*glyph, 20, ColorToken::commonIcon), 0, Qt::AlignVCenter);
            top->addSpacing(4);
        }
        connection_ = oneLine(*text, TextStyle::regular16);
        top->addWidget(connection_, 0, Qt::AlignVCenter);
    }
    info->addWidget(boxOf(top));
    // A missing provider becomes an empty label rather than no label, so provider_ is set in
    // either case.
    provider_ =
        new TavriText(QString::fromStdString(measurement.provedor.value_or("")), TextStyle::bold16);
    provider_->setWrap(false);
    provider_->setMaxLines(1);
    provider_->setColorToken(ColorToken::grey10);
    info->addWidget(provider_);
    column->addWidget(boxOf(info));

    // The two variants exclude each other: this one leaves columns_ empty, so metricTexts()
    // returns an empty list, and the other leaves noInternet_ null.
    if (variant == TavriResultCardVariant::noInternet) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        row->addStretch(1);
        row->addWidget(new GlyphView(tavri_icons::noInternet, 18, ColorToken::yellowPressed), 0,
                       Qt::AlignVCenter);
        row->addSpacing(4);
        noInternet_ = oneLine(QStringLiteral("Sem internet"), TextStyle::regular16,
                              ColorToken::yellowPressed);
        noInternet_->setAlignment(Qt::AlignCenter);
        row->addWidget(noInternet_, 0, Qt::AlignVCenter);
        column->addWidget(boxOf(row));
    } else {
        const MetricValues values = convertTavriMeasurementEntityMetricValue(&measurement);
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        // This order is also the order of columns_ and so of metricTexts().
        const Metrics shown[] = {Metrics::download, Metrics::upload, Metrics::rtt, Metrics::loss};
        for (std::size_t i = 0; i < std::size(shown); ++i) {
            const Metrics metric = shown[i];
            const MetricValue* value = values.find(metric);
            // Three cases: a value of 87 with unit Mbps reads "87 Mbps", a record with an empty
            // value reads as a dash with its own unit, and a metric with no record reads as a dash
            // with the metric's default unit.
            QString text = value && !value->value.empty() ? QString::fromStdString(value->value)
                                                          : QStringLiteral("-");
            // A missing bandwidth carries an empty unit and shows no unit at all.
            const QString unit =
                value ? QString::fromStdString(value->unit) : toQString(defaultUnit(metric));
            if (!unit.isEmpty())
                text += QStringLiteral(" ") + unit;
            auto* cell =
                new CellColumn(text, CellColumn::descriptionWidgetText(toQString(title(metric))),
                               TextStyle::bold16, Qt::AlignLeft, MainAxisAlignment::end);
            columns_.append(cell);
            row->addWidget(cell);
            // Stretches go between the columns but not after the last, so the first and last sit
            // at the card's inner edges and the spare width is shared by the gaps.
            if (i + 1 < std::size(shown))
                row->addStretch(1);
        }
        column->addWidget(boxOf(row));
    }
    auto* body = boxOf(column);
    column->setContentsMargins(16, 16, 16, 16);
    setChild(body);
}

QStringList ResultCard::metricTexts() const {
    QStringList texts;
    for (const CellColumn* cell : columns_)
        texts.append(cell->valueText()->text());
    return texts;
}

}  // namespace tavri

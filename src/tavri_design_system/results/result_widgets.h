// tavri_design_system/results/result_widgets: the threshold bar of one metric for one activity, the
// row of one metric with its values under load, the summary card of a stored measurement
// and the verdict cell of an activity. They keep no state; each is rebuilt from its inputs.
#pragma once

#include "tavri_common/measurement_records.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/results/result_cells.h"
#include "tavri_design_system/text/metrics.h"

#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

namespace tavri {

class MetricGaugeTooltip;

// Where the bubble sits under the bar, as flex factors before and after it.
struct MarkerFlex {
    int before = 0;
    int after = 0;
    bool operator==(const MarkerFlex&) const = default;
};

// Download and upload are higher-is-better; the others lower-is-better (taken from the
// metric, not from a threshold).
bool gaugeHigherIsBetter(Metrics metric);
// The factors of a class (none: no threshold, placed as an empty value).
MarkerFlex gaugeMarkerFlex(Metrics metric, std::optional<Performance> performance);
// The bubble's left edge as a share of the row: before ÷ (before + 1 + after), a factor
// below 1 counting as none. So 0, ⅓ or ⅔.
double gaugeMarkerLeftShare(MarkerFlex flex);
// The classes of the bar's three segments, left to right.
std::array<Performance, 3> gaugeBarOrder(Metrics metric);

class MetricGauge : public QWidget {
    Q_OBJECT

  protected:
    using QWidget::metric;  // the paint-device query; `metric()` below is the gauge's metric

  public:
    MetricGauge(Metrics metric, MetricValue value,
                std::optional<MetricsPerformanceThreshold> threshold, QWidget* parent = nullptr);

    Metrics metric() const { return metric_; }
    std::optional<Performance> performance() const { return performance_; }
    MarkerFlex markerFlex() const { return gaugeMarkerFlex(metric_, performance_); }
    // The texts of the label row, in order.
    QStringList labelTexts() const;
    QColor bubbleColour() const;
    MetricGaugeTooltip* bubble() const { return bubble_; }
    QWidget* bar() const { return bar_; }
    QWidget* markerRow() const { return markerRow_; }

  private:
    Metrics metric_;
    MetricValue value_;
    std::optional<MetricsPerformanceThreshold> threshold_;
    std::optional<Performance> performance_;
    QList<TavriText*> labels_;
    QWidget* bar_;
    QWidget* markerRow_;
    MetricGaugeTooltip* bubble_;
};

// The verdict cell of one class: a card 48 high (at least 62 for empty, as high as its
// text needs) holding a circle with the class's black glyph and its text, black where
// black reads on the card.
class CellPerformance : public TavriCard {
    Q_OBJECT

  public:
    CellPerformance(Performance performance, ColorRef colour, QWidget* parent = nullptr);

    static QString textOf(Performance performance);
    static char32_t glyphOf(Performance performance);
    QColor circleColour() const;
    TavriText* text() const { return text_; }

  private:
    Performance performance_;
    TavriText* text_;
};

struct MetricsWidgetOptions {
    QString title;
    std::optional<QString> qualifier;
    std::optional<char32_t> icon;
    MetricValue value;
    ColorRef cardColor = ColorToken::cardSurface;
    std::optional<ColorToken> textColor;
    std::optional<TextStyle> titleStyle;
    std::optional<TextStyle> valueStyle;
    std::optional<TextStyle> unitStyle;
    std::optional<int> height;
    bool showEmptyValueTooltip = false;
    // Said in place of an empty value, before the tooltip: why the test gave none.
    std::optional<QString> emptyReason;
    std::vector<std::pair<SubMetrics, MetricValue>> subMetrics;
    std::optional<QMargins> padding;
};

// One metric as a value cell: its value and unit at the end, and a row per measured value
// under load below.
class MetricsWidget : public CellTypeValueRelevantNo {
    Q_OBJECT

  public:
    explicit MetricsWidget(const MetricsWidgetOptions& options, QWidget* parent = nullptr);

    int subMetricRows() const { return subRows_; }

  private:
    MetricsWidget(std::pair<CellTypeValueRelevantNoOptions, int> built, QWidget* parent);
    static std::pair<CellTypeValueRelevantNoOptions, int> build(const MetricsWidgetOptions& o);

    int subRows_;
};

enum class TavriResultCardVariant { success, noInternet };

// "DD/MM/YYYY ∙ HH:mm" of an instant in local time.
QString formatMeasurementDate(const DateTime& when);
// The text beside the first recorded connection type (none without one): for Wi-Fi with
// the generation of the stored samples' most frequent band and standard.
std::optional<QString> resultConnectionText(const TavriMeasurementEntity& entity);

// The summary card of one stored measurement, 361 wide.
class ResultCard : public TavriCard {
    Q_OBJECT

  public:
    static constexpr int kWidth = 361;

    ResultCard(ColorRef cardColor, const TavriMeasurementEntity& measurement,
               TavriResultCardVariant variant, QWidget* parent = nullptr);

    TavriText* dateText() const { return date_; }
    TavriText* connectionText() const { return connection_; }
    TavriText* providerText() const { return provider_; }
    // The four columns' value texts (download, upload, rtt, loss); empty for noInternet.
    QStringList metricTexts() const;
    TavriText* noInternetText() const { return noInternet_; }

  private:
    TavriText* date_;
    TavriText* connection_ = nullptr;
    TavriText* provider_;
    TavriText* noInternet_ = nullptr;
    QList<CellColumn*> columns_;
};

}  // namespace tavri

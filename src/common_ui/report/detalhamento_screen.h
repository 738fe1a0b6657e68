// common_ui/report/detalhamento_screen: the detailed statistics of one stored measurement, the
// report's second tab in expert mode: per metric its value, the samples' chart and their
// statistics, for the IP family the user picks.
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>

#include "common_ui/widgets/spark_line.h"
#include "common_ui/widgets/time_series_measurement.h"
#include "tavri_common/enums.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/text/display_values.h"
#include "tavri_design_system/text/metrics.h"
#include "tavri_design_system/tokens/color_ref.h"

class QVBoxLayout;

namespace tavri {

class TavriSegmentedButton;
class TavriText;

// The texts of a statistics row.
struct DetailStatistics {
    QString unit;
    QString median;
    QString average;
    QString minimum;
    QString maximum;
};

// The statistics of a metric's samples: minimum, maximum and mean (rounded half away from
// zero), in Mbps for download and upload, whole milliseconds otherwise; the median is the value
// the measurement shows (`shown`, null when it has none), brought to the metric's unit.
DetailStatistics detailStatistics(Metrics metric, const TimeSeries& series,
                                  const MetricValue* shown);

// A number as plain decimal text, without exponent or trailing zeros ("0.512", "1500"), in
// any locale.
QString plainDecimalText(double value);

// The chart of a metric's samples at position `position` of the screen's list (even ones in
// grey9, odd ones in primaryYellow): the SparkLine's inputs.
SparkLineOptions renderGraphLine(Metrics metric, const TimeSeries& series, int position);

// "Mediana" and "Média" beside "Mínimo" and "Máximo", each with its value and unit.
class IndicadorStatistico : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kColumnGap = 32;
    static constexpr int kMinColumnWidth = 90;

    IndicadorStatistico(const QString& unit, const QString& median, const QString& average,
                        const QString& minimum, const QString& maximum, QWidget* parent = nullptr);

    // Each line's label and its value with the unit, in reading order.
    QStringList lines() const;
    QList<TavriText*> labels() const { return labels_; }

  private:
    QList<TavriText*> labels_;
    QList<TavriText*> values_;
};

// The family selector "Protocolo" (IPv4, IPv6), 130 × 29.
class SegmentedButtonIpFamilyWidget : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 130;

    SegmentedButtonIpFamilyWidget(std::function<void(IpFamily)> onSelected, IpFamily selected,
                                  QWidget* parent = nullptr);

    TavriSegmentedButton* button() const { return button_; }

  private:
    TavriSegmentedButton* button_;
};

// The card shown in place of the metric cards when the family has no value at all.
class RenderAllMetricsEmpty : public QWidget {
    Q_OBJECT

  public:
    RenderAllMetricsEmpty(std::optional<IpFamily> family, ColorRef colour,
                          QWidget* parent = nullptr);

    static QString textFor(std::optional<IpFamily> family);
    TavriText* text() const { return text_; }

  private:
    TavriText* text_;
};

class DetalhamentoScreen : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kGap = 24;
    static constexpr int kCardGap = 16;

    DetalhamentoScreen(TavriMeasurementEntity measurement, ColorRef colour,
                       QWidget* parent = nullptr);

    IpFamily selectedFamily() const { return family_; }
    const MetricTimeSeries& series() const { return series_; }
    const MetricValues& values() const { return values_; }
    bool allMetricsEmpty() const { return allEmpty_; }
    // What the user's pick in the selector does.
    void select(IpFamily family);

    SegmentedButtonIpFamilyWidget* familySelector() const { return selector_; }
    // The "Não houve conectividade" card, or null while the metric cards show.
    RenderAllMetricsEmpty* emptyCard() const { return empty_; }
    // The metric cards, in order; empty when the empty card shows.
    QList<QWidget*> metricCards() const { return cards_; }
    // The chart of a metric's card, or null when it has none.
    SparkLine* chartOf(Metrics metric) const;

  private:
    void compute(IpFamily family);
    void rebuild();
    QWidget* metricCard(Metrics metric, const std::optional<TimeSeries>& series, int position);

    TavriMeasurementEntity measurement_;
    ColorRef colour_;
    IpFamily family_ = IpFamily::ipv4;
    MetricTimeSeries series_;
    MetricValues values_;
    bool allEmpty_ = false;

    QVBoxLayout* column_;
    SegmentedButtonIpFamilyWidget* selector_ = nullptr;
    QWidget* body_ = nullptr;
    RenderAllMetricsEmpty* empty_ = nullptr;
    QList<QWidget*> cards_;
    std::vector<std::pair<Metrics, SparkLine*>> charts_;
};

}  // namespace tavri

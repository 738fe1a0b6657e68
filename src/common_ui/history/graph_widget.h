// common_ui/history/graph_widget: one chart card of the history's charts: per bucket a dot at the
// average, a dot at the maximum and a bar between them, over a bucket axis and a value axis
// at the right edge, with the legend under it.
#pragma once

#include "common_ui/history/history_graphs.h"
#include "tavri_design_system/controls/tavri_card.h"

#include <QWidget>
#include <QtGlobal>

class QCategoryAxis;
class QCandlestickSeries;
class QChart;
class QChartView;
class QDateTimeAxis;
class QScatterSeries;
class QValueAxis;

namespace tavri {

class TavriText;

// A repeated label gets one more U+200B (which draws nothing) per earlier copy: the chart's
// category axis keeps only one category of each text.
QStringList distinctAxisLabels(const QStringList& labels);

// Every how many buckets a label is shown on a plot `plotWidth` wide: 1 while each label has
// kLabelSpacing to itself, so a whole history's monthly buckets show a readable label row
// (and the axis lays out tens of labels, not hundreds).
int bucketLabelStep(qsizetype buckets, double plotWidth);

class GraphWidget : public TavriCard {
    Q_OBJECT

  public:
    static constexpr int kChartHeight = 200;
    static constexpr int kFreeRight = 40;
    static constexpr int kFreeBottom = 24;
    // Below the bucket labels: the axis's name ("Dia", "Mês").
    static constexpr int kNameRoom = 18;
    static constexpr int kDotSize = 16;
    static constexpr int kBarWidth = 4;
    // The least room of one bucket label.
    static constexpr int kLabelSpacing = 28;
    // The bars' time stamp per bucket position.
    static constexpr qint64 kBarStampsPerBucket = 1000;

    GraphWidget(const GraphBucketTable& table, GraphType type, QString bucketName,
                QWidget* parent = nullptr);

    GraphType type() const { return type_; }
    bool hasData() const { return chart_ != nullptr; }
    TavriText* title() const { return title_; }
    // "Não há nenhum dado …" when there is no data, else null.
    TavriText* noDataText() const { return noData_; }

    // The chart's parts; null when there is no data.
    QChart* chart() const { return chart_; }
    QChartView* chartView() const { return view_; }
    QScatterSeries* averageSeries() const { return averages_; }
    QScatterSeries* maximumSeries() const { return maxima_; }
    QCandlestickSeries* barSeries() const { return bars_; }
    QValueAxis* valueAxis() const { return valueAxis_; }
    QCategoryAxis* bucketAxis() const { return bucketAxis_; }
    QDateTimeAxis* barAxis() const { return barAxis_; }
    // Every how many buckets the bucket axis shows a label now.
    int labelStep() const { return labelStep_; }

    void tokensChanged() override;

  protected:
    bool event(QEvent* event) override;

  private:
    QWidget* buildChart(const GraphBucketTable& table, const QString& bucketName);
    QWidget* buildLegend();
    void applyColours();
    void setBucketLabelStep(int step);

    GraphType type_;
    std::vector<GraphPoint> points_;
    TavriText* title_ = nullptr;
    TavriText* noData_ = nullptr;
    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QScatterSeries* averages_ = nullptr;
    QScatterSeries* maxima_ = nullptr;
    QCandlestickSeries* bars_ = nullptr;
    QValueAxis* valueAxis_ = nullptr;
    QCategoryAxis* bucketAxis_ = nullptr;
    QDateTimeAxis* barAxis_ = nullptr;
    QStringList bucketLabels_;
    int labelStep_ = 0;
    // The colour set the chart was last given.
    const FigmaThemeVariables* applied_ = nullptr;
    // Until the chart is laid out.
    static constexpr double kAssumedPlotWidth = 600;
};

}  // namespace tavri

// tavri_design_system/results/metrics_page: the gallery's "metrics" page: for every activity and
// video quality, the table of its thresholds, each class in its colour and background of
// the current token set.
#pragma once

#include "tavri_design_system/text/metrics.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QWidget>

#include <optional>

namespace tavri {

// The thresholds of one activity under one video quality: a row per metric, a column per
// class (bad, acceptable, good), each cell giving the range of values that class covers.
class ThresholdTableView : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    ThresholdTableView(ActivitiesPerformance activity, std::optional<VideoQuality> quality,
                       QWidget* parent = nullptr);

    ActivitiesPerformance activity() const { return activity_; }
    std::optional<VideoQuality> quality() const { return quality_; }

    // Where the cell of a metric and a class is drawn.
    QRect cellRect(Metrics metric, Performance performance) const;
    // The range text of a cell ("< 5 Mbps", "5 – 10 Mbps", "≥ 10 Mbps").
    QString cellText(Metrics metric, Performance performance) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    ActivitiesPerformance activity_;
    std::optional<VideoQuality> quality_;
};

// The page, to be shown inside a colour scope (the gallery's window or image).
QWidget* buildMetricsPage(QWidget* parent = nullptr);

}  // namespace tavri

// common_ui/report/performance_mixin: the rules the evaluation screens share: the verdict of a
// measurement for one activity, the video quality an activity starts with and the threshold
// labels of a class.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "tavri_design_system/text/display_values.h"
#include "tavri_design_system/text/metrics.h"

namespace tavri {

class PerformanceMixin {
  public:
    // The worst class among the rated values of the activity's thresholds for `videoQuality`;
    // empty unless all five values were rated. A placeholder ("-", "—") is not rated; a text
    // that is no number is rated empty and counts.
    static Performance calculatePerformanceByActivity(ActivitiesPerformance activity,
                                                      const MetricValues& metricValues,
                                                      std::optional<VideoQuality> videoQuality);
    // The quality preselected for the activity (4K for streaming, none for the others).
    static std::optional<VideoQuality> actualVideoQuality(ActivitiesPerformance activity);
    // Per threshold of the activity under `videoQuality`, in table order, the label of
    // `performance` ("> 10 Mbps", "5 - 10 Mbps"...); empty when there is no such entry.
    static std::vector<std::pair<Metrics, QString>> calculatePerformanceThresholds(
        ActivitiesPerformance activity, std::optional<VideoQuality> videoQuality,
        Performance performance);
    // The activity's thresholds for the quality (the entry without quality for none).
    static const VideoQualityThresholds* thresholdsFor(ActivitiesPerformance activity,
                                                       std::optional<VideoQuality> videoQuality);
};

}  // namespace tavri

/*
 * Rates a measurement for an activity against a threshold table and words the limits of that table
 * as labels. Both paths start at thresholdsFor, which picks the entry for a video quality; without
 * one the verdict is empty and the label list has no items. The functions keep no state, so they
 * can be called in any order.
 */
#include "common_ui/report/performance_mixin.h"

#include <array>

#include "tavri_common/qt_text.h"
#include "tavri_design_system/text/metric_formatter.h"

namespace tavri {
namespace {

bool isPlaceholder(const std::string& text) {
    return text.empty() || text == "-" || text == "\u2014";
}

// The middle class spans lower to upper, and higherIsBetter decides which outer side is good. With
// 5 and 10 where higher is better, good reads "> 10", acceptable "5 - 10" and bad "< 5"; where
// lower is better, good reads "< 5" and bad "> 10". The class empty gives a null string.
QString thresholdLabel(Metrics metric, const MetricsPerformanceThreshold& threshold,
                       Performance performance) {
    const QString unit = QLatin1Char(' ') + toQString(defaultUnit(metric));
    const QString lower = metricFormatter().format(threshold.lower);
    const QString upper = metricFormatter().format(threshold.upper);
    switch (performance) {
        case Performance::good:
            return threshold.higherIsBetter ? QStringLiteral("> ") + upper + unit
                                            : QStringLiteral("< ") + lower + unit;
        case Performance::acceptable:
            return lower + QStringLiteral(" - ") + upper + unit;
        case Performance::bad:
            return threshold.higherIsBetter ? QStringLiteral("< ") + lower + unit
                                            : QStringLiteral("> ") + upper + unit;
        case Performance::empty:
            break;
    }
    return {};
}

}  // namespace

const VideoQualityThresholds* PerformanceMixin::thresholdsFor(
    ActivitiesPerformance activity, std::optional<VideoQuality> videoQuality) {
    for (const VideoQualityThresholds& entry : thresholds(activity)) {
        // Optionals are compared whole: no quality matches only an entry without one, and nothing
        // falls back to another entry.
        if (entry.videoQuality == videoQuality)
            return &entry;
    }
    return nullptr;
}

Performance PerformanceMixin::calculatePerformanceByActivity(
    ActivitiesPerformance activity, const MetricValues& metricValues,
    std::optional<VideoQuality> videoQuality) {
    const VideoQualityThresholds* entry = thresholdsFor(activity, videoQuality);
    if (entry == nullptr)
        return Performance::empty;
    std::array<int, enumMembers<Performance>().size()> counts{};
    int rated = 0;
    for (Metrics metric : enumMembers<Metrics>()) {
        const MetricValue* value = metricValues.find(metric);
        if (value == nullptr || isPlaceholder(value->value))
            continue;
        ++counts[enumIndex(entry->of(metric).getPerformance(*value, metric))];
        ++rated;
    }
    if (rated < 5)
        return Performance::empty;
    std::optional<Performance> worst;
    // Only classes that occurred compete, and the greatest weight wins: a single bad value
    // outweighs four good ones if bad weighs more. Equal weights keep the class met first.
    for (Performance performance : enumMembers<Performance>()) {
        if (counts[enumIndex(performance)] > 0 && (!worst || weight(performance) > weight(*worst)))
            worst = performance;
    }
    return worst.value_or(Performance::empty);
}

std::optional<VideoQuality> PerformanceMixin::actualVideoQuality(ActivitiesPerformance activity) {
    return defaultVideoQuality(activity);
}

std::vector<std::pair<Metrics, QString>> PerformanceMixin::calculatePerformanceThresholds(
    ActivitiesPerformance activity, std::optional<VideoQuality> videoQuality,
    Performance performance) {
    std::vector<std::pair<Metrics, QString>> labels;
    const VideoQualityThresholds* entry = thresholdsFor(activity, videoQuality);
    if (entry == nullptr)
        return labels;
    for (Metrics metric : enumMembers<Metrics>())
        labels.emplace_back(metric, thresholdLabel(metric, entry->of(metric), performance));
    return labels;
}

}  // namespace tavri

/*
 * Holds the parts of the metric vocabulary that take more than reading a table row. Rating works
 * from the displayed text: it parses the number back, brings bandwidth to Mbps by its unit and
 * compares it with two bounds. Verdicts, thresholds and the default quality are found by scanning
 * an activity's constant entries in order, with no result when none matches. Colours come from
 * tokens resolved in a given set or in a widget's set.
 */
#include "tavri_design_system/text/metrics.h"

#include "tavri_common/number.h"
#include "tavri_common/settings.h"
#include "tavri_common/statistics.h"
#include "tavri_design_system/tokens/tavri_colors.h"

#include <algorithm>
#include <cmath>

namespace tavri {
namespace {

constexpr std::string_view kVideoFolder = "medidores/videos/videos_app/";

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    // Folds A to Z only, independent of the locale; the bytes of accented UTF-8 letters pass
    // unchanged.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // The sizes must be compared first, since std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The first unit whose label is the text without regard to case. An empty text is the
// label of `unknown` (factor 1): a bit rate shown without a unit is in bits per second,
// never in Mbps.
BandwidthUnit bandwidthUnitOfText(std::string_view text) {
    for (BandwidthUnit unit : enumMembers<BandwidthUnit>()) {
        if (equalIgnoringCase(label(unit), text))
            return unit;
    }
    // A text that matches no label is taken to be in Mbps already.
    return BandwidthUnit::mbps;
}

}  // namespace

std::string videoUrl(Metrics m) {
    std::string path(kVideoFolder);
    path += enumRow(m).videoFile;
    return downloadServerUrl(path);
}

QColor getPerformanceColor(Performance p, const FigmaThemeVariables& tokens) {
    return QColor::fromRgba(tokens.value(colorToken(p)));
}

QColor getPerformanceColorBackground(Performance p, const FigmaThemeVariables& tokens) {
    return QColor::fromRgba(tokens.value(backgroundToken(p)));
}

QColor getPerformanceColor(Performance p, const QWidget* widget) {
    return getPerformanceColor(p, colors(widget));
}

QColor getPerformanceColorBackground(Performance p, const QWidget* widget) {
    return getPerformanceColorBackground(p, colors(widget));
}

QString segmentText(VideoQuality q) {
    const auto text = label(q);
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString segmentText(IpFamily family) {
    const auto text = label(family);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Performance MetricsPerformanceThreshold::getPerformance(const MetricValue& value,
                                                        Metrics metric) const {
    if (value.isEmpty())
        return Performance::empty;
    const auto parsed = number::parseReal(value.value);
    // "NaN" and "Infinity" parse; no comparison below holds for NaN, so without this a
    // non-number would fall through to a class.
    if (!parsed || !std::isfinite(*parsed))
        return Performance::empty;
    double v = *parsed;
    // The bounds are in Mbps, so a speed shown in Gbps or Kbps is scaled first; the other metrics
    // are compared as written.
    if (metric == Metrics::download || metric == Metrics::upload)
        v = convertBandwidthTo(v, bandwidthUnitOfText(value.unit), BandwidthUnit::mbps);
    // A value on a bound gets the better class: with bounds 15 and 45, 14 is bad, 15 is acceptable
    // and 45 is good.
    if (higherIsBetter) {
        if (v < lower)
            return Performance::bad;
        if (v < upper)
            return Performance::acceptable;
        return Performance::good;
    }
    // Here a value on a bound gets the worse class: with bounds 40 and 80, 39 is good, 40 is
    // acceptable and 80 is bad.
    if (v >= upper)
        return Performance::bad;
    if (v >= lower)
        return Performance::acceptable;
    return Performance::good;
}

std::optional<std::string_view> verdict(ActivitiesPerformance a, Performance p) {
    for (const auto& entry : verdicts(a)) {
        if (entry.performance == p)
            return entry.text;
    }
    return std::nullopt;
}

std::array<ActivitiesPerformance, 5> activitiesInDisplayOrder() {
    auto activities = enumMembers<ActivitiesPerformance>();
    // Sorts a local array, giving streaming, trabalhoEstudo, redesSociais, jogosOnline,
    // producaoConteudo. Equal positions would keep enumeration order.
    std::stable_sort(activities.begin(), activities.end(),
                     [](auto a, auto b) { return order(a) < order(b); });
    return activities;
}

std::optional<MetricsPerformanceThreshold> thresholdFor(ActivitiesPerformance a,
                                                        std::optional<VideoQuality> quality,
                                                        Metrics metric) {
    for (const auto& entry : thresholds(a)) {
        // Two empty optionals compare equal, so passing no quality finds the entry without one; an
        // empty quality is a key here, not a wildcard.
        if (entry.videoQuality == quality)
            return entry.of(metric);
    }
    return std::nullopt;
}

std::optional<VideoQuality> defaultVideoQuality(ActivitiesPerformance a) {
    for (const auto& entry : thresholds(a)) {
        if (entry.videoQuality && order(*entry.videoQuality) == 0)
            return entry.videoQuality;
    }
    return std::nullopt;
}

}  // namespace tavri

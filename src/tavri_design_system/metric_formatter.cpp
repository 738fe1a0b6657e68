/*
 * Rounds a threshold to tenths and prints it in the given locale without group separators; also
 * hands out one shared MetricFormatter.
 */
#include "tavri_design_system/metric_formatter.h"

#include <cmath>

namespace tavri {

QString formatThresholdBound(double value, const QLocale& locale) {
    if (!std::isfinite(value))
        return QString();
    const double tenths = std::round(value * 10);  // std::round: halves away from zero
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    // 12.04 gives 120 tenths and prints no decimal; 12.06 gives 121 and keeps one.
    if (std::fmod(tenths, 10) == 0)
        return plain.toString(tenths / 10, 'f', 0);
    return plain.toString(tenths / 10, 'f', 1);
}

const MetricFormatter& metricFormatter() {
    static const MetricFormatter format{QLocale()};
    return format;
}

}  // namespace tavri

#include "tavri_design_system/text/metric_formatter.h"

#include "tavri_common/number.h"

#include <cmath>

namespace tavri {

QString formatThresholdBound(double value, const QLocale& locale) {
    if (!std::isfinite(value))
        return QString();
    // Rounded on the scaled value, so that a bound written with two decimals rounds as it
    // reads (0.15 gives 0.2); std::round takes halves away from zero.
    const double tenths = std::round(value * 10);
    const int decimals = std::fmod(tenths, 10) == 0 ? 0 : 1;
    // The digits are the number module's, as everywhere else; of the locale only the
    // separator and the minus sign are taken.
    QString text = QString::fromStdString(number::fixedText(tenths / 10, decimals));
    text.replace(QLatin1Char('.'), locale.decimalPoint());
    text.replace(QLatin1Char('-'), locale.negativeSign());
    return text;
}

const MetricFormatter& metricFormatter() {
    static const MetricFormatter format{QLocale()};
    return format;
}

}  // namespace tavri

// tavri_design_system/text/metric_formatter: the number format of threshold labels: at least
// one integer digit, at most one decimal, no grouping, with the decimal separator of the
// locale that was the default when it was first used (it is made once and kept). A bound
// is a constant of the threshold table, not a measured value: measured values are shown
// whole (formatWholeNumber), bounds to the tenth.
#pragma once

#include <QLocale>
#include <QString>

namespace tavri {

// `value` rounded to one decimal (halves away from zero), without a decimal when whole:
// 10 gives "10", 2.5 gives "2,5" in pt-BR and "2.5" in C.
QString formatThresholdBound(double value, const QLocale& locale);

class MetricFormatter {
  public:
    explicit MetricFormatter(QLocale locale) : locale_(std::move(locale)) {}
    QString format(double value) const { return formatThresholdBound(value, locale_); }
    const QLocale& locale() const { return locale_; }

  private:
    QLocale locale_;
};

// The process's one format, made on first use in the default locale of that moment.
const MetricFormatter& metricFormatter();

}  // namespace tavri

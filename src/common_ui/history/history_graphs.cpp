/*
 * Turns a list of measurements and a period into the numbers and texts of the history's charts.
 * determineGraphInterval picks the bucket size from the period's length, splitIntoBuckets cuts the
 * period and reduces the measurements of each bucket to averages and maxima, and graphPoints picks
 * one metric out of that table in the unit shown. From the points, graphAxisBounds derives the
 * value axis's range, and valueAxisTicks and valueAxisDecimals derive its labels. The functions
 * keep no state between calls; missing data travels as nullopt or as a NaN average, so that a
 * bucket without data keeps its place.
 */
#include "common_ui/history/history_graphs.h"

#include "tavri_design_system/calendar/calendar_picker.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavri {

namespace {

constexpr int64_t kMicrosPerMilli = 1000;
constexpr int64_t kMicrosPerHour = int64_t{3600} * 1'000'000;
constexpr double kBitsPerMegabit = 1'000'000.0;

// Rounds towards minus infinity, where plain division rounds towards zero: -1500 gives -((1500 +
// 999) / 1000) = -2, not -1. Instants before 1970 thus stay in their own millisecond, and so on
// their own date.
int64_t floorMillis(int64_t micros) {
    return micros >= 0 ? micros / kMicrosPerMilli
                       : -((-micros + kMicrosPerMilli - 1) / kMicrosPerMilli);
}

QDateTime viewOf(const DateTime& value, Qt::TimeSpec zone) {
    return QDateTime::fromMSecsSinceEpoch(floorMillis(value.epochMicros()), zone);
}

QDate localDate(const DateTime& value) {
    return viewOf(value, Qt::LocalTime).date();
}

DateTime sameView(const DateTime& like, int64_t micros) {
    return like.isUtc() ? DateTime::utc(micros) : DateTime::local(micros);
}

// The first instant of a month, in UTC or in local time (after a gap, its first real one).
int64_t monthStartMicros(QDate firstOfMonth, bool utc) {
    const QDateTime start = firstOfMonth.startOfDay(utc ? Qt::UTC : Qt::LocalTime);
    return start.toMSecsSinceEpoch() * kMicrosPerMilli;
}

// The first of the month, so that addMonths() moves by whole months; from a 31st it would be
// clamped to the shorter month's last day.
QDate monthOf(const DateTime& value) {
    const QDate date = viewOf(value, value.isUtc() ? Qt::UTC : Qt::LocalTime).date();
    return QDate(date.year(), date.month(), 1);
}

// With neither value there, the result is 0.0 and present is false; the caller must then drop it,
// or the zero would pull the average down.
double valueOr(const std::optional<double>& preferred, const std::optional<double>& fallback,
               bool& present) {
    present = preferred.has_value() || fallback.has_value();
    return preferred ? *preferred : fallback.value_or(0.0);
}

// Keeps a running mean instead of a sum: 10, 20, 60 gives 10, then 10 + 10/2 = 15, then 15 + 45/3
// = 30. With no value added the mean stays NaN and the maximum unset, which marks the metric as
// missing.
struct MetricAccumulator {
    double mean = std::numeric_limits<double>::quiet_NaN();
    std::optional<double> maximum;
    int count = 0;

    void add(double value) {
        ++count;
        mean = count == 1 ? value : mean + (value - mean) / count;
        maximum = maximum ? std::max(*maximum, value) : value;
    }
};

}  // namespace

QString displayName(GraphIntervalType interval) {
    switch (interval) {
        case GraphIntervalType::hourly:
            return QStringLiteral("Hora");
        case GraphIntervalType::daily:
            return QStringLiteral("Dia");
        case GraphIntervalType::weekly:
            return QStringLiteral("Semana");
        case GraphIntervalType::monthly:
            return QStringLiteral("Mês");
    }
    return {};
}

QString graphTitle(GraphType type) {
    switch (type) {
        case GraphType::download:
            return QStringLiteral("Download");
        case GraphType::upload:
            return QStringLiteral("Upload");
        case GraphType::latency:
            return QStringLiteral("Latência");
    }
    return {};
}

QString unitSuffix(GraphType type) {
    return type == GraphType::latency ? QStringLiteral(" ms") : QStringLiteral(" Mb/s");
}

// Counts local calendar days with both ends included, whatever the time of day: 23:59 to 00:01 the
// next morning is 2 days and so daily. The 1st to the 21st of a month is still daily, 22 to 89
// days are weekly, and 90 or more monthly. An end dated before the start throws.
GraphIntervalType determineGraphInterval(const DateTime& start, const DateTime& end) {
    const int64_t days = localDate(end).toJulianDay() - localDate(start).toJulianDay() + 1;
    if (days < 1)
        throw std::invalid_argument("invalid period!");
    if (days == 1)
        return GraphIntervalType::hourly;
    if (days <= 21)
        return GraphIntervalType::daily;
    if (days <= 89)
        return GraphIntervalType::weekly;
    return GraphIntervalType::monthly;
}

// The buckets are closed ranges without gaps, each ending one microsecond before the next begins.
// The first starts at its local hour or midnight, which can lie before start; the last stops at
// end and may be short. Monthly steps belong to getMonthlyInterval: here they would be cut as
// days.
std::vector<GraphInterval> getSimpleIntervals(const DateTime& start, const DateTime& end,
                                              GraphIntervalType step) {
    std::vector<GraphInterval> buckets;
    const int64_t last = end.epochMicros();
    if (step == GraphIntervalType::hourly) {
        // Cut on the local clock's hour: an offset of half an hour moves the hours too.
        const int64_t micros = start.epochMicros();
        const int64_t localMicros = micros + int64_t{start.toLocal().offsetSeconds()} * 1'000'000;
        // The second remainder lifts a negative one, from before 1970, into 0 up to an hour. At an
        // offset of +5:30, 04:50 UTC is 10:20 local: 20 minutes into the hour, so the bucket
        // starts at 04:30 UTC.
        const int64_t intoHour = ((localMicros % kMicrosPerHour) + kMicrosPerHour) % kMicrosPerHour;
        int64_t s = micros - intoHour;
        if (s > last)
            return buckets;
        // Steps are elapsed hours: a day on which the clock is set back gets 25 buckets, two of
        // them with the same hour.
        while (s + kMicrosPerHour <= last) {
            buckets.push_back({DateTime::local(s), DateTime::local(s + kMicrosPerHour - 1)});
            s += kMicrosPerHour;
        }
        buckets.push_back({DateTime::local(s), end});
        return buckets;
    }
    // Weeks are counted from the period's first day, not from a fixed weekday.
    const int days = step == GraphIntervalType::weekly ? 7 : 1;
    QDate day = localDate(start);
    int64_t s = startOfDay(day).epochMicros();
    if (s > last)
        return buckets;
    for (;;) {
        // Moves by calendar days and looks up midnight again, because a day with a clock change
        // does not last 24 hours.
        const QDate nextDay = day.addDays(days);
        const int64_t next = startOfDay(nextDay).epochMicros();
        if (next > last)
            break;
        buckets.push_back({DateTime::local(s), DateTime::local(next - 1)});
        day = nextDay;
        s = next;
    }
    buckets.push_back({DateTime::local(s), end});
    return buckets;
}

// Unlike the simple intervals, the first bucket begins at start itself. 15 January to 10 March
// gives 15 to 31 January, the whole of February, and 1 to 10 March. Months are cut in the view of
// start, UTC or local; a period inside one month is one bucket, a reversed one none.
std::vector<GraphInterval> getMonthlyInterval(const DateTime& start, const DateTime& end) {
    std::vector<GraphInterval> buckets;
    if (start.epochMicros() > end.epochMicros())
        return buckets;
    const bool utc = start.isUtc();
    const QDate firstMonth = monthOf(start);
    const int64_t firstMonthEnd = monthStartMicros(firstMonth.addMonths(1), utc) - 1;
    if (end.epochMicros() <= firstMonthEnd)
        return {{start, end}};
    buckets.push_back({start, sameView(start, firstMonthEnd)});
    // The end's month as seen in the start's view.
    const QDate endDate = viewOf(end, utc ? Qt::UTC : Qt::LocalTime).date();
    const int64_t lastMonthStart = monthStartMicros(QDate(endDate.year(), endDate.month(), 1), utc);
    for (QDate month = firstMonth.addMonths(1);; month = month.addMonths(1)) {
        const int64_t monthStart = monthStartMicros(month, utc);
        const int64_t monthEnd = monthStartMicros(month.addMonths(1), utc) - 1;
        // Stops at the end's own month, which is added below and cut at end. For two neighbouring
        // months this holds at the first pass.
        if (monthEnd >= lastMonthStart)
            break;
        buckets.push_back({sameView(start, monthStart), sameView(start, monthEnd)});
    }
    buckets.push_back({sameView(start, lastMonthStart), end});
    return buckets;
}

bool isWithinInterval(const DateTime& instant, const DateTime& start, const DateTime& end) {
    return instant.epochMicros() >= start.epochMicros() &&
           instant.epochMicros() <= end.epochMicros();
}

// Labels are not unique: January, June and July all give "J". A month is read in the view of
// start, as getMonthlyInterval cut it, while hours and days are read in local time.
QString bucketLabel(GraphIntervalType interval, const DateTime& start, int position) {
    switch (interval) {
        case GraphIntervalType::hourly:
            return QString::number(viewOf(start, Qt::LocalTime).time().hour());
        case GraphIntervalType::daily:
            return QString::number(localDate(start).day());
        case GraphIntervalType::weekly:
            return QString::number(position + 1);
        case GraphIntervalType::monthly: {
            static const char initials[] = "JFMAMJJASOND";
            const int month = viewOf(start, start.isUtc() ? Qt::UTC : Qt::LocalTime).date().month();
            return QString(QLatin1Char(initials[month - 1]));
        }
    }
    return {};
}

// No measurements gives nullopt. Measurements that all lack one metric still give stats, with that
// metric's average NaN and its maximum unset.
std::optional<TavriMeasurementStats> parseMeasurements(
    const std::vector<const TavriMeasurementEntity*>& measurements) {
    if (measurements.empty())
        return std::nullopt;
    MetricAccumulator download, upload, latency, jitter, loss;
    auto add = [](MetricAccumulator& metric, const std::optional<double>& v6,
                  const std::optional<double>& v4) {
        bool present = false;
        // The choice is made per metric, so one measurement can count with its V6 download and,
        // lacking a V6 latency, with the other one.
        const double value = valueOr(v6, v4, present);
        if (present)
            metric.add(value);
    };
    for (const TavriMeasurementEntity* m : measurements) {
        add(download, m->downloadV6Bps, m->downloadBps);
        add(upload, m->uploadV6Bps, m->uploadBps);
        add(latency, m->latenciaV6Ms, m->latenciaMs);
        add(jitter, m->jitterV6Ms, m->jitterMs);
        add(loss, m->perdaPacotesV6Percentual, m->perdaPacotesPercentual);
    }
    TavriMeasurementStats stats;
    stats.avgDownloadBps = download.mean;
    stats.maxDownloadBps = download.maximum;
    stats.avgUploadBps = upload.mean;
    stats.maxUploadBps = upload.maximum;
    stats.avgLatencyMs = latency.mean;
    stats.maxLatencyMs = latency.maximum;
    stats.avgJitterMs = jitter.mean;
    stats.maxJitterMs = jitter.maximum;
    stats.avgPacketLossPercentage = loss.mean;
    stats.maxPacketLossPercentage = loss.maximum;
    return stats;
}

GraphBucketTable splitIntoBuckets(const MeasurementList& measurements, const DateTime& start,
                                  const DateTime& end, GraphIntervalType interval) {
    const std::vector<GraphInterval> buckets = interval == GraphIntervalType::monthly
                                                   ? getMonthlyInterval(start, end)
                                                   : getSimpleIntervals(start, end, interval);
    // Sorted once, each bucket's measurements are one range of the list: years of history in
    // monthly buckets cost a sort, not buckets × measurements.
    std::vector<const TavriMeasurementEntity*> byTime;
    byTime.reserve(measurements.size());
    for (const auto& m : measurements)
        byTime.push_back(&m);
    // The searches below need this order. Pointers are sorted, so the caller's list is neither
    // copied nor reordered.
    std::stable_sort(byTime.begin(), byTime.end(), [](const auto* a, const auto* b) {
        return a->dataMedicao.epochMicros() < b->dataMedicao.epochMicros();
    });
    GraphBucketTable table;
    table.reserve(buckets.size());
    std::vector<const TavriMeasurementEntity*> inside;
    for (size_t i = 0; i < buckets.size(); ++i) {
        const GraphInterval& bucket = buckets[i];
        const auto first = std::lower_bound(
            byTime.begin(), byTime.end(), bucket.start.epochMicros(),
            [](const auto* m, int64_t t) { return m->dataMedicao.epochMicros() < t; });
        // From the first measurement at or after the bucket's start up to, but not including, the
        // first one after its end: an instant equal to either end belongs to the bucket.
        const auto past = std::upper_bound(
            first, byTime.end(), bucket.end.epochMicros(),
            [](int64_t t, const auto* m) { return t < m->dataMedicao.epochMicros(); });
        inside.assign(first, past);
        // Empty buckets get a row too, so a row's index is its bucket's position.
        table.push_back({bucketLabel(interval, bucket.start, int(i)), parseMeasurements(inside)});
    }
    return table;
}

// Returns one point per row, in the table's order. Speeds are divided to match unitSuffix,
// 25,000,000 bit/s becoming 25; latency stays in ms. A NaN average passes through the division
// unchanged.
std::vector<GraphPoint> graphPoints(const GraphBucketTable& table, GraphType type) {
    std::vector<GraphPoint> points;
    points.reserve(table.size());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const GraphBucket& bucket : table) {
        if (!bucket.stats) {
            points.push_back({nan, std::nullopt});
            continue;
        }
        const TavriMeasurementStats& s = *bucket.stats;
        std::optional<double> average, maximum;
        double scale = 1.0;
        switch (type) {
            case GraphType::download:
                average = s.avgDownloadBps;
                maximum = s.maxDownloadBps;
                scale = kBitsPerMegabit;
                break;
            case GraphType::upload:
                average = s.avgUploadBps;
                maximum = s.maxUploadBps;
                scale = kBitsPerMegabit;
                break;
            case GraphType::latency:
                average = s.avgLatencyMs;
                maximum = s.maxLatencyMs;
                break;
        }
        GraphPoint point{average ? *average / scale : nan, std::nullopt};
        if (maximum)
            point.maximum = *maximum / scale;
        points.push_back(point);
    }
    return points;
}

bool hasGraphData(const std::vector<GraphPoint>& points) {
    return std::any_of(points.begin(), points.end(),
                       [](const GraphPoint& p) { return !std::isnan(p.average); });
}

// The top comes from the maxima and the bottom from the averages, the two ends of the drawn bars.
// Averages down to 20 and maxima up to 60 give a margin of 0.15 × 40 = 6, so 14 to 66. A lone
// value of 50 has no spread and gets 40 to 60.
std::optional<GraphAxisBounds> graphAxisBounds(const std::vector<GraphPoint>& points) {
    std::optional<double> top, bottom;
    for (const GraphPoint& p : points) {
        if (p.maximum && !std::isnan(*p.maximum))
            top = top ? std::max(*top, *p.maximum) : *p.maximum;
        if (!std::isnan(p.average))
            bottom = bottom ? std::min(*bottom, p.average) : p.average;
    }
    if (!top || !bottom)
        return std::nullopt;
    const double spread = *top - *bottom;
    const double margin = spread == 0 ? 10.0 : 0.15 * spread;
    double lower = *bottom - margin;
    // Written as a negation so that a NaN ends up at 0 as well as a negative bound.
    if (!(lower > 0))
        lower = 0;
    return GraphAxisBounds{lower, *top + margin};
}

namespace {

// The finest step of the value axis, in decimals: a range narrower than that shows one label.
constexpr int kMostDecimals = 3;

struct AxisStep {
    double step;
    int decimals;
};

double tickCount(const GraphAxisBounds& bounds, double step) {
    return std::floor(bounds.upper / step + 1e-9) - std::ceil(bounds.lower / step - 1e-9) + 1;
}

// The finest of 1, 2 and 5 times a power of ten that puts at most kValueAxisTicks ticks on
// the range, and the decimals that write it.
AxisStep valueAxisStep(const GraphAxisBounds& bounds) {
    const double span = bounds.upper - bounds.lower;
    int exponent = -kMostDecimals;
    // Starts at a power of ten no greater than the span shared among the ticks, which skips steps
    // far too fine. An empty or infinite span starts at the finest step.
    if (span > 0 && std::isfinite(span))
        exponent = std::max(exponent, int(std::floor(std::log10(span / kValueAxisTicks))));
    for (;; ++exponent) {
        // The steps grow from one try to the next (1, 2, 5, 10, 20, 50), so the first that fits is
        // the finest. A negative exponent gives the decimals: 0.05 is 5 × 10^-2 and needs two.
        for (const int factor : {1, 2, 5}) {
            const double step = factor * std::pow(10.0, exponent);
            if (tickCount(bounds, step) <= kValueAxisTicks)
                return {step, std::max(0, -exponent)};
        }
    }
}

}  // namespace

std::vector<double> valueAxisTicks(const GraphAxisBounds& bounds) {
    const double step = valueAxisStep(bounds).step;
    std::vector<double> ticks;
    // Must round exactly as tickCount does, or the list could exceed the limit the step was chosen
    // for.
    const double first = std::ceil(bounds.lower / step - 1e-9);
    const double last = std::floor(bounds.upper / step + 1e-9);
    // Each a whole multiple of the step, never a sum of steps, so that no error creeps in.
    for (double k = first; k <= last; ++k)
        ticks.push_back(k * step);
    // A range too narrow to hold a multiple of the step still gets one label, at its lower end.
    if (ticks.empty())
        ticks.push_back(bounds.lower);
    return ticks;
}

// Works the step out again from the bounds, so pass the same bounds as to valueAxisTicks.
int valueAxisDecimals(const GraphAxisBounds& bounds) {
    return valueAxisStep(bounds).decimals;
}

QLocale chartLocale() {
    QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    // Writes 1500 as "1500" instead of "1.500"; decimals keep the Brazilian comma, as in "2,5".
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QString valueAxisLabel(double value, int decimals, const QString& suffix) {
    const QLocale locale = chartLocale();
    // The integer form drops any fraction; with no decimals the step is at least 1 and its
    // multiples are whole.
    const QString number =
        decimals == 0 ? locale.toString(qint64(value)) : locale.toString(value, 'f', decimals);
    return number + suffix;
}

}  // namespace tavri

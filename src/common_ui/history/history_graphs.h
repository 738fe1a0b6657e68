// common_ui/history/history_graphs: the charts' arithmetic, kept apart from drawing: the bucket
// size of a period, the buckets' ranges and labels, each bucket's average and maximum per metric,
// and the points and value-axis bounds of one chart.
#pragma once

#include "common_ui/history/measurement_list_screen.h"
#include "tavri_database/date_time.h"
#include "tavri_database/stored_records.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace tavri {

enum class GraphIntervalType { hourly, daily, weekly, monthly };
// "Hora", "Dia", "Semana", "Mês".
QString displayName(GraphIntervalType interval);

enum class GraphType { download, upload, latency };
// "Download", "Upload", "Latência".
QString graphTitle(GraphType type);
// " Mb/s" or " ms".
QString unitSuffix(GraphType type);

// Both ends included.
struct GraphInterval {
    DateTime start;
    DateTime end;
    bool operator==(const GraphInterval&) const = default;
};

// The bucket size for the calendar days from the start's day to the end's day, both counted:
// 1 hourly, 2–21 daily, 22–89 weekly, 90 or more monthly. std::invalid_argument
// "invalid period!" when the end's day comes before the start's.
GraphIntervalType determineGraphInterval(const DateTime& start, const DateTime& end);

// Hourly buckets from the start's whole hour, one absolute hour each; daily and weekly ones
// from the start's local midnight, 1 or 7 calendar days each (so they keep to midnights
// across a daylight-saving change). Each ends 1 µs before the next begins; the last ends at
// `end`. None when the first bucket would begin after the end.
std::vector<GraphInterval> getSimpleIntervals(const DateTime& start, const DateTime& end,
                                              GraphIntervalType step);
// The first month from the start, every whole month, and the last month up to the end; one
// bucket when both lie in one month. Months begin in the start's view (local or UTC).
std::vector<GraphInterval> getMonthlyInterval(const DateTime& start, const DateTime& end);

bool isWithinInterval(const DateTime& instant, const DateTime& start, const DateTime& end);

// The label of bucket `position` (from 0) beginning at `start`: its hour, its day of the
// month, its position from 1, or its month's initial.
QString bucketLabel(GraphIntervalType interval, const DateTime& start, int position);

// Per metric, each measurement's IPv6 value, else its IPv4 one: the running mean (NaN without
// values) and the maximum (absent without values); the minima stay absent. None without
// measurements.
std::optional<TavriMeasurementStats> parseMeasurements(
    const std::vector<const TavriMeasurementEntity*>& measurements);

struct GraphBucket {
    QString label;
    std::optional<TavriMeasurementStats> stats;
};
using GraphBucketTable = std::vector<GraphBucket>;

// The buckets of the period [start, end] with the statistics of the measurements inside each.
GraphBucketTable splitIntoBuckets(const MeasurementList& measurements, const DateTime& start,
                                  const DateTime& end, GraphIntervalType interval);

// One entry of a chart in its display unit: bits per second become Mb/s (divided by
// 1,000,000, as every other screen shows them), milliseconds stay.
struct GraphPoint {
    double average;                 // NaN: nothing to draw
    std::optional<double> maximum;  // absent: nothing to draw
};
// One point per table entry; an entry without statistics gives NaN and none.
std::vector<GraphPoint> graphPoints(const GraphBucketTable& table, GraphType type);
// Whether a chart has something to draw: some entry with a numeric average.
bool hasGraphData(const std::vector<GraphPoint>& points);

struct GraphAxisBounds {
    double lower;
    double upper;
    bool operator==(const GraphAxisBounds&) const = default;
};
// From the largest maximum down to the smallest average, widened by 15 % of the spread on
// each side (10 when there is no spread), the lower bound floored at 0. None without data.
std::optional<GraphAxisBounds> graphAxisBounds(const std::vector<GraphPoint>& points);

// The most ticks of the value axis.
inline constexpr int kValueAxisTicks = 5;
// The value axis's ticks: the multiples inside the bounds of the finest step of 1, 2 or 5
// times a power of ten (0.001 at least) that gives at most kValueAxisTicks of them. Round
// values a step apart read apart, where five even fifths of a small range of latencies would
// repeat their labels. A range too narrow for any multiple gets one tick at its lower bound.
std::vector<double> valueAxisTicks(const GraphAxisBounds& bounds);
// The decimals that write the ticks' step: none (the whole part, cut toward zero) for a step
// of 1 or more.
int valueAxisDecimals(const GraphAxisBounds& bounds);
// A tick's label as the chart shows it: "5 ms", "5,2 ms".
QString valueAxisLabel(double value, int decimals, const QString& suffix);
// The number format of the charts' labels: pt-BR, without group separators.
QLocale chartLocale();

}  // namespace tavri

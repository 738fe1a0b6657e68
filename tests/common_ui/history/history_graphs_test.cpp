// The charts' arithmetic: bucket sizes, ranges and labels, each bucket's statistics, and the
// points and value-axis bounds of one chart.
#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>

#include "common_ui/history/history_graphs.h"
#include "support/gui_support.h"
#include "tavri_design_system/calendar_picker.h"

namespace tavri {
namespace {

DateTime localAt(int year, int month, int day, int hour = 0, int minute = 0) {
    return DateTime::local(
        QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime).toMSecsSinceEpoch() *
        1000);
}

QStringList labelsOf(const GraphBucketTable& table) {
    QStringList labels;
    for (const auto& bucket : table)
        labels << bucket.label;
    return labels;
}

TEST(DetermineGraphInterval, CountsCalendarDaysBothIncluded) {
    test::ScopedTimeZone zone("America/Sao_Paulo");
    const DateTime start = localAt(2026, 1, 10, 18);
    struct Case {
        int days;
        GraphIntervalType interval;
    };
    const Case cases[] = {{1, GraphIntervalType::hourly},  {2, GraphIntervalType::daily},
                          {21, GraphIntervalType::daily},  {22, GraphIntervalType::weekly},
                          {89, GraphIntervalType::weekly}, {90, GraphIntervalType::monthly}};
    for (const Case& c : cases) {
        // The end early in its day: calendar days count, not hours.
        const DateTime end = startOfDay(QDate(2026, 1, 10).addDays(c.days - 1));
        EXPECT_EQ(determineGraphInterval(start, end), c.interval) << c.days;
    }
    try {
        determineGraphInterval(start, localAt(2026, 1, 9, 23));
        FAIL() << "an end before the start was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid period!");
    }
}

TEST(SplitIntoBuckets, GivesEachPresetItsBucketsAndLabels) {
    test::ScopedTimeZone zone("America/Sao_Paulo");
    // 2026-12-17 15:00 local time.
    const FakeClock clock(localAt(2026, 12, 17, 15).epochMicros());
    auto labelsFor = [&](const Period& period) {
        const auto interval = determineGraphInterval(period.front(), period.back());
        return labelsOf(splitIntoBuckets({}, period.front(), period.back(), interval));
    };
    QStringList hours;
    for (int h = 0; h < 24; ++h)
        hours << QString::number(h);
    EXPECT_EQ(labelsFor({startOfDay(QDate(2026, 12, 17)), endOfDay(QDate(2026, 12, 17))}), hours);
    EXPECT_EQ(labelsFor(defaultPeriod(CalendarOptionsType::semanal, clock)),
              (QStringList{"11", "12", "13", "14", "15", "16", "17"}));
    EXPECT_EQ(labelsFor(defaultPeriod(CalendarOptionsType::mensal, clock)),
              (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(labelsFor(defaultPeriod(CalendarOptionsType::anual, clock)),
              (QStringList{"D", "J", "F", "M", "A", "M", "J", "J", "A", "S", "O", "N", "D"}));

    // The year's first and last buckets are cut at the period's ends.
    const Period year = defaultPeriod(CalendarOptionsType::anual, clock);
    const auto months = getMonthlyInterval(year.front(), year.back());
    EXPECT_EQ(months.front().start, year.front());
    EXPECT_EQ(months.front().end.epochMicros(), startOfDay(QDate(2026, 1, 1)).epochMicros() - 1);
    EXPECT_EQ(months.back().start, startOfDay(QDate(2026, 12, 1)));
    EXPECT_EQ(months.back().end, year.back());
    // Since 1970: one bucket a month.
    const Period all = defaultPeriod(CalendarOptionsType::todas, clock);
    EXPECT_EQ(getMonthlyInterval(all.front(), all.back()).size(), size_t(57 * 12));
}

TEST(GetSimpleIntervals, DaysKeepToMidnightsAcrossDaylightSavingChanges) {
    test::ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        QDate first;
        const char* what;
    };
    // Clocks go forward on 2026-03-29 and back on 2026-10-25.
    const Case cases[] = {{QDate(2026, 3, 26), "spring"}, {QDate(2026, 10, 22), "autumn"}};
    for (const Case& c : cases) {
        const QDate last = c.first.addDays(6);
        const auto buckets =
            getSimpleIntervals(localAt(c.first.year(), c.first.month(), c.first.day(), 9),
                               endOfDay(last), GraphIntervalType::daily);
        ASSERT_EQ(buckets.size(), 7u) << c.what;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(buckets[size_t(i)].start, startOfDay(c.first.addDays(i))) << c.what << i;
            if (i < 6) {
                EXPECT_EQ(buckets[size_t(i)].end.epochMicros(),
                          buckets[size_t(i) + 1].start.epochMicros() - 1);
            }
        }
        EXPECT_EQ(buckets.back().end, endOfDay(last));
    }
    // Hours stay absolute: the short day has 23.
    const auto hours = getSimpleIntervals(startOfDay(QDate(2026, 3, 29)),
                                          endOfDay(QDate(2026, 3, 29)), GraphIntervalType::hourly);
    EXPECT_EQ(hours.size(), 23u);
    EXPECT_TRUE(
        getSimpleIntervals(localAt(2026, 3, 2), localAt(2026, 3, 1), GraphIntervalType::daily)
            .empty());
}

TavriMeasurementEntity at(const DateTime& when) {
    TavriMeasurementEntity m;
    m.dataMedicao = when;
    m.dataCollector = when;
    return m;
}

TEST(SplitIntoBuckets, APointOnABucketsEndBelongsToIt) {
    test::ScopedTimeZone zone("America/Sao_Paulo");
    const DateTime start = startOfDay(QDate(2026, 5, 4));
    const DateTime end = endOfDay(QDate(2026, 5, 4));
    const int64_t tenToEleven = localAt(2026, 5, 4, 11).epochMicros() - 1;
    auto onEnd = at(DateTime::local(tenToEleven));
    onEnd.latenciaMs = 30;
    auto nextStart = at(DateTime::local(tenToEleven + 1));
    nextStart.latenciaMs = 50;
    const auto table = splitIntoBuckets({nextStart, onEnd}, start, end, GraphIntervalType::hourly);
    ASSERT_EQ(table.size(), 24u);
    ASSERT_TRUE(table[10].stats && table[11].stats);
    EXPECT_EQ(*table[10].stats->maxLatencyMs, 30);
    EXPECT_EQ(*table[11].stats->maxLatencyMs, 50);
    EXPECT_FALSE(table[9].stats);
    EXPECT_TRUE(isWithinInterval(onEnd.dataMedicao, start, DateTime::local(tenToEleven)));
}

TEST(ParseMeasurements, PrefersIPv6AndLeavesAMissingMetricNaN) {
    TavriMeasurementEntity both = at(DateTime::local(0));
    both.downloadBps = 10e6;
    both.downloadV6Bps = 40e6;
    both.latenciaMs = 20;
    TavriMeasurementEntity v4only = at(DateTime::local(0));
    v4only.downloadBps = 20e6;
    v4only.latenciaMs = 10;
    v4only.uploadBps = 100'000'000;
    TavriMeasurementEntity none = at(DateTime::local(0));  // as without internet

    const auto stats = parseMeasurements({&both, &v4only, &none});
    ASSERT_TRUE(stats);
    EXPECT_DOUBLE_EQ(*stats->avgDownloadBps, 30e6);
    EXPECT_DOUBLE_EQ(*stats->maxDownloadBps, 40e6);
    EXPECT_DOUBLE_EQ(*stats->avgLatencyMs, 15);
    EXPECT_TRUE(std::isnan(*stats->avgJitterMs));
    EXPECT_FALSE(stats->maxJitterMs);
    EXPECT_FALSE(stats->minDownloadBps);
    EXPECT_FALSE(parseMeasurements({}));

    // Charted in Mb/s of 1,000,000 bits: 100,000,000 bps reads 100.
    GraphBucketTable table{{"1", stats}, {"2", std::nullopt}, {"3", parseMeasurements({&none})}};
    const auto upload = graphPoints(table, GraphType::upload);
    ASSERT_EQ(upload.size(), 3u);
    EXPECT_DOUBLE_EQ(upload[0].average, 100);
    EXPECT_TRUE(std::isnan(upload[1].average));
    EXPECT_TRUE(std::isnan(upload[2].average));
    EXPECT_FALSE(upload[2].maximum);
    EXPECT_TRUE(hasGraphData(upload));
    EXPECT_FALSE(
        hasGraphData(graphPoints({{"1", parseMeasurements({&none})}}, GraphType::latency)));
}

TEST(GraphAxisBounds, WidenByTheSpreadOrByTenAndNeverGoBelowZero) {
    const double nan = std::nan("");
    struct Case {
        std::vector<GraphPoint> points;
        std::optional<GraphAxisBounds> bounds;
    };
    const Case cases[] = {
        {{{50, 90}, {70, 110}}, GraphAxisBounds{50 - 9, 110 + 9}},
        // No spread: ± 10, floored at 0.
        {{{40, 40}, {40, 40}}, GraphAxisBounds{30, 50}},
        {{{4, 4}}, GraphAxisBounds{0, 14}},
        {{{0, 100}}, GraphAxisBounds{0, 115}},
        // A bucket without the metric moves nothing.
        {{{50, 90}, {nan, std::nullopt}, {70, 110}}, GraphAxisBounds{41, 119}},
        {{{nan, std::nullopt}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto bounds = graphAxisBounds(c.points);
        ASSERT_EQ(bounds.has_value(), c.bounds.has_value());
        if (bounds) {
            EXPECT_NEAR(bounds->lower, c.bounds->lower, 1e-9);
            EXPECT_NEAR(bounds->upper, c.bounds->upper, 1e-9);
        }
    }
}

// Latencies of 5.0 and 5.1 ms would read "5 ms" on four ticks: their labels take a decimal.
TEST(ValueAxisLabels, TakeDecimalsOnlyWhereWholeNumbersWouldRepeat) {
    struct Case {
        GraphAxisBounds bounds;
        QStringList labels;
    };
    const Case cases[] = {
        {{31, 109}, {"31 ms", "50 ms", "70 ms", "89 ms", "109 ms"}},
        {{4.98, 5.1}, {"4,98 ms", "5,01 ms", "5,04 ms", "5,07 ms", "5,10 ms"}},
        {{4.2, 5.8}, {"4,2 ms", "4,6 ms", "5,0 ms", "5,4 ms", "5,8 ms"}},
        {{0, 14}, {"0 ms", "3 ms", "7 ms", "10 ms", "14 ms"}},
        {{998, 1204}, {"998 ms", "1049 ms", "1101 ms", "1152 ms", "1204 ms"}},
    };
    for (const Case& c : cases) {
        const int decimals = valueAxisDecimals(c.bounds);
        QStringList labels;
        for (const double tick : valueAxisTicks(c.bounds))
            labels << valueAxisLabel(tick, decimals, " ms");
        EXPECT_EQ(labels, c.labels);
    }
}

}  // namespace
}  // namespace tavri

// The charts' arithmetic: bucket sizes, ranges and labels, each bucket's statistics, and the
// points and value-axis bounds of one chart.
#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>

#include "common_ui/history/history_graphs.h"
#include "support/gui_support.h"
#include "tavri_design_system/calendar/calendar_picker.h"

namespace tavri {
namespace {

// Reads the process's time zone, so each test sets its ScopedTimeZone first. Without a time it
// gives midnight. DateTime takes microseconds, Qt gives milliseconds.
DateTime localAt(int year, int month, int day, int hour = 0, int minute = 0) {
    return DateTime::local(
        QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime).toMSecsSinceEpoch() *
        1000);
}

// Keeps the order of the buckets, so comparing the lists checks their number and sequence as well
// as the texts.
QStringList labelsOf(const GraphBucketTable& table) {
    QStringList labels;
    for (const auto& bucket : table)
        labels << bucket.label;
    return labels;
}

// The cases sit on both sides of each limit: one day is hourly, 2 to 21 days daily, 22 to 89
// weekly, and 90 monthly.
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
        // 23:00 on the 9th is on an earlier calendar day than the start, which is what makes the
        // period invalid.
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
    // The measurements are empty on purpose of the check: buckets and labels come from the period
    // alone, so a stretch without data still gets its place on the axis.
    auto labelsFor = [&](const Period& period) {
        const auto interval = determineGraphInterval(period.front(), period.back());
        return labelsOf(splitIntoBuckets({}, period.front(), period.back(), interval));
    };
    QStringList hours;
    for (int h = 0; h < 24; ++h)
        hours << QString::number(h);
    EXPECT_EQ(labelsFor({startOfDay(QDate(2026, 12, 17)), endOfDay(QDate(2026, 12, 17))}), hours);
    // The week ends today and has seven days with today included: 11 to 17 December. Its labels
    // are the days of the month.
    EXPECT_EQ(labelsFor(defaultPeriod(CalendarOptionsType::semanal, clock)),
              (QStringList{"11", "12", "13", "14", "15", "16", "17"}));
    // A month is split into weeks that are numbered from 1 and not named by date.
    EXPECT_EQ(labelsFor(defaultPeriod(CalendarOptionsType::mensal, clock)),
              (QStringList{"1", "2", "3", "4", "5"}));
    // The year reaches from December 2025 to December 2026. It touches 13 calendar months, so D
    // stands at both ends.
    EXPECT_EQ(labelsFor(defaultPeriod(CalendarOptionsType::anual, clock)),
              (QStringList{"D", "J", "F", "M", "A", "M", "J", "J", "A", "S", "O", "N", "D"}));

    // The year's first and last buckets are cut at the period's ends.
    const Period year = defaultPeriod(CalendarOptionsType::anual, clock);
    const auto months = getMonthlyInterval(year.front(), year.back());
    EXPECT_EQ(months.front().start, year.front());
    // A bucket ends one microsecond before the next one starts, which leaves neither a gap nor an
    // overlap between them.
    EXPECT_EQ(months.front().end.epochMicros(), startOfDay(QDate(2026, 1, 1)).epochMicros() - 1);
    EXPECT_EQ(months.back().start, startOfDay(QDate(2026, 12, 1)));
    EXPECT_EQ(months.back().end, year.back());
    // Since 1970: one bucket a month.
    const Period all = defaultPeriod(CalendarOptionsType::todas, clock);
    // January 1970 to December 2026 is 57 years of 12 months, so 684 buckets.
    EXPECT_EQ(getMonthlyInterval(all.front(), all.back()).size(), size_t(57 * 12));
}

// Day buckets must follow the calendar and not steps of 24 hours. From 26 March such steps would
// start the bucket for the 30th at 01:00, because the 29th has just 23 hours; in autumn the bucket
// after 25 October would start at 23:00 on the 25th.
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
        // The period starts at 09:00, yet the first bucket is expected to start at midnight of
        // that day.
        const auto buckets =
            getSimpleIntervals(localAt(c.first.year(), c.first.month(), c.first.day(), 9),
                               endOfDay(last), GraphIntervalType::daily);
        ASSERT_EQ(buckets.size(), 7u) << c.what;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(buckets[size_t(i)].start, startOfDay(c.first.addDays(i))) << c.what << i;
            // The last bucket has no successor to compare with. Its end is checked against the
            // period's end after the loop.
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
    // A reversed period gives no buckets here, whereas determineGraphInterval() throws for an end
    // on an earlier day.
    EXPECT_TRUE(
        getSimpleIntervals(localAt(2026, 3, 2), localAt(2026, 3, 1), GraphIntervalType::daily)
            .empty());
}

// The metrics are left unset, so a test fills in just those it is about and the rest count as
// missing.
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
    // The last microsecond of the bucket from 10:00 to 11:00, that is 10:59:59.999999. One
    // microsecond more is 11:00 exactly and belongs to bucket 11.
    const int64_t tenToEleven = localAt(2026, 5, 4, 11).epochMicros() - 1;
    auto onEnd = at(DateTime::local(tenToEleven));
    onEnd.latenciaMs = 30;
    auto nextStart = at(DateTime::local(tenToEleven + 1));
    nextStart.latenciaMs = 50;
    // The later point is passed first, so the right result can't depend on the input being in
    // ascending order.
    const auto table = splitIntoBuckets({nextStart, onEnd}, start, end, GraphIntervalType::hourly);
    ASSERT_EQ(table.size(), 24u);
    ASSERT_TRUE(table[10].stats && table[11].stats);
    EXPECT_EQ(*table[10].stats->maxLatencyMs, 30);
    EXPECT_EQ(*table[11].stats->maxLatencyMs, 50);
    EXPECT_FALSE(table[9].stats);
    // The end of an interval counts as inside it, the same rule that puts this point in bucket 10.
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

    // For downloads the first measurement counts with its IPv6 value of 40e6 and the second with
    // its IPv4 value of 20e6, so the average is 30e6 and the maximum 40e6. The third has no
    // metrics and is left out of the divisor: the latency is (20 + 10) / 2 = 15, not 30 / 3.
    const auto stats = parseMeasurements({&both, &v4only, &none});
    ASSERT_TRUE(stats);
    EXPECT_DOUBLE_EQ(*stats->avgDownloadBps, 30e6);
    EXPECT_DOUBLE_EQ(*stats->maxDownloadBps, 40e6);
    EXPECT_DOUBLE_EQ(*stats->avgLatencyMs, 15);
    // A metric that no measurement has gives an average that is present but NaN, while its maximum
    // is an empty optional. Code that reads the average has to test for NaN and not just for a
    // value.
    EXPECT_TRUE(std::isnan(*stats->avgJitterMs));
    EXPECT_FALSE(stats->maxJitterMs);
    EXPECT_FALSE(stats->minDownloadBps);
    // No measurements at all give no statistics. That differs from measurements without metrics,
    // which give statistics whose averages are NaN.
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
    // The lower bound starts from the smallest average and the upper one from the largest maximum.
    // In the first case these are 50 and 110, and the margin of 9 is 15 percent of the spread of
    // 60. In the fourth case 15 percent of 100 gives 115 above, while -15 below is raised to 0.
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
        // An assertion, because the bounds are dereferenced next. Points without a single value
        // must give no bounds at all.
        ASSERT_EQ(bounds.has_value(), c.bounds.has_value());
        if (bounds) {
            EXPECT_NEAR(bounds->lower, c.bounds->lower, 1e-9);
            EXPECT_NEAR(bounds->upper, c.bounds->upper, 1e-9);
        }
    }
}

// Five even fifths of a small range of latencies read the same once written ("5,10 ms" twice):
// the ticks sit on round values, a step of 1, 2 or 5 times a power of ten apart, and each
// label is written with the decimals of the step.
TEST(ValueAxisLabels, SitOnDistinctRoundValuesOfTheRangeShown) {
    struct Case {
        GraphAxisBounds bounds;
        QStringList labels;
    };
    // For 31 to 109 a step of 10 would give eight ticks, more than the five allowed, so the step
    // is 20 and the ticks are 40, 60, 80 and 100. For 4.2 to 5.8 the step is 0.5, so each label
    // has one decimal and 5 is written as "5,0".
    const Case cases[] = {
        {{31, 109}, {"40 ms", "60 ms", "80 ms", "100 ms"}},
        {{0, 14}, {"0 ms", "5 ms", "10 ms"}},
        {{998, 1204}, {"1000 ms", "1050 ms", "1100 ms", "1150 ms", "1200 ms"}},
        {{4.2, 5.8}, {"4,5 ms", "5,0 ms", "5,5 ms"}},
        {{4.98, 5.1}, {"5,00 ms", "5,05 ms", "5,10 ms"}},
        // The range that read "5,10 ms 5,10 ms 5,09 ms 5,08 ms 5,08 ms".
        {{5.0775, 5.1025}, {"5,080 ms", "5,085 ms", "5,090 ms", "5,095 ms", "5,100 ms"}},
        // Past the finest step: one label.
        {{5.08301, 5.08302}, {"5,083 ms"}},
        // Bandwidth of a fast line.
        {{8213.4, 9531.7}, {"8500 Mb/s", "9000 Mb/s", "9500 Mb/s"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labels.join(' ').toStdString());
        // The decimals are worked out once from the bounds and not for each tick, which is what
        // gives the labels of one axis the same number of decimals.
        const int decimals = valueAxisDecimals(c.bounds);
        const QString suffix = c.labels.first().endsWith("Mb/s") ? " Mb/s" : " ms";
        QStringList labels;
        for (const double tick : valueAxisTicks(c.bounds)) {
            // Ticks must lie within the range even where the label looks otherwise. Between
            // 5.08301 and 5.08302 the tick is inside, and only its text is rounded to "5,083". The
            // small tolerance allows for floating-point error.
            EXPECT_GE(tick, c.bounds.lower - 1e-9);
            EXPECT_LE(tick, c.bounds.upper + 1e-9);
            labels << valueAxisLabel(tick, decimals, suffix);
        }
        EXPECT_EQ(labels, c.labels);
    }
    // Any range: at most five ticks, at least two once it spans a step, each label its own.
    for (double lower = 0; lower < 3000; lower = lower * 1.7 + 0.0123) {
        for (double span : {0.004, 0.03, 0.7, 13.0, 260.0, 4100.0}) {
            const GraphAxisBounds bounds{lower, lower + span};
            const std::vector<double> ticks = valueAxisTicks(bounds);
            ASSERT_LE(ticks.size(), size_t(kValueAxisTicks));
            ASSERT_GE(ticks.size(), size_t(2)) << lower << " + " << span;
            QStringList labels;
            for (const double tick : ticks)
                labels << valueAxisLabel(tick, valueAxisDecimals(bounds), {});
            // Removing duplicates shortens the list if two ticks were written alike, so an
            // unchanged length proves that the labels are distinct.
            labels.removeDuplicates();
            ASSERT_EQ(labels.size(), qsizetype(ticks.size())) << lower << " + " << span;
        }
    }
}

}  // namespace
}  // namespace tavri

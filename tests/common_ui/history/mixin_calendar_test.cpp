// The period part of a screen's state: the header's text, applying the picker's reports on
// the next turn of the loop, and following the presets onto a new day.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QTest>
#include <QTimer>

#include "common_ui/history/mixin_calendar.h"
#include "support/gui_support.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/tokens/tavri_colors.h"

namespace tavri {
namespace {

// Checks the header's wording for a period, then drives a MixinCalendar in a real window with a
// fake clock and a fixed time zone. Selections reach the calendar through onSelectDate() or the
// picker's tabs and wait for the event loop, so the tests call processEvents() before they expect
// new dates. The rebuilds counter, raised by the calendar's callback, shows how often a change was
// applied. Times built by at() are read in the zone then in force and turned from milliseconds
// into microseconds, so the zone has to be set first.
DateTime at(int year, int month, int day, int hour = 12) {
    return DateTime::local(
        QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::LocalTime).toMSecsSinceEpoch() *
        1000);
}

TEST(CreateActionTitle, ReadsThePeriodAsTheHeaderShowsIt) {
    test::ScopedTimeZone zone("America/Sao_Paulo");
    using O = CalendarOptionsType;
    struct Case {
        O preset;
        Period dates;
        const char* text;
    };
    // The todas preset gives the prompt even when it has dates, and so does an empty period. One
    // day, whatever its hours, reads as a single date with its year. Two days in one year drop the
    // year, while a range across New Year takes two lines, each with its own.
    const Case cases[] = {
        {O::todas, {at(2025, 2, 3), at(2025, 3, 10)}, "Selecione um\nperíodo"},
        {O::custom, {}, "Selecione um\nperíodo"},
        {O::custom, {at(2025, 2, 3, 0), at(2025, 2, 3, 23)}, "03 fev 2025"},
        {O::semanal, {at(2025, 2, 3), at(2025, 3, 10)}, "03 fev - 10 mar"},
        {O::anual, {at(2024, 12, 31), at(2025, 1, 2)}, "31 dez 2024\n02 jan 2025"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(createActionTitle(c.preset, c.dates).toStdString(), c.text) << c.text;

    const char* months[] = {"jan", "fev", "mar", "abr", "mai", "jun",
                            "jul", "ago", "set", "out", "nov", "dez"};
    // Month numbers start at 1 and the array at 0: month 6 reads months[5], giving "09 jun 2026".
    // Day 9 also shows that days are padded to two digits.
    for (int month = 1; month <= 12; ++month) {
        const Period oneDay{at(2026, month, 9), at(2026, month, 9)};
        EXPECT_EQ(createActionTitle(O::custom, oneDay).toStdString(),
                  std::string("09 ") + months[month - 1] + " 2026");
    }
}

// Members are built in the order they are declared, and that order matters: the application before
// the window, and the zone before the clock, whose start is a local time.
class MixinCalendarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TavriColors::install(&window, lightColors());
        window.resize(1400, 900);
        window.show();
    }

    // First: the window below needs the application.
    bool application = (test::ensureGuiApplication(), true);
    // 2026-03-14 15:00 local time.
    test::ScopedTimeZone zone{"America/Sao_Paulo"};
    // Every calendar here takes its "today" from this clock, so a test moves to another day by
    // advancing it and does not depend on the real date.
    FakeClock clock{at(2026, 3, 14, 15).epochMicros()};
    QWidget window;
    int rebuilds = 0;
};

TEST_F(MixinCalendarTest, AppliesAPickerThatReportsWhileItOpensOnceAfterThatTurn) {
    MixinCalendar calendar(
        &window, [this] { ++rebuilds; }, clock);
    EXPECT_EQ(calendar.preset(), CalendarOptionsType::todas);
    // Before any report the calendar already holds the whole-history period, worked out from the
    // same fake clock.
    EXPECT_EQ(calendar.dates(), defaultPeriod(CalendarOptionsType::todas, clock));

    const Period picked{startOfDay(QDate(2026, 3, 2)), endOfDay(QDate(2026, 3, 5))};
    calendar.onSelectDate(picked, CalendarOptionsType::custom);
    // Still zero: neither building the calendar nor the report itself calls back. The rebuild
    // comes with the loop's next turn.
    EXPECT_EQ(rebuilds, 0);
    QApplication::processEvents();
    ASSERT_EQ(rebuilds, 1);
    EXPECT_EQ(calendar.dates(), picked);

    // A tab shown while the picker is built reports its preset: applied after that turn.
    calendar.openPicker();
    ASSERT_NE(calendar.picker(), nullptr);
    auto* modal = qobject_cast<CalendarModal*>(calendar.picker()->content());
    ASSERT_NE(modal, nullptr);
    // Tabs count from 0, so 1 is the weekly one. No events have run since openPicker(), which
    // makes this a report from the turn in which the picker opens; the count therefore stays at 1
    // until the loop runs.
    modal->options()->controller()->animateTo(1);
    EXPECT_EQ(rebuilds, 1);
    QApplication::processEvents();
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(calendar.preset(), CalendarOptionsType::semanal);

    // Several reports in one turn: one rebuild with the last.
    calendar.onSelectDate(defaultPeriod(CalendarOptionsType::mensal, clock),
                          CalendarOptionsType::mensal);
    calendar.onSelectDate(defaultPeriod(CalendarOptionsType::anual, clock),
                          CalendarOptionsType::anual);
    QApplication::processEvents();
    // Two reports raise the count only from 2 to 3, and the monthly period is never seen by the
    // callback.
    EXPECT_EQ(rebuilds, 3);
    EXPECT_EQ(calendar.preset(), CalendarOptionsType::anual);

    // The result tells whether there was a picker to close, so the second call returns false.
    EXPECT_TRUE(calendar.closePicker());
    EXPECT_FALSE(calendar.closePicker());
}

// The picker opens on the chosen period without changing it; only "Salvar" keeps a new
// choice: its close icon, Escape and the page's back leave the period it opened on.
TEST_F(MixinCalendarTest, OnlySaveKeepsAChoiceMadeInThePicker) {
    MixinCalendar calendar(
        &window, [this] { ++rebuilds; }, clock);
    const Period picked{startOfDay(QDate(2026, 3, 2)), endOfDay(QDate(2026, 3, 5))};
    calendar.onSelectDate(picked, CalendarOptionsType::custom);
    QApplication::processEvents();
    ASSERT_EQ(calendar.dates(), picked);

    enum class Leave { closeIcon, escape, back, save };
    // One calendar goes through all four ways out. Saving has to come last: the other three must
    // restore the custom range, which the next pass expects to find when it opens the picker.
    for (const Leave leave : {Leave::closeIcon, Leave::escape, Leave::back, Leave::save}) {
        SCOPED_TRACE(int(leave));
        calendar.openPicker();
        QApplication::processEvents();
        auto* modal = qobject_cast<CalendarModal*>(calendar.picker()->content());
        ASSERT_NE(modal, nullptr);
        // Opened on the custom range: the first tab, with its days picked.
        RangeCalendar* first = modal->options()->page(CalendarOptionsType::todas)->calendar();
        EXPECT_EQ(first->picks(), (std::vector<QDate>{QDate(2026, 3, 2), QDate(2026, 3, 5)}));
        // Opening must not report the shown tab as a choice; if it did, the custom range would be
        // lost before the user touched anything.
        EXPECT_EQ(calendar.dates(), picked);
        EXPECT_EQ(calendar.preset(), CalendarOptionsType::custom);

        modal->options()->controller()->animateTo(2);
        QApplication::processEvents();
        // The monthly preset is already applied while the picker is open, before any save. Leaving
        // by another way therefore has to put the earlier period back, not merely drop a pending
        // choice.
        EXPECT_EQ(calendar.preset(), CalendarOptionsType::mensal);
        switch (leave) {
            case Leave::closeIcon:
                modal->closeButton()->click();
                break;
            case Leave::escape:
                QTest::keyClick(calendar.picker(), Qt::Key_Escape);
                break;
            case Leave::back:
                calendar.closePicker();
                break;
            case Leave::save:
                modal->saveButton()->click();
                break;
        }
        QApplication::processEvents();
        QApplication::processEvents();
        // The loop has run by now, so the picker is gone and any restored period is in place
        // before either is checked.
        EXPECT_EQ(calendar.picker(), nullptr);
        if (leave == Leave::save) {
            EXPECT_EQ(calendar.preset(), CalendarOptionsType::mensal);
            // Saving keeps the preset together with its dates, so both are compared.
            EXPECT_EQ(calendar.dates(), defaultPeriod(CalendarOptionsType::mensal, clock));
        } else {
            EXPECT_EQ(calendar.preset(), CalendarOptionsType::custom);
            EXPECT_EQ(calendar.dates(), picked);
        }
    }
}

TEST_F(MixinCalendarTest, APresetFollowsTheNewDayAndACustomRangeKeepsItsDates) {
    MixinCalendar calendar(
        &window, [this] { ++rebuilds; }, clock);
    // The timer never waits more than a minute, as it stands still while the machine sleeps.
    EXPECT_LE(calendar.midnightTimer()->interval(), 60'000);
    EXPECT_TRUE(calendar.midnightTimer()->isActive());
    // The period ends with the last moment of the clock's current day, which is what has to move
    // when the day changes.
    EXPECT_EQ(calendar.dates().back(), endOfDay(QDate(2026, 3, 14)));

    // On the same day there is nothing to follow, and the call says so by returning false.
    EXPECT_FALSE(calendar.refreshForNewDay());
    // Ten hours after 15:00 is past midnight. The product, 36,000,000,000 microseconds, does not
    // fit in 32 bits, hence the int64_t.
    clock.advanceMicros(int64_t{10} * 3600 * 1'000'000);  // 01:00 the next day
    calendar.midnightTimer()->start(0);                   // fire it now
    QApplication::processEvents();
    // The rebuild comes from the timer firing, since no direct refresh has been made since the
    // clock moved. The preset stays and only its dates advance.
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(calendar.preset(), CalendarOptionsType::todas);
    EXPECT_EQ(calendar.dates().back(), endOfDay(QDate(2026, 3, 15)));

    const Period picked{startOfDay(QDate(2026, 3, 2)), endOfDay(QDate(2026, 3, 5))};
    calendar.onSelectDate(picked, CalendarOptionsType::custom);
    QApplication::processEvents();
    clock.advanceMicros(int64_t{24} * 3600 * 1'000'000);
    // Another day has passed, yet a custom range has no "today" to follow: the refresh reports no
    // change and the picked dates stay.
    EXPECT_FALSE(calendar.refreshForNewDay());
    EXPECT_EQ(calendar.dates(), picked);
}

}  // namespace
}  // namespace tavri

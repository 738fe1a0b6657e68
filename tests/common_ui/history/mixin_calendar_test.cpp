// The period part of a screen's state: the header's text, applying the picker's reports on
// the next turn of the loop, and following the presets onto a new day.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QTimer>

#include "common_ui/history/mixin_calendar.h"
#include "support/gui_support.h"
#include "tavri_design_system/overlay_host.h"
#include "tavri_design_system/tavri_colors.h"

namespace tavri {
namespace {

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
    for (int month = 1; month <= 12; ++month) {
        const Period oneDay{at(2026, month, 9), at(2026, month, 9)};
        EXPECT_EQ(createActionTitle(O::custom, oneDay).toStdString(),
                  std::string("09 ") + months[month - 1] + " 2026");
    }
}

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
    FakeClock clock{at(2026, 3, 14, 15).epochMicros()};
    QWidget window;
    int rebuilds = 0;
};

TEST_F(MixinCalendarTest, AppliesAPickerThatReportsWhileItOpensOnceAfterThatTurn) {
    MixinCalendar calendar(
        &window, [this] { ++rebuilds; }, clock);
    EXPECT_EQ(calendar.preset(), CalendarOptionsType::todas);
    EXPECT_EQ(calendar.dates(), defaultPeriod(CalendarOptionsType::todas, clock));

    // A custom range first, so that the picker's own report (it opens on `todas`) changes it.
    const Period picked{startOfDay(QDate(2026, 3, 2)), endOfDay(QDate(2026, 3, 5))};
    calendar.onSelectDate(picked, CalendarOptionsType::custom);
    EXPECT_EQ(rebuilds, 0);
    QApplication::processEvents();
    ASSERT_EQ(rebuilds, 1);
    EXPECT_EQ(calendar.dates(), picked);

    calendar.openPicker();
    ASSERT_NE(calendar.picker(), nullptr);
    // Showing the picker's first tab reported its preset inside openPicker.
    EXPECT_EQ(rebuilds, 1);
    QApplication::processEvents();
    QApplication::processEvents();
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(calendar.preset(), CalendarOptionsType::todas);
    EXPECT_EQ(calendar.dates(), defaultPeriod(CalendarOptionsType::todas, clock));

    // Several reports in one turn: one rebuild with the last.
    calendar.onSelectDate(defaultPeriod(CalendarOptionsType::semanal, clock),
                          CalendarOptionsType::semanal);
    calendar.onSelectDate(picked, CalendarOptionsType::custom);
    QApplication::processEvents();
    EXPECT_EQ(rebuilds, 3);
    EXPECT_EQ(calendar.preset(), CalendarOptionsType::custom);

    EXPECT_TRUE(calendar.closePicker());
    EXPECT_FALSE(calendar.closePicker());
}

TEST_F(MixinCalendarTest, APresetFollowsTheNewDayAndACustomRangeKeepsItsDates) {
    MixinCalendar calendar(
        &window, [this] { ++rebuilds; }, clock);
    // The timer never waits more than a minute, as it stands still while the machine sleeps.
    EXPECT_LE(calendar.midnightTimer()->interval(), 60'000);
    EXPECT_TRUE(calendar.midnightTimer()->isActive());
    EXPECT_EQ(calendar.dates().back(), endOfDay(QDate(2026, 3, 14)));

    EXPECT_FALSE(calendar.refreshForNewDay());
    clock.advanceMicros(int64_t{10} * 3600 * 1'000'000);  // 01:00 the next day
    calendar.midnightTimer()->start(0);                   // fire it now
    QApplication::processEvents();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(calendar.preset(), CalendarOptionsType::todas);
    EXPECT_EQ(calendar.dates().back(), endOfDay(QDate(2026, 3, 15)));

    const Period picked{startOfDay(QDate(2026, 3, 2)), endOfDay(QDate(2026, 3, 5))};
    calendar.onSelectDate(picked, CalendarOptionsType::custom);
    QApplication::processEvents();
    clock.advanceMicros(int64_t{24} * 3600 * 1'000'000);
    EXPECT_FALSE(calendar.refreshForNewDay());
    EXPECT_EQ(calendar.dates(), picked);
}

}  // namespace
}  // namespace tavri

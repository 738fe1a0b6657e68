// The period picker: the presets against a fake clock, picks clicked into the calendar, the
// painting of the days, and picked periods queried from a real store file.
#include "tavri_design_system/calendar/calendar_picker.h"

#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tavri_database/tavri_database.h"
#include "tavri_design_system/navigation/top_nav_bar.h"
#include "tavri_design_system/scene.h"
#include "tavri_design_system/tokens/text_contrast.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

namespace tavri {
namespace {

int64_t localMicros(QDate date, QTime time) {
    return QDateTime(date, time, Qt::LocalTime).toMSecsSinceEpoch() * 1000;
}

std::string iso(const DateTime& value) {
    return value.toIsoString();
}

std::vector<std::string> isoOf(const Period& period) {
    std::vector<std::string> texts;
    for (const auto& value : period)
        texts.push_back(iso(value));
    return texts;
}

// Each test uses a day of its own: the presets are rebuilt only when the local date moves.
TEST(DefaultDates, PresetsCountBackFromNowAndEndAtTheEndOfToday) {
    test::ScopedTimeZone zone("America/Sao_Paulo");
    FakeClock clock(localMicros(QDate(2025, 6, 10), QTime(15, 0)));
    const auto& dates = defaultDates(clock);
    ASSERT_EQ(dates.size(), 4u);
    EXPECT_FALSE(dates.contains(CalendarOptionsType::custom));
    using V = std::vector<std::string>;
    EXPECT_EQ(isoOf(dates.at(CalendarOptionsType::semanal)),
              (V{"2025-06-04T15:00:00.000", "2025-06-10T23:59:59.999999"}));
    EXPECT_EQ(isoOf(dates.at(CalendarOptionsType::mensal)),
              (V{"2025-05-11T15:00:00.000", "2025-06-10T23:59:59.999999"}));
    EXPECT_EQ(isoOf(dates.at(CalendarOptionsType::anual)),
              (V{"2024-06-10T15:00:00.000", "2025-06-10T23:59:59.999999"}));
    EXPECT_EQ(isoOf(dates.at(CalendarOptionsType::todas)),
              (V{"1970-01-01T00:00:00.000", "2025-06-10T23:59:59.999999"}));
    EXPECT_TRUE(dates.at(CalendarOptionsType::todas)[0].epochMicros() ==
                localMicros(QDate(1970, 1, 1), QTime(0, 0)));

    // Later the same day: the very same map with its first values.
    const Period* todas = &dates.at(CalendarOptionsType::todas);
    clock.advanceMicros(8LL * 3600 * 1'000'000);  // 23:00
    EXPECT_EQ(&defaultDates(clock).at(CalendarOptionsType::todas), todas);
    EXPECT_EQ(iso(defaultDates(clock).at(CalendarOptionsType::semanal)[0]),
              "2025-06-04T15:00:00.000");

    // Past midnight the presets end on the new day.
    clock.advanceMicros(2LL * 3600 * 1'000'000);  // 01:00 the next day
    EXPECT_EQ(isoOf(defaultDates(clock).at(CalendarOptionsType::todas)),
              (V{"1970-01-01T00:00:00.000", "2025-06-11T23:59:59.999999"}));
    EXPECT_EQ(iso(defaultDates(clock).at(CalendarOptionsType::semanal)[0]),
              "2025-06-05T01:00:00.000");
}

TEST(DefaultDates, EndOfADaylightSavingDayIsStillTheLastMicrosecondLocally) {
    const struct {
        const char* zone;
        QDate day;
    } days[] = {
        {"Europe/Berlin", QDate(2025, 3, 30)},
        {"Europe/Berlin", QDate(2025, 10, 26)},
        {"America/Santiago", QDate(2025, 4, 5)},  // back from midnight to 23:00
        {"America/Santiago", QDate(2025, 9, 6)},  // on from midnight to 01:00
    };
    for (const auto& [zoneName, day] : days) {
        SCOPED_TRACE(std::string(zoneName) + " " + day.toString(Qt::ISODate).toStdString());
        test::ScopedTimeZone zone(zoneName);
        FakeClock clock(localMicros(day, QTime(12, 0)));
        const DateTime end = defaultDates(clock).at(CalendarOptionsType::todas)[1];
        EXPECT_EQ(iso(end), day.toString(Qt::ISODate).toStdString() + "T23:59:59.999999");
        EXPECT_EQ(end.epochMicros() + 1, startOfDay(day.addDays(1)).epochMicros());
    }
}

TEST(CalendarOptionsType, LabelsKeepTheirLineBreaks) {
    EXPECT_EQ(longLabel(CalendarOptionsType::semanal), QStringLiteral("Últimos\n7 dias"));
    EXPECT_EQ(shortLabel(CalendarOptionsType::anual), QStringLiteral("365\ndias"));
    EXPECT_EQ(shortLabel(CalendarOptionsType::custom), QStringLiteral("Personalizado"));
}

struct Report {
    Period period;
    CalendarOptionsType option;
};

// A calendar page on a themed window, with every report it makes.
struct ScreenScene {
    ScreenScene(const Clock& clock, CalendarOptionsType option, bool dark = false)
        : scene(dark, QSize(500, 480)) {
        screen = new CalendarScreen(
            option,
            [this](const Period& p, CalendarOptionsType o) {
                reports.push_back({p, o});
            },
            clock);
        auto* layout = new QVBoxLayout(&scene.window);
        layout->addWidget(screen);
        scene.show();
    }
    void click(QDate date) {
        RangeCalendar* calendar = screen->calendar();
        calendar->setCurrentPage(date.year(), date.month());
        QApplication::processEvents();
        auto* view = static_cast<QTableView*>(calendar->dayView());
        const QRect cell = calendar->cellRect(date);
        ASSERT_TRUE(cell.isValid()) << date.toString(Qt::ISODate).toStdString();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    }
    QRectF cellIn(QDate date) const {
        auto* view = static_cast<QTableView*>(screen->calendar()->dayView());
        const QRect cell = screen->calendar()->cellRect(date);
        return QRectF(QRect(view->viewport()->mapTo(&scene.window, cell.topLeft()), cell.size()));
    }
    test::ThemedWindow scene;
    CalendarScreen* screen = nullptr;
    std::vector<Report> reports;
};

TEST(CalendarScreen, PicksReportDaysFromTheirStartToTheirEndAsCustom) {
    test::ScopedTimeZone zone("America/Sao_Paulo");
    const QDate today(2025, 6, 18);
    FakeClock clock(localMicros(today, QTime(10, 30)));
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<QDate> clicks;
        V period;  // empty: nothing reported
    };
    const std::vector<Case> cases = {
        {"one day",
         {QDate(2025, 6, 5)},
         V{"2025-06-05T00:00:00.000", "2025-06-05T23:59:59.999999"}},
        {"forward",
         {QDate(2025, 6, 3), QDate(2025, 6, 8)},
         V{"2025-06-03T00:00:00.000", "2025-06-08T23:59:59.999999"}},
        {"backward",
         {QDate(2025, 6, 8), QDate(2025, 5, 28)},
         V{"2025-05-28T00:00:00.000", "2025-06-08T23:59:59.999999"}},
        {"third click starts again",
         {QDate(2025, 6, 3), QDate(2025, 6, 8), QDate(2025, 6, 6)},
         V{"2025-06-06T00:00:00.000", "2025-06-06T23:59:59.999999"}},
        {"clearing",
         {QDate(2025, 6, 5), QDate(2025, 6, 5)},
         V{"2025-06-18T23:59:59.999999", "2025-06-18T23:59:59.999999"}},
        {"today", {today}, V{"2025-06-18T00:00:00.000", "2025-06-18T23:59:59.999999"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenScene s(clock, CalendarOptionsType::mensal);
        ASSERT_EQ(s.reports.size(), 1u);  // the preset, on showing
        for (QDate d : c.clicks)
            s.click(d);
        ASSERT_EQ(s.reports.size(), 1 + c.clicks.size());
        EXPECT_EQ(s.reports.back().option, CalendarOptionsType::custom);
        EXPECT_EQ(isoOf(s.reports.back().period), c.period);
    }
    {
        SCOPED_TRACE("after today");
        ScreenScene s(clock, CalendarOptionsType::todas);
        s.click(QDate(2025, 6, 19));
        EXPECT_EQ(s.reports.size(), 1u);
        EXPECT_TRUE(s.screen->calendar()->picks().empty());
        EXPECT_EQ(s.screen->calendar()->maximumDate(), today);
        EXPECT_EQ(s.screen->calendar()->minimumDate(), QDate(1970, 1, 1));
    }
}

// The preset tabs opened on the custom range 10 to 20 May 2025, on 2 July, with every report.
struct CustomRangeScene {
    CustomRangeScene() {
        options = new CalendarOptions(
            CalendarOptionsType::custom,
            [this](const Period& p, CalendarOptionsType o) {
                reports.push_back({p, o});
            },
            Period{startOfDay(QDate(2025, 5, 10)), endOfDay(QDate(2025, 5, 20))}, clock);
        (new QVBoxLayout(&scene.window))->addWidget(options);
        scene.show();
    }
    test::ScopedTimeZone zone{"America/Sao_Paulo"};
    FakeClock clock{localMicros(QDate(2025, 7, 2), QTime(9, 0))};
    test::ThemedWindow scene{false, QSize(900, 700)};
    std::vector<Report> reports;
    CalendarOptions* options = nullptr;
};

// A custom range opens on the first tab with its days picked, and nothing is reported until
// the user chooses; a tab shown later chooses its preset.
TEST(CalendarOptions, ACustomRangeOpensPickedAndShowingATabReportsItsPreset) {
    CustomRangeScene s;
    auto& [zone, clock, scene, reports, options] = s;
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(options->controller()->index(), 0);
    RangeCalendar* first = options->page(CalendarOptionsType::todas)->calendar();
    EXPECT_EQ(first->picks(), (std::vector<QDate>{QDate(2025, 5, 10), QDate(2025, 5, 20)}));
    EXPECT_EQ(first->monthShown(), 5);
    // Long labels beyond the mobile width.
    EXPECT_EQ(options->topNavBar()->tabStrip()->labels().at(1),
              longLabel(CalendarOptionsType::semanal));

    for (CalendarOptionsType o :
         {CalendarOptionsType::semanal, CalendarOptionsType::anual, CalendarOptionsType::mensal}) {
        SCOPED_TRACE(std::string(enumName(o)));
        // Through a click on the tab, as a user would.
        NavTabStrip* strip = options->topNavBar()->tabStrip();
        QTest::mouseClick(strip, Qt::LeftButton, {},
                          strip->tabRect(int(enumIndex(o))).center().toPoint());
        QApplication::processEvents();
        EXPECT_EQ(reports.back().option, o);
        EXPECT_EQ(reports.back().period, defaultDates(clock).at(o));
        EXPECT_EQ(
            options->page(o)->calendar()->picks(),
            (std::vector<QDate>{
                QDateTime::fromMSecsSinceEpoch(defaultDates(clock).at(o)[0].epochMillis()).date(),
                QDate(2025, 7, 2)}));
    }
    EXPECT_EQ(reports.size(), 3u);
    // Back on the first tab: its preset, the whole history, without picked days.
    options->controller()->animateTo(0);
    QApplication::processEvents();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports.back().option, CalendarOptionsType::todas);
    EXPECT_EQ(reports.back().period, defaultDates(clock).at(CalendarOptionsType::todas));
    EXPECT_TRUE(first->picks().empty());

    scene.window.resize(700, 700);
    QApplication::processEvents();
    EXPECT_EQ(options->topNavBar()->tabStrip()->labels().at(1),
              shortLabel(CalendarOptionsType::semanal));
}

// A custom range is none of the presets: no tab shows the pill, and choosing a tab applies its
// preset, the one whose page is shown too (a click there once did nothing). Days picked later
// take the pill away again.
TEST(CalendarOptions, UnderACustomRangeNoTabIsChosenAndTheShownOneAppliesItsPreset) {
    CustomRangeScene s;
    auto& [zone, clock, scene, reports, options] = s;
    NavTabStrip* strip = options->topNavBar()->tabStrip();
    // The grey pill, or the card where it is not, beside the centred label of each tab.
    const auto pillShownOn = [&](int tab) {
        const QImage image = test::renderWidget(&scene.window);
        const QRectF r = strip->tabRect(tab);
        const QPoint spot =
            strip->mapTo(&scene.window, QPoint(int(r.left()) + 12, int(r.center().y())));
        return !test::colourNearAt(image, spot, scene.token(ColorToken::cardSurface));
    };
    test::saveArtefact(test::renderWidget(&scene.window), "calendar-options-custom");
    EXPECT_FALSE(strip->showsSelection());
    for (int tab = 0; tab < 4; ++tab)
        EXPECT_FALSE(pillShownOn(tab)) << tab;

    RangeCalendar* all = options->page(CalendarOptionsType::todas)->calendar();
    for (const int key : {int(Qt::Key_Return), 0}) {
        SCOPED_TRACE(key ? "Enter" : "click");
        if (key) {
            strip->setFocus(Qt::TabFocusReason);
            QTest::keyClick(strip, Qt::Key(key));
        } else {
            QTest::mouseClick(strip, Qt::LeftButton, {}, strip->tabRect(0).center().toPoint());
        }
        QApplication::processEvents();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().option, CalendarOptionsType::todas);
        EXPECT_EQ(reports.back().period, defaultDates(clock).at(CalendarOptionsType::todas));
        EXPECT_TRUE(all->picks().empty());
        EXPECT_TRUE(pillShownOn(0));
        // Days picked on the page: a custom range again.
        all->setCurrentPage(2025, 6);
        QApplication::processEvents();
        auto* days = static_cast<QTableView*>(all->dayView());
        QTest::mouseClick(days->viewport(), Qt::LeftButton, {},
                          all->cellRect(QDate(2025, 6, 12)).center());
        EXPECT_EQ(reports.back().option, CalendarOptionsType::custom);
        EXPECT_FALSE(pillShownOn(0));
    }
    EXPECT_EQ(reports.size(), 4u);
}

// "Salvar" closes and keeps what was chosen; the close icon closes and reports the period
// the modal opened on, so that a choice made meanwhile is undone.
TEST(CalendarModal, SaveKeepsTheChoiceAndTheCloseIconGoesBackAndTheHeaderOpensOnTap) {
    test::ScopedTimeZone zone("America/Sao_Paulo");
    FakeClock clock(localMicros(QDate(2025, 7, 20), QTime(9, 0)));
    test::ThemedWindow scene(false, QSize(900, 800));
    int closes = 0;
    int saves = 0;
    int taps = 0;
    std::vector<Report> reports;
    auto* header =
        new CalendarHeader(QStringLiteral("Últimos 7 dias"), QStringLiteral("14/07 - 20/07"), true,
                           Qt::AlignRight, [&] { ++taps; });
    const Period year = defaultPeriod(CalendarOptionsType::anual, clock);
    auto* modal = new CalendarModal([&] { ++closes; }, year, CalendarOptionsType::anual,
                                    [&](const Period& p, CalendarOptionsType o) {
                                        reports.push_back({p, o});
                                    },
                                    clock);
    QObject::connect(modal, &CalendarModal::saved, [&] { ++saves; });
    auto* layout = new QVBoxLayout(&scene.window);
    layout->addWidget(header);
    layout->addWidget(modal);
    scene.show();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(modal->options()->controller()->index(), int(enumIndex(CalendarOptionsType::anual)));
    EXPECT_EQ(header->height(), CalendarHeader::kHeight);
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_EQ(taps, 1);

    modal->options()->controller()->animateTo(1);
    QApplication::processEvents();
    QTest::mouseClick(modal->saveButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(saves, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back().option, CalendarOptionsType::semanal);

    QTest::mouseClick(modal->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(saves, 1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back().option, CalendarOptionsType::anual);
    EXPECT_EQ(reports.back().period, year);
    test::saveArtefact(test::renderWidget(&scene.window), "calendar-modal");
}

// The design's green reads 2.2:1 on the light page: there the action text takes a darker
// green that reads, so that it still looks like a link, and its icon a grey; on the dark page
// both keep the green.
TEST(CalendarHeader, TheActionAndItsIconReadOnThePageInBothThemes) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::ThemedWindow scene(dark, QSize(900, 200));
        auto* header = new CalendarHeader(QString(), QStringLiteral("Selecione um período"), false,
                                          std::nullopt, [] {});
        (new QVBoxLayout(&scene.window))->addWidget(header);
        scene.show();
        const QImage image = test::renderWidget(&scene.window);
        test::saveArtefact(image,
                           dark ? "calendar-header-action-dark" : "calendar-header-action-light");
        const QColor page = scene.token(ColorToken::pageBackground);
        const QRectF box = QRectF(header->geometry()).adjusted(16, 12, -16, -12);
        // The action text, then 8 and the 17-wide icon at the end of the row.
        const QRectF text = box.adjusted(0, 0, -(8 + 17), 0);
        const QRectF icon(box.right() - 17, box.top(), 17, box.height());
        EXPECT_GT(test::inkOtherThan(image, page, text).pixels, 50);
        EXPECT_GE(test::strongestContrast(image, text, page), kMinTextContrast);
        EXPECT_GE(test::strongestContrast(image, icon, page), kMinGraphicContrast);
        const QRgb green = shadedToRead(scene.set().actionGreen(), page.rgba());
        EXPECT_NEAR(QColor::fromRgba(green).hue(), scene.token(ColorToken::actionGreen).hue(), 2);
        EXPECT_GT(test::inkOf(image, QColor::fromRgba(green), text).pixels, 10);
        if (dark) {
            EXPECT_EQ(green, scene.set().actionGreen());
        }
    }
}

TEST(RangeCalendar, PaintsTheEndsTheBandTodayAndTheDaysThatCannotBePicked) {
    test::ScopedTimeZone zone("America/Sao_Paulo");
    FakeClock clock(localMicros(QDate(2025, 8, 14), QTime(9, 0)));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ScreenScene s(clock, CalendarOptionsType::todas, dark);
        s.click(QDate(2025, 8, 5));
        s.click(QDate(2025, 8, 9));
        const QImage image = test::renderWidget(&s.scene.window);
        test::saveArtefact(image, dark ? "calendar-range-dark" : "calendar-range-light");
        auto edge = [&](QDate d) {
            const QRectF r = s.cellIn(d);
            return QPointF(r.left() + 4, r.center().y());
        };
        const QColor green = s.scene.token(ColorToken::actionGreen);
        EXPECT_TRUE(test::colourNearAt(image, edge(QDate(2025, 8, 5)), green));
        EXPECT_TRUE(test::colourNearAt(image, edge(QDate(2025, 8, 9)), green));
        EXPECT_TRUE(test::colourNearAt(image, edge(QDate(2025, 8, 7)),
                                       s.scene.token(ColorToken::greenShader)));
        EXPECT_FALSE(test::colourNearAt(image, edge(QDate(2025, 8, 12)),
                                        s.scene.token(ColorToken::greenShader)));
        // Today in a yellow that reads on the card: the design's own in the dark set, a darker
        // one in the light set, where the design's reads 1.7:1.
        const QRectF today = s.cellIn(QDate(2025, 8, 14));
        const QColor card = s.scene.token(ColorToken::cardSurface);
        const QColor yellow =
            QColor::fromRgba(shadedToRead(s.scene.set().primaryYellow(), card.rgba()));
        EXPECT_NEAR(yellow.hue(), s.scene.token(ColorToken::primaryYellow).hue(), 2);
        EXPECT_GT(test::inkOf(image, yellow, today, 40).pixels, 5);
        EXPECT_GE(test::strongestContrast(image, today, card), kMinTextContrast);
        EXPECT_GT(
            test::inkOf(image, s.scene.token(ColorToken::grey12), s.cellIn(QDate(2025, 8, 20)), 40)
                .pixels,
            5);
        EXPECT_GT(
            test::inkOf(image, s.scene.token(ColorToken::grey8), s.cellIn(QDate(2025, 8, 12)), 40)
                .pixels,
            5);
    }
}

// The days of the months before and after fill the grid but read as not of this month.
TEST(RangeCalendar, DimsTheDaysOfTheNeighbouringMonths) {
    test::ScopedTimeZone zone("America/Sao_Paulo");
    FakeClock clock(localMicros(QDate(2025, 9, 20), QTime(9, 0)));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ScreenScene s(clock, CalendarOptionsType::todas, dark);
        s.screen->calendar()->setCurrentPage(2025, 8);
        QApplication::processEvents();
        const QImage image = test::renderWidget(&s.scene.window);
        test::saveArtefact(image, dark ? "calendar-neighbours-dark" : "calendar-neighbours-light");
        const QColor ground = s.scene.token(ColorToken::cardSurface);
        const double inMonth = test::strongestContrast(image, s.cellIn(QDate(2025, 8, 12)), ground);
        for (const QDate neighbour : {QDate(2025, 7, 31), QDate(2025, 9, 1)}) {
            SCOPED_TRACE(neighbour.toString(Qt::ISODate).toStdString());
            const double dimmed = test::strongestContrast(image, s.cellIn(neighbour), ground);
            EXPECT_GT(dimmed, 1.3);
            EXPECT_LT(dimmed, inMonth * 0.6);
        }
    }
}

// The month header is one pt-BR text ("dezembro de 2026") whatever the process's locale, and
// the arrows are the design's glyphs that move a month either way.
TEST(RangeCalendar, ShowsThePortugueseMonthAndYearWithTheDesignsArrows) {
    test::ScopedDefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    FakeClock clock(localMicros(QDate(2026, 12, 17), QTime(9, 0)));
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        ScreenScene s(clock, CalendarOptionsType::semanal, dark);
        RangeCalendar* calendar = s.screen->calendar();
        EXPECT_EQ(calendar->monthTitle(), "dezembro de 2026");
        ASSERT_NE(calendar->previousMonthButton(), nullptr);
        EXPECT_FALSE(calendar->previousMonthButton()->icon().isNull());
        EXPECT_FALSE(calendar->nextMonthButton()->icon().isNull());
        QTest::mouseClick(calendar->previousMonthButton(), Qt::LeftButton);
        EXPECT_EQ(calendar->monthTitle(), "novembro de 2026");
        EXPECT_EQ(calendarMonthTitle(2027, 3), "março de 2027");
        test::saveArtefact(test::renderWidget(&s.scene.window),
                           dark ? "calendar-header-dark" : "calendar-header-light");
    }
}

int64_t utcMicros(QDate date, QTime time) {
    return QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch() * 1000;
}

// Days picked in the calendar select exactly their own measurements from a real store file,
// also on days the clocks change: Berlin's spring day has 23 hours, and Santiago's autumn day
// holds its last hour twice (the clocks go back from midnight to 23:00).
TEST(CalendarStore, PickedDaysMeetEndToEndInTheStore) {
    const struct {
        const char* zone;
        QDate day;
        std::vector<int64_t> alsoInTheDay;
    } cases[] = {
        {"Europe/Berlin", QDate(2025, 3, 30), {}},
        {"America/Santiago",
         QDate(2025, 4, 5),
         // 23:30 of both copies of the repeated hour, at -03 and then at -04.
         {utcMicros(QDate(2025, 4, 6), QTime(2, 30)), utcMicros(QDate(2025, 4, 6), QTime(3, 30))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone);
        test::ScopedTimeZone zone(c.zone);
        const QDate next = c.day.addDays(1);
        FakeClock clock(localMicros(c.day.addDays(4), QTime(12, 0)));

        ScreenScene s(clock, CalendarOptionsType::todas);
        s.click(c.day);
        const Period dayPeriod = s.reports.back().period;
        s.click(c.day);  // clears
        s.click(next);
        const Period nextPeriod = s.reports.back().period;
        ASSERT_EQ(dayPeriod.size(), 2u);
        ASSERT_EQ(nextPeriod.size(), 2u);

        test::TempDir dir;
        TavriDatabaseOptions options;
        options.databasePath = dir / "tavri_db.sqlite";
        options.workerName = std::string("test/CalendarStore/") + c.zone + "/tavri_db";
        auto db = std::make_unique<TavriDatabase>(options);
        auto save = [&](int64_t micros) {
            TavriMeasurementEntity m;
            m.dataMedicao = DateTime::local(micros);
            m.dataCollector = DateTime::local(micros);
            return test::runTask(db->tavriMeasurementDao().saveMeasurementToDatabase(m));
        };
        const int64_t nextStart = localMicros(next, QTime(0, 0));
        std::vector<int64_t> inTheDay;
        for (const int64_t micros : c.alsoInTheDay) {
            ASSERT_EQ(QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime).date(), c.day);
            inTheDay.push_back(save(micros));
        }
        inTheDay.push_back(save(localMicros(c.day, QTime(0, 0))));
        inTheDay.push_back(save(localMicros(c.day, QTime(23, 59, 59, 999))));
        // The store compares whole milliseconds: the day's last one.
        inTheDay.push_back(save(nextStart - 1000));
        const int64_t following = save(nextStart);

        auto idsIn = [&](const Period& period) {
            std::optional<std::vector<int64_t>> ids;
            auto subscription = db->tavriMeasurementDao()
                                    .getMeasurementByDate(period[0], period[1])
                                    .listen(
                                        [&](const std::vector<TavriMeasurementEntity>& rows) {
                                            ids.emplace();
                                            for (const auto& row : rows)
                                                ids->push_back(*row.id);
                                        },
                                        [&](std::exception_ptr) { ids.emplace(); });
            EXPECT_TRUE(test::waitUntil([&] { return ids.has_value(); }));
            std::vector<int64_t> sorted = ids.value_or(std::vector<int64_t>{});
            std::sort(sorted.begin(), sorted.end());
            return sorted;
        };
        EXPECT_EQ(idsIn(dayPeriod), inTheDay);
        EXPECT_EQ(idsIn(nextPeriod), (std::vector<int64_t>{following}));
        test::runTask(db->close());
    }
}

}  // namespace
}  // namespace tavri

// The list of stored measurements over a real store file: its empty states, its rows (only
// those in view exist), following the store, and opening a row by mouse or keyboard.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "common_ui/history/measurement_list_screen.h"
#include "common_ui/history/mixin_calendar.h"
#include "gui_store_fixture.h"
#include "support/gui_support.h"
#include "support/log_capture.h"
#include "support/store_support.h"
#include "tavri_database/tavri_measurement_dao.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/results/result_widgets.h"
#include "tavri_design_system/tokens/tavri_colors.h"

namespace tavri {
namespace {

// Tests the measurement list from its subtitle function up to a live screen in a window. The
// fixture writes numbered measurements through the DAO, show() builds the screen on a query over
// the store, and a callback notes the provider name of each row opened. Query results arrive
// through the event loop, so a test saves its rows, shows the screen, waits for the row count, and
// lets layout run before it looks at row widgets. Since names carry the measurement's number and
// the newest comes first, row r of n rows must read "Provedor n-1-r".
TEST(MeasurementListEmptyStateSubtitle, FollowsThePlaceAndWhetherThePeriodIsWhole) {
    const Period todas = defaultPeriod(CalendarOptionsType::todas);
    const Period week = defaultPeriod(CalendarOptionsType::semanal);
    // A place filter decides the text by itself: this subtitle is expected for the whole history
    // and for a week alike.
    const QString noPlace = "Não encontramos medições para o local e período selecionados...";
    struct Case {
        bool place;
        Period dates;
        CalendarOptionsType preset;
        QString subtitle;
    };
    // Without a place, the text turns on whether the period narrows anything. The todas preset and
    // an empty custom period both leave nothing selected, so the history itself is empty; a week,
    // or a custom range with dates, gets the period's message.
    const Case cases[] = {
        {false, todas, CalendarOptionsType::todas, "Suas medições aparecerão aqui"},
        {false, {}, CalendarOptionsType::custom, "Suas medições aparecerão aqui"},
        {true, todas, CalendarOptionsType::todas, noPlace},
        {true, week, CalendarOptionsType::semanal, noPlace},
        {false, week, CalendarOptionsType::semanal,
         "Não encontramos medições para o período selecionado..."},
        // A picked range as long as the whole history is still a picked range.
        {false, todas, CalendarOptionsType::custom,
         "Não encontramos medições para o período selecionado..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(measurementListEmptyStateSubtitle(c.place, c.dates, c.preset), c.subtitle)
            << c.subtitle.toStdString();
}

// Time of measurement 0. Each later number is one minute newer, so a higher number sorts nearer
// the top of the list.
constexpr int64_t kFirstMillis = 1'750'000'000'000;

TavriMeasurementEntity measurement(int i) {
    auto m = test::minimalMeasurement(kFirstMillis + int64_t{i} * 60'000);
    // Numbers 3, 10, 17 and so on up to 395 become rows without internet; the rest carry speeds,
    // latency and loss. Changing this rule moves the special row that the 400-row test looks for
    // at index 4.
    if (i % 7 == 3) {
        m.diagnosedIssue =
            NetworkDiagnosticIssue::likelyGatewayFailure;  // no values: "Sem internet"
    } else {
        m.downloadBps = 50e6 + i;
        m.uploadBps = 20e6;
        m.latenciaMs = 12;
        m.perdaPacotesPercentual = 0;
    }
    // The name identifies the measurement in the tests, and the fixture's callback dereferences
    // it, so it must be set for both kinds of row.
    m.provedor = "Provedor " + std::to_string(i);
    return m;
}

// Holds the window, the screen under test and the record of opened rows. A test that never calls
// show() leaves the screen null, which TearDown can delete without harm.
class MeasurementListOnAStore : public test::GuiStoreFixture {
  protected:
    void SetUp() override {
        test::ensureGuiApplication();
        TavriColors::install(&window, lightColors());
        new QVBoxLayout(&window);
        // With no margins the list can use the full 500 by 900 window, which the bound on the
        // number of live rows counts on.
        window.layout()->setContentsMargins(0, 0, 0, 0);
        window.resize(500, 900);
    }
    void TearDown() override {
        // The screen goes before the database closes, because it follows a query on it. Deleting
        // it also takes it out of the window's children, so the window does not delete it a second
        // time.
        delete screen;
        closeDb();
    }

    // Saves the half-open range from..to-1 in one transaction: saveRows(400, 401) adds just
    // measurement 400.
    void saveRows(int from, int to) {
        test::runTask(db().transaction([from, to](sql::Connection& c) {
            for (int i = from; i < to; ++i)
                TavriMeasurementDao::saveMeasurementToDatabase(c, measurement(i));
            return 0;
        }));
    }

    // Call it once per test: a second call would replace the pointer that TearDown deletes. The
    // query's upper bound, twice the first timestamp, lies far beyond all the measurements saved
    // here, so no row falls outside the period.
    MeasurementListScreen& show(bool placeFilter = false) {
        screen = new MeasurementListScreen(
            db().tavriMeasurementDao().getMeasurementByDate(
                DateTime::utc(0), DateTime::utcFromMillis(kFirstMillis * 2)),
            {}, CalendarOptionsType::todas, placeFilter,
            [this](const TavriMeasurementEntity& m) { opened.push_back(*m.provedor); });
        window.layout()->addWidget(screen);
        window.show();
        QApplication::processEvents();
        return *screen;
    }

    QWidget window;
    MeasurementListScreen* screen = nullptr;
    std::vector<std::string> opened;
};

TEST_F(MeasurementListOnAStore, AnEmptyStoreShowsTheEmptyState) {
    auto& list = show();
    ASSERT_TRUE(test::waitUntil([&] { return list.list()->rows().empty(); }));
    // The wait above can be met as soon as the list has no rows, so the screen is given time to
    // settle before its state is read.
    test::settle();
    EXPECT_TRUE(list.showsEmptyState());
    EXPECT_EQ(list.emptyState()->title()->text(), "Histórico de medições");
    EXPECT_EQ(list.emptyState()->subtitle()->text(), "Suas medições aparecerão aqui");
}

TEST_F(MeasurementListOnAStore, MakesOnlyTheRowsInViewAndFollowsTheStore) {
    saveRows(0, 400);
    auto& list = show();
    MeasurementRows& rows = *list.list();
    ASSERT_TRUE(test::waitUntil([&] { return rows.rows().size() == 400; }));
    QApplication::processEvents();
    EXPECT_FALSE(list.showsEmptyState());

    // Newest first, as the store gives them; only a screenful exists.
    ASSERT_NE(rows.rowWidget(0), nullptr);
    EXPECT_EQ(rows.rowWidget(0)->card()->providerText()->text(), "Provedor 399");
    const int screenful = rows.liveRowCount();
    EXPECT_GE(screenful, 3);
    // The window is 900 pixels high. At 100 pixels or more a row, 9 fit, and two more may be
    // partly in view at the edges, which gives at most 11.
    EXPECT_LE(screenful, 900 / 100 + 2);
    // Counts the real child widgets, so that rows left alive but missing from liveRowCount() would
    // show up.
    EXPECT_EQ(rows.findChildren<MeasurementRow*>().size(), screenful);
    // A row without internet (measurement 395, the fifth) is the card that says so.
    ASSERT_NE(rows.rowWidget(4), nullptr);
    EXPECT_NE(rows.rowWidget(4)->card()->noInternetText(), nullptr);
    // Row 4 has no internet and row 3 (measurement 396) has values. Their heights differ, so a
    // row's position cannot be taken as its index times a fixed height.
    EXPECT_NE(rows.rowRect(4).height(), rows.rowRect(3).height());
    // QRect::bottom() is the last pixel inside the rectangle, hence the + 1. A row from 0 to 119
    // is followed by the divider at 120, and the next row starts kDivider pixels after that.
    EXPECT_EQ(rows.rowRect(1).top(), rows.rowRect(0).bottom() + 1 + MeasurementRows::kDivider);

    rows.verticalScrollBar()->setValue(rows.verticalScrollBar()->maximum());
    QApplication::processEvents();
    // processEvents() does not carry out deferred deletions, so they are sent by hand. Otherwise
    // rows that scrolled away and await deletion could still be found as children below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rows.rowWidget(0), nullptr);
    ASSERT_NE(rows.rowWidget(399), nullptr);
    EXPECT_EQ(rows.rowWidget(399)->card()->providerText()->text(), "Provedor 0");
    // Rows differ in height and the bottom of the list may cut them elsewhere than the top did, so
    // the count may differ by one.
    EXPECT_LE(std::abs(rows.liveRowCount() - screenful), 1);
    EXPECT_EQ(rows.findChildren<MeasurementRow*>().size(), rows.liveRowCount());

    // A new measurement comes first.
    saveRows(400, 401);
    ASSERT_TRUE(test::waitUntil([&] { return rows.rows().size() == 401; }));
    // Reads the data rather than a row widget, because the view was scrolled to the end and the
    // first row need not have one.
    EXPECT_EQ(*rows.rows().front().provedor, "Provedor 400");
}

TEST_F(MeasurementListOnAStore, TheRowsAreTheListItIsGivenNotACopy) {
    MeasurementRows rows(ColorToken::cardSurface, {});
    rows.resize(400, 600);
    auto given = std::make_shared<const MeasurementList>(MeasurementList{measurement(0)});
    rows.setRows(given);
    // Comparing addresses proves that the very same list is shown, which equal contents would not.
    EXPECT_EQ(&rows.rows(), given.get());
    rows.setRows(std::make_shared<const MeasurementList>());
    // Only the test's own pointer is left, so setRows() must let go of the list it replaces.
    EXPECT_EQ(given.use_count(), 1);
    EXPECT_TRUE(rows.rows().empty());
}

TEST_F(MeasurementListOnAStore, ARowOpensByClickAndByKeyboard) {
    saveRows(0, 10);
    auto& list = show();
    MeasurementRows& rows = *list.list();
    ASSERT_TRUE(test::waitUntil([&] { return rows.rows().size() == 10; }));
    QApplication::processEvents();

    // Row 1 of 10 is measurement 8, the second newest.
    QTest::mouseClick(rows.rowWidget(1), Qt::LeftButton, {}, QPoint(40, 40));
    ASSERT_EQ(opened, std::vector<std::string>{"Provedor 8"});
    // Focus goes to the list and not to the clicked row, so the keys below are sent to the list.
    EXPECT_TRUE(rows.hasFocus());
    // The clicked row is the current one (the keys below go on from it), ringed only once the
    // keyboard leads.
    EXPECT_FALSE(rows.rowWidget(1)->focusRing());
    EXPECT_FALSE(rows.rowWidget(0)->focusRing());

    // From the clicked row 1, Down makes row 2 current and Return opens measurement 7. Up twice
    // reaches row 0, and Space opens measurement 9.
    QTest::keyClick(&rows, Qt::Key_Down);
    QTest::keyClick(&rows, Qt::Key_Return);
    QTest::keyClick(&rows, Qt::Key_Up);
    QTest::keyClick(&rows, Qt::Key_Up);
    QTest::keyClick(&rows, Qt::Key_Space);
    EXPECT_EQ(opened, (std::vector<std::string>{"Provedor 8", "Provedor 7", "Provedor 9"}));
    EXPECT_TRUE(rows.rowWidget(0)->focusRing());
}

TEST_F(MeasurementListOnAStore, AStoreThatCannotBeReadShowsAnErrorAndARetryNotAnEmptyHistory) {
    saveRows(0, 3);
    const auto renameTable = [this](const char* statement) {
        test::runTask(db().run([statement](sql::Connection& c) {
            c.execute(statement);
            return 0;
        }));
    };
    // Renaming a table tells no watcher: the query fails until it is run again.
    renameTable("ALTER TABLE tavri_measurement RENAME TO tavri_measurement_away");
    // Must exist before show(), so that the record of the first failed query is caught.
    test::LogCapture logs;
    auto& list = show();
    // The warning is the sign that the query has failed; the row count could not tell, as it is
    // zero either way.
    ASSERT_TRUE(test::waitUntil([&] { return !logs.recordsOf("MeasurementListScreen").empty(); }));
    QApplication::processEvents();
    EXPECT_FALSE(list.showsEmptyState());
    ASSERT_TRUE(list.showsErrorState());
    EXPECT_EQ(list.errorState()->title()->text(), "Não foi possível carregar as medições");
    const LogRecord failure = logs.recordsOf("MeasurementListScreen").at(0);
    EXPECT_EQ(failure.level, LogLevel::warning);
    EXPECT_NE(failure.error.value_or("").find("no such table"), std::string::npos)
        << failure.error.value_or("");

    renameTable("ALTER TABLE tavri_measurement_away RENAME TO tavri_measurement");
    QTest::mouseClick(list.errorState()->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return list.list()->rows().size() == 3; }));
    EXPECT_FALSE(list.showsErrorState());
    EXPECT_FALSE(list.showsEmptyState());
    // Still the one record from the first failure: the successful retry logs nothing under this
    // name.
    EXPECT_EQ(logs.recordsOf("MeasurementListScreen").size(), 1u);
}

}  // namespace
}  // namespace tavri

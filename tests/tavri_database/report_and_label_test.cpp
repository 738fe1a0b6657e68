/*
 * Exercises the report and group label DAOs on the fixture's store, checking stored rows, returned
 * counts and what watchers receive. Static DAO functions take a connection, so several writes can
 * share one transaction, while the instance methods return tasks that runTask carries out. A
 * report is keyed by the id of its measurement, so the measurement is inserted first and its id
 * passed on.
 */
#include "support/store_support.h"

#include "tavri_database/tavri_lmap_report_dao.h"
#include "tavri_database/tavri_measurement_group_label_dao.h"

namespace tavri::test {
namespace {

using Label = TavriMeasurementGroupLabelCompanion;
using Labels = std::vector<TavriMeasurementGroupLabelData>;
using ReportsAndLabels = StoreFixture;

// Works on the caller's connection, so the insert belongs to the caller's transaction and is
// undone with it. The returned row id is what a report then uses as its key.
int64_t insertMeasurement(sql::Connection& db) {
    return insertRow(db, TavriMeasurementTable::description(),
                     minimalMeasurement().toCompanion().columnMap());
}

// An aggregate without GROUP BY gives exactly one row even for an empty table, so front() is valid
// here.
int64_t countRows(sql::Connection& db, const std::string& table) {
    // The table name is one of the test's constants.
    return std::get<int64_t>(db.query("SELECT count(*) AS n FROM " + table).front().get("n"));
}

TEST_F(ReportsAndLabels, ReportStaysUnsentUntilMarked) {
    auto& reports = db().tavriLmapReportDao();
    EXPECT_TRUE(runTask(reports.getUnsentReports()).empty());
    // The report refers to the measurement by foreign key, so the measurement has to be inserted
    // first. The id leaves the transaction as its result.
    const int64_t id = runTask(db().transaction([](sql::Connection& c) {
        const int64_t id = insertMeasurement(c);
        TavriLmapReportDao::saveLmapReport(c,
                                           {id, R"({"date":"2024-05-01T12:30:00.000Z"})", false});
        return id;
    }));
    const auto unsent = runTask(reports.getUnsentReports());
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0],
              (TavriLmapReportEntity{id, R"({"date":"2024-05-01T12:30:00.000Z"})", false}));
    EXPECT_EQ(runTask(reports.markReportAsSent(id)), 1);
    EXPECT_TRUE(runTask(reports.getUnsentReports()).empty());
    // The result counts the reports found, not the flags changed: marking the same id again still
    // gives 1, and an id without a report gives 0.
    EXPECT_EQ(runTask(reports.markReportAsSent(id)), 1);
    EXPECT_EQ(runTask(reports.markReportAsSent(id + 1)), 0);
    // Reads the column without the DAO, to pin the stored form of the flag as the integer 1.
    const auto sent = runTask(db().run([](sql::Connection& c) {
        return c.query("SELECT sended FROM tavri_lmap_report").front().get("sended");
    }));
    EXPECT_EQ(sent, sql::Value(int64_t{1}));
}

TEST_F(ReportsAndLabels, SecondReportOfAMeasurementUndoesTheWholeSave) {
    const int64_t first = runTask(db().transaction([](sql::Connection& c) {
        const int64_t id = insertMeasurement(c);
        TavriLmapReportDao::saveLmapReport(c, {id, "{}", false});
        return id;
    }));
    // The measurement and the label are written before the statement that fails, so there is
    // earlier work to undo. The failure comes from using the first report's primary key a second
    // time.
    EXPECT_THROW(runTask(db().transaction([first](sql::Connection& c) {
                     insertMeasurement(c);
                     TavriMeasurementGroupLabelDao::saveMeasurementGroupLabelToDatabase(
                         c, Label::insert("u4pruy", "Casa"));
                     TavriLmapReportDao::saveLmapReport(c, {first, "{}", false});
                 })),
                 sql::SqliteError);
    const auto counts = runTask(db().run([](sql::Connection& c) {
        return std::vector{countRows(c, "tavri_measurement"), countRows(c, "tavri_lmap_report"),
                           countRows(c, "tavri_measurement_group_label")};
    }));
    // What remains is the first transaction's measurement and report. Had the earlier statements
    // of the second one stayed, the counts would be 2, 1 and 1.
    EXPECT_EQ(counts, (std::vector<int64_t>{1, 1, 0}));
}

TEST_F(ReportsAndLabels, RenamingAPlaceKeepsItsMidPointAndReachesWatchers) {
    auto& labels = db().tavriMeasurementGroupLabelDao();
    auto watched = record(labels.getAllMeasurementGroupLabel());
    // The first list has to arrive before anything is written. Otherwise the watcher's first value
    // could already hold the new label, and the check for an empty list would depend on timing.
    ASSERT_TRUE(waitUntil([&] { return watched->values.size() == 1; }));
    EXPECT_TRUE(watched->values[0].empty());

    runTask(labels.saveMeasurementGroupLabelToDatabase(Label::insert("u4pruy", "Casa")));
    Label moved;
    moved.groupGeohash = std::string("u4pruy");
    moved.midPointLat = std::optional<double>(-23.5);
    moved.midPointLng = std::optional<double>(-46.6);
    moved.label = std::string("Casa");
    EXPECT_TRUE(runTask(labels.updateMeasurementGroupLabel(moved)));
    // This value set names only the key and the label, so the update must leave the stored
    // coordinates alone instead of writing NULL over them.
    EXPECT_TRUE(runTask(labels.updateMeasurementGroupLabel(Label::insert("u4pruy", "Trabalho"))));
    const Labels renamed{{"u4pruy", -23.5, -46.6, "Trabalho"}};
    // Only the latest list is compared, so the test does not depend on how many intermediate lists
    // the three writes deliver.
    EXPECT_TRUE(waitUntil([&] { return watched->values.back() == renamed; }));

    // An existing place keeps its label and no row id is given for it, not even that of the
    // insert before; an unknown key is not created by a rename.
    EXPECT_GT(runTask(labels.saveMeasurementGroupLabelToDatabase(Label::insert("6gycfq", "Praia"))),
              0);
    EXPECT_EQ(runTask(labels.saveMeasurementGroupLabelToDatabase(Label::insert("u4pruy", "Outro"))),
              0);
    EXPECT_FALSE(runTask(labels.updateMeasurementGroupLabel(Label::insert("6gyf4b", "Praia"))));
    // An empty label is a legal value: the minimum length applies to the key, not to the label.
    EXPECT_TRUE(runTask(labels.updateMeasurementGroupLabel(Label::insert("u4pruy", ""))));
    const auto stored = runTask(db().run([](sql::Connection& c) {
        return TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel(c);
    }));
    EXPECT_EQ(stored, (Labels{{"u4pruy", -23.5, -46.6, ""},
                              {"6gycfq", std::nullopt, std::nullopt, "Praia"}}));
}

TEST_F(ReportsAndLabels, InvalidKeysAreRefusedBeforeAnyStatement) {
    auto& labels = db().tavriMeasurementGroupLabelDao();
    runTask(labels.saveMeasurementGroupLabelToDatabase(Label::insert("u4pruy", "Casa")));
    auto watched = record(labels.getAllMeasurementGroupLabel());
    ASSERT_TRUE(waitUntil([&] { return watched->values.size() == 1; }));
    // A key has 1 to 12 characters. The empty string is one below the range and u4pruydqqvjk1,
    // with 13, is one above it.
    for (const std::string key : {"", "u4pruydqqvjk1"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(runTask(labels.updateMeasurementGroupLabel(Label::insert(key, "x"))),
                     InvalidDataException);
        EXPECT_THROW(runTask(labels.saveMeasurementGroupLabelToDatabase(Label::insert(key, "x"))),
                     InvalidDataException);
    }
    // The single event is the initial list. The count is taken after settle rather than at once,
    // because a notification caused by a refused write could arrive later than the exception.
    settle();
    EXPECT_EQ(watched->events(), 1u);
    EXPECT_EQ(runTask(db().run([](sql::Connection& c) {
                  return TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel(c);
              })),
              (Labels{{"u4pruy", std::nullopt, std::nullopt, "Casa"}}));
}

}  // namespace
}  // namespace tavri::test

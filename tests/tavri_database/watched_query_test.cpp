/*
 * Checks when a watched query emits again as its table changes. Each test records a stream, waits
 * for the first result, then writes through the same database and counts what arrives. Where
 * nothing should come, settle() gives a stray emission time to show up before the count is
 * checked. Work passed to run() and transaction() receives the connection, and runTask() waits for
 * its outcome.
 */
#include "support/store_support.h"

#include <atomic>
#include <future>

namespace tavri::test {
namespace {

using namespace std::chrono_literals;
using Rows = std::vector<TavriMeasurementEntity>;

Rows allMeasurements(sql::Connection& db) {
    Rows rows;
    for (const auto& row : db.query("SELECT * FROM tavri_measurement ORDER BY id")) {
        rows.push_back(TavriMeasurementTable::map(row));
    }
    return rows;
}

void insertMeasurement(sql::Connection& db) {
    insertRow(db, TavriMeasurementTable::description(),
              minimalMeasurement().toCompanion().columnMap());
}

class WatchedQuery : public StoreFixture {
  protected:
    // Returns only once the initial result has arrived, so in the tests an event count of 1 means
    // that nothing has been emitted since.
    std::shared_ptr<StreamRecord<Rows>> watchMeasurements() {
        auto stream = db().watch<Rows>({"tavri_measurement"}, allMeasurements);
        auto rec = record(stream);
        EXPECT_TRUE(waitUntil([&] { return rec->events() == 1; }));
        return rec;
    }
};

TEST_F(WatchedQuery, ReemitsOnceAfterTheOutermostCommitAndNothingBefore) {
    auto rec = watchMeasurements();
    ASSERT_EQ(rec->values.size(), 1u);
    EXPECT_TRUE(rec->values[0].empty());

    // Holds the transaction open between its two inserts, so the test can look at the stream after
    // the nested savepoint is released but before the outer commit.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> halfway{false};
    auto saving = db().transaction([released, &halfway](sql::Connection& c) {
        c.transaction([&] { insertMeasurement(c); });  // a nested savepoint, released
        halfway = true;
        // The limit keeps the transaction from waiting forever if the test never releases it.
        released.wait_for(5s);
        insertMeasurement(c);
        return 2;
    });
    ASSERT_TRUE(waitUntil([&] { return halfway.load(); }));
    settle();
    EXPECT_EQ(rec->events(), 1u);
    release.set_value();
    EXPECT_EQ(runTask(std::move(saving)), 2);
    // Two inserts, one commit: the second event must carry both rows, and settling afterwards
    // catches a separate emission for each insert.
    ASSERT_TRUE(waitUntil([&] { return rec->events() == 2; }));
    settle();
    ASSERT_EQ(rec->values.size(), 2u);
    EXPECT_EQ(rec->values[1].size(), 2u);
}

TEST_F(WatchedQuery, RollbacksAndFailedStatementsEmitNothing) {
    auto rec = watchMeasurements();
    EXPECT_THROW(runTask(db().transaction([](sql::Connection& c) {
                     insertMeasurement(c);
                     throw std::runtime_error("abandoned");
                 })),
                 std::runtime_error);
    // The first row goes in, the second breaks NOT NULL: the statement is undone.
    EXPECT_THROW(runTask(db().run([](sql::Connection& c) {
                     c.execute(
                         "INSERT INTO tavri_measurement (data_medicao, data_collector) VALUES (?, "
                         "?), (?, ?)",
                         {"2024-05-01T00:00:00.000Z", "2024-05-01T00:00:00.000Z", nullptr, "x"});
                 })),
                 sql::SqliteError);
    settle();
    EXPECT_EQ(rec->events(), 1u);
    // The event count alone would not show a row left behind unannounced, so the table itself is
    // read as well.
    EXPECT_TRUE(runTask(db().run(allMeasurements)).empty());
}

TEST_F(WatchedQuery, ListenersOfOtherTablesAndCancelledOnesHearNothing) {
    auto rec = watchMeasurements();
    auto labels = record(
        db().watch<int>({"tavri_measurement_group_label"}, [](sql::Connection&) { return 0; }));
    ASSERT_TRUE(waitUntil([&] { return labels->events() == 1; }));
    // Cancelled before the insert, so this listener stays at its first event although its own
    // table changes; the labels stream stays at one because its table does not.
    rec->subscription.cancel();
    runTask(db().run(insertMeasurement));
    settle();
    EXPECT_EQ(rec->events(), 1u);
    EXPECT_EQ(labels->events(), 1u);
}

TEST_F(WatchedQuery, CorruptRowIsReportedAndTheStreamGoesOn) {
    auto rec = watchMeasurements();
    runTask(db().run([](sql::Connection& c) {
        c.execute(
            "INSERT INTO tavri_measurement (data_medicao, data_collector, connection_types) VALUES "
            "(?, ?, ?)",
            {"2024-05-01T00:00:00.000Z", "2024-05-01T00:00:00.000Z", R"(["satellite"])"});
    }));
    // The name satellite is no known connection type, so mapping the row fails. The failure
    // reaches the error list and names the column.
    ASSERT_TRUE(waitUntil([&] { return rec->errors.size() == 1; }));
    EXPECT_NE(rec->errors[0].find("connection_types"), std::string::npos) << rec->errors[0];
    // Emptying the whole table is a change too.
    runTask(db().run([](sql::Connection& c) { c.execute("DELETE FROM tavri_measurement"); }));
    // The second value follows the empty first one; the error in between added none.
    ASSERT_TRUE(waitUntil([&] { return rec->values.size() == 2; }));
    EXPECT_TRUE(rec->values[1].empty());
}

TEST_F(WatchedQuery, ASharedListenerKeepsEachResultTheQueryMadeWithoutACopy) {
    runTask(db().run(insertMeasurement));
    std::atomic<const TavriMeasurementEntity*> made{nullptr};
    auto stream = db().watch<Rows>({"tavri_measurement"}, [&made](sql::Connection& c) {
        Rows rows = allMeasurements(c);
        // Moving a vector keeps its buffer, so the address taken here still identifies the rows
        // when they reach the listener. A copy would have a different one.
        made = rows.data();
        return rows;
    });
    std::vector<std::shared_ptr<const Rows>> kept;
    auto subscription =
        stream.listenShared([&](const std::shared_ptr<const Rows>& rows) { kept.push_back(rows); });
    ASSERT_TRUE(waitUntil([&] { return kept.size() == 1; }));
    EXPECT_EQ(kept[0]->data(), made.load());

    runTask(db().run(insertMeasurement));
    ASSERT_TRUE(waitUntil([&] { return kept.size() == 2; }));
    EXPECT_EQ(kept[1]->data(), made.load());
    // The earlier result is the listener's now: the store let it go.
    EXPECT_EQ(kept[0].use_count(), 1);
    EXPECT_EQ(kept[0]->size(), 1u);
    EXPECT_EQ(kept[1]->size(), 2u);
}

}  // namespace
}  // namespace tavri::test

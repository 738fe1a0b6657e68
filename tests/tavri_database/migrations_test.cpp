#include "support/store_support.h"

#include "tavri_common/number.h"
#include "tavri_database/migrations.h"
#include "tavri_database/tavri_measurement_dao.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace tavri::test {
namespace {

namespace fs = std::filesystem;

// The fixtures are SQL scripts written by hand, one per version.
fs::path fixture(int version) {
    return storeFixture(version);
}

void loadFixture(const fs::path& file, int version) {
    sql::Connection db(file);
    runScript(db, fixture(version));
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Table {
    std::vector<std::string> columns;
    std::vector<sql::Row> rows;

    bool has(const std::string& column) const {
        return std::find(columns.begin(), columns.end(), column) != columns.end();
    }
};

Table readTable(sql::Connection& db, const std::string& name, const std::string& order) {
    Table table;
    for (const auto& row : db.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {name})) {
        table.columns.push_back(std::get<std::string>(row.get("name")));
    }
    if (!table.columns.empty())
        table.rows = db.query("SELECT * FROM \"" + name + "\" ORDER BY " + order);
    return table;
}

// Everything a file holds: its schema objects and every row of every table with its
// storage class (sql::Value keeps integer, real and text apart).
std::string dumpFile(sql::Connection& db) {
    std::string dump = "version " + number::integerText(db.userVersion()) + "\n";
    for (const auto& object : db.query("SELECT type, name, sql FROM sqlite_schema ORDER BY name")) {
        dump += sql::describe(object.get("type")) + " " + sql::describe(object.get("name")) + " " +
                sql::describe(object.get("sql")) + "\n";
        if (object.get("type") != sql::Value(std::string("table")))
            continue;
        for (const auto& row :
             db.query("SELECT * FROM \"" + std::get<std::string>(object.get("name")) +
                      "\" ORDER BY rowid")) {
            for (const auto& [column, value] : row.values())
                dump += column + "=" + sql::describe(value) + " ";
            dump += "\n";
        }
    }
    return dump;
}

// The shape of the schema as SQLite understands it, without the texts it was written in.
std::string describeSchema(sql::Connection& db) {
    std::string text;
    auto add = [&](const std::vector<sql::Row>& rows) {
        for (const auto& row : rows) {
            for (const auto& [column, value] : row.values())
                text += column + "=" + sql::describe(value) + " ";
            text += "\n";
        }
    };
    for (const auto& object :
         db.query("SELECT type, name, tbl_name, sql LIKE '%AUTOINCREMENT%' AS has_autoincrement "
                  "FROM sqlite_schema ORDER BY name")) {
        add({object});
        if (object.get("type") != sql::Value(std::string("table")))
            continue;
        const std::string table = std::get<std::string>(object.get("name"));
        add(db.query("SELECT * FROM pragma_table_xinfo(?) ORDER BY cid", {table}));
        add(db.query("SELECT * FROM pragma_foreign_key_list(?)", {table}));
        for (const auto& index :
             db.query("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?) "
                      "ORDER BY name",
                      {table})) {
            add({index});
            add(db.query("SELECT * FROM pragma_index_xinfo(?) ORDER BY seqno",
                         {index.get("name")}));
        }
    }
    return text;
}

int64_t integerOf(const sql::Value& value) {
    return std::get<int64_t>(value);
}

struct Snapshot {
    int version = 0;
    Table measurements, reports, labels;
    int64_t highestId = 0;  // the highest id ever handed out
};

Snapshot takeSnapshot(sql::Connection& db) {
    Snapshot s;
    s.version = db.userVersion();
    s.measurements = readTable(db, "tavri_measurement", "id");
    s.reports = readTable(db, "tavri_lmap_report", "tavri_id");
    s.labels = readTable(db, "tavri_measurement_group_label", "rowid");
    for (const auto& row : s.measurements.rows)
        s.highestId = std::max(s.highestId, integerOf(row.get("id")));
    if (!db.query("SELECT 1 FROM sqlite_schema WHERE name = 'sqlite_sequence'").empty()) {
        for (const auto& row :
             db.query("SELECT seq FROM sqlite_sequence WHERE name = 'tavri_measurement'")) {
            s.highestId = std::max(s.highestId, integerOf(row.get("seq")));
        }
    }
    return s;
}

// What a measurement column holds after the upgrade of a row of `before`.
sql::Value expectedMeasurementValue(const Table& before, const sql::Row& old,
                                    const std::string& column) {
    if (column == "endereco_ip" && !before.has("endereco_ip"))
        return old.get("endereco_i_p");
    // Before IPv6 bandwidth had columns of its own, the one figure served both families.
    if (column == "download_v6_bps" && !before.has(column))
        return old.get("download_bps");
    if (column == "upload_v6_bps" && !before.has(column))
        return old.get("upload_bps");
    if (before.has(column))
        return old.get(column);
    return nullptr;
}

// Every measurement under its id, every column that survives with its value and storage
// class, moved and added columns as the upgrade defines them.
void expectMeasurementsCarried(const Table& before, const Table& after) {
    ASSERT_EQ(after.rows.size(), before.rows.size());
    for (size_t i = 0; i < before.rows.size(); ++i) {
        const auto& old = before.rows[i];
        const auto& now = after.rows[i];
        EXPECT_EQ(now.get("id"), old.get("id"));
        for (const auto& column : after.columns) {
            EXPECT_EQ(now.get(column), expectedMeasurementValue(before, old, column))
                << "row " << sql::describe(old.get("id")) << ", column " << column;
        }
    }
}

struct Place {
    std::string key;
    double latitude;
    double longitude;
    std::string label;
};

// The places of every fixture of versions 4 to 16 once re-keyed to six characters: the first
// stored label of a key wins, the mid point is the mean of the key's measurements.
const std::vector<Place> kRekeyedPlaces = {
    {"6gyf4b", (-23.55052 + 0.0) / 2, (-46.633308 + 0.0) / 2, "Casa"},
    {"u4pruy", 57.64911, 10.40744, "Escritório do João"},
    {"ezs4", 42.6, -5.6, "Lugar 3"},
    {"dr5ru7", 0, 0, "Lugar 4"},
    {"u4pr", 0, 0, "Lugar 5"},
};

void expectSameRows(const Table& before, const Table& after, const std::string& what) {
    ASSERT_EQ(after.rows.size(), before.rows.size()) << what;
    for (size_t i = 0; i < before.rows.size(); ++i) {
        EXPECT_EQ(after.rows[i].values(), before.rows[i].values()) << what << " row " << i;
    }
}

// Checks an upgraded file against the snapshot of the file before its upgrade.
void expectNothingLost(const Snapshot& before, sql::Connection& db, const fs::path& scratch) {
    SCOPED_TRACE("upgraded from version " + number::integerText(before.version));
    EXPECT_EQ(db.userVersion(), 19);
    EXPECT_EQ(db.query("PRAGMA foreign_keys").front().get("foreign_keys"), sql::Value(int64_t{1}));
    const Snapshot after = takeSnapshot(db);

    expectMeasurementsCarried(before.measurements, after.measurements);
    // And every row reads back through the store's own reader.
    for (const auto& row : after.measurements.rows) {
        EXPECT_NO_THROW({
            const auto m = TavriMeasurementTable::map(row);
            if (m.rawValues)
                (void)m.rawValues.value();  // the series decode too
        }) << "row "
           << sql::describe(row.get("id"));
    }
    for (const char* gone : {"tipo_conexao", "connection_type", "endereco_i_p"}) {
        EXPECT_FALSE(after.measurements.has(gone)) << gone;
    }

    expectSameRows(before.reports, after.reports, "reports");

    if (before.version >= 17) {
        expectSameRows(before.labels, after.labels, "labels");
    } else if (before.version < 4) {
        EXPECT_TRUE(after.labels.rows.empty());
    } else {
        ASSERT_EQ(after.labels.rows.size(), kRekeyedPlaces.size());
        for (size_t i = 0; i < kRekeyedPlaces.size(); ++i) {
            const auto& row = after.labels.rows[i];
            EXPECT_EQ(row.get("group_geohash"), sql::Value(kRekeyedPlaces[i].key));
            EXPECT_EQ(row.get("label"), sql::Value(kRekeyedPlaces[i].label));
            EXPECT_DOUBLE_EQ(std::get<double>(row.get("mid_point_lat")), kRekeyedPlaces[i].latitude)
                << i;
            EXPECT_DOUBLE_EQ(std::get<double>(row.get("mid_point_lng")),
                             kRekeyedPlaces[i].longitude)
                << i;
        }
    }
    for (const auto& row : after.labels.rows)
        EXPECT_NO_THROW(TavriMeasurementGroupLabelTable::map(row));

    EXPECT_TRUE(db.query("PRAGMA foreign_key_check").empty());
    EXPECT_EQ(db.query("PRAGMA integrity_check").front().get("integrity_check"),
              sql::Value(std::string("ok")));

    {
        sql::Connection fresh(scratch);
        openStoreFile(fresh);
        EXPECT_EQ(describeSchema(db), describeSchema(fresh));
    }
    // The report's check survives the rebuilds.
    EXPECT_THROW(
        db.execute(
            "INSERT INTO tavri_lmap_report (tavri_id, lmap_report, sended) VALUES (6, '{}', 2)"),
        sql::SqliteError);

    // No id is handed out twice, not even one of a row deleted before the upgrade.
    const int64_t id = TavriMeasurementDao::saveMeasurementToDatabase(db, minimalMeasurement());
    EXPECT_GT(id, before.highestId);
}

class UpgradeFromEveryVersion : public ::testing::TestWithParam<int> {
  protected:
    TempDir dir_;
};

TEST_P(UpgradeFromEveryVersion, NothingIsLostAndASecondOpeningRunsNoStep) {
    const auto file = dir_ / "tavri_db.sqlite";
    loadFixture(file, GetParam());
    Snapshot before;
    {
        sql::Connection db(file);
        ASSERT_EQ(db.userVersion(), GetParam());
        before = takeSnapshot(db);
    }
    {
        sql::Connection db(file);
        openStoreFile(db);
        expectNothingLost(before, db, dir_ / "fresh.sqlite");
    }
    // A current file is opened without a single write.
    const std::string bytes = fileBytes(file);
    {
        sql::Connection db(file);
        openStoreFile(db);
        EXPECT_EQ(db.userVersion(), 19);
    }
    EXPECT_EQ(fileBytes(file), bytes);
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradeFromEveryVersion, ::testing::Range(1, 19),
                         [](const auto& info) { return "v" + number::integerText(info.param); });

// ---- every step on its own ----

class EachStep : public ::testing::TestWithParam<int> {
  protected:
    TempDir dir_;
};

// One step from a version-n file gives the tables, columns, keys and index of a version-n+1
// file, carries every measurement and report as that step defines it (a dropped column's
// values never reappear in the column added in its place), and gives the place labels a file
// of the next version holds (the mid points of the six-character keys are checked with the
// whole upgrade).
TEST_P(EachStep, GivesTheShapeAndRowsOfTheNextVersion) {
    const int from = GetParam();
    sql::Connection upgraded(dir_ / "upgraded.sqlite");
    runScript(upgraded, fixture(from));
    const Snapshot before = takeSnapshot(upgraded);
    runMigrationStep(upgraded, from);
    EXPECT_EQ(upgraded.userVersion(), from + 1);
    const Snapshot after = takeSnapshot(upgraded);
    expectMeasurementsCarried(before.measurements, after.measurements);
    expectSameRows(before.reports, after.reports, "reports");

    // The versioned schema only: the history index is the opening's, not a step's.
    sql::Connection next(dir_ / "next.sqlite");
    if (from + 1 < 19)
        runScript(next, fixture(from + 1));
    else
        createSchema(next);
    EXPECT_EQ(describeSchema(upgraded), describeSchema(next));
    if (from >= 4 && from + 1 < 19 && from != 16) {
        expectSameRows(readTable(next, "tavri_measurement_group_label", "rowid"),
                       readTable(upgraded, "tavri_measurement_group_label", "rowid"), "labels");
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, EachStep, ::testing::Range(1, 19), [](const auto& info) {
    return "from_v" + number::integerText(info.param);
});

// ---- crashes in the middle of a step ----

struct CrashPoint {
    int from;
    std::string statement;  // the child dies right after the n-th statement containing this
    int occurrence;
    std::string kind;
};

void PrintTo(const CrashPoint& point, std::ostream* out) {
    *out << "step from " << point.from << ", after \"" << point.statement << "\" #"
         << point.occurrence;
}

class CrashInTheMiddleOfAStep : public ::testing::TestWithParam<CrashPoint> {
  protected:
    TempDir dir_;
};

TEST_P(CrashInTheMiddleOfAStep, LeavesThePreviousVersionIntactAndTheNextOpeningResumes) {
    const CrashPoint point = GetParam();
    const auto file = dir_ / "tavri_db.sqlite";
    loadFixture(file, point.from);
    Snapshot original;
    std::string dump;
    {
        sql::Connection db(file);
        original = takeSnapshot(db);
        dump = dumpFile(db);
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sql::Connection db(file);
        int seen = 0;
        runMigrationStep(db, point.from, [&](int, std::string_view statement) {
            if (statement.find(point.statement) != std::string_view::npos &&
                ++seen == point.occurrence) {
                raise(SIGKILL);
            }
        });
        _exit(3);  // the step ended without meeting its crash point
    }
    int status = 0;
    if (!pollUntil([&] { return waitpid(child, &status, WNOHANG) != 0; }, std::chrono::seconds(10),
                   std::chrono::milliseconds(5))) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the crash point was never reached";
    // The step was cut off inside its transaction: its journal is still there.
    EXPECT_TRUE(fs::exists(file.string() + "-journal") || fs::exists(file.string() + "-wal"));

    {
        sql::Connection db(file);
        EXPECT_EQ(dumpFile(db), dump);
    }
    {
        sql::Connection db(file);
        openStoreFile(db);
        expectNothingLost(original, db, dir_ / "fresh.sqlite");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CrashInTheMiddleOfAStep,
    ::testing::Values(
        CrashPoint{1, "DROP TABLE \"tavri_measurement\"", 1, "rebuild_after_drop"},
        CrashPoint{1, "INSERT INTO \"tavri_lmap_report_new\"", 1, "second_rebuild_of_a_step"},
        CrashPoint{3, "CREATE TABLE \"tavri_measurement_group_label\"", 1, "new_table"},
        CrashPoint{5, "DELETE FROM", 1, "rekeying_after_delete"},
        CrashPoint{5, "INSERT INTO \"tavri_measurement_group_label\"", 2, "rekeying_half_inserted"},
        CrashPoint{10, "ADD COLUMN", 1, "column_added_not_dropped"},
        CrashPoint{16, "\"mid_point_lng\", \"label\") VALUES", 2, "mid_points_half_inserted"},
        CrashPoint{18, "ADD COLUMN", 1, "column_added_version_not_written"}),
    [](const auto& info) { return info.param.kind; });

// ---- the steps one by one ----

class MigrationSteps : public ::testing::Test {
  protected:
    TempDir dir_;
    const fs::path file = dir_ / "tavri_db.sqlite";
};

TEST_F(MigrationSteps, UnknownVersionsAreRefusedWithoutTouchingTheFile) {
    loadFixture(file, 9);
    for (int version : {0, -1, 19, 20}) {
        sql::Connection db(file);
        const std::string dump = dumpFile(db);
        try {
            runMigrationStep(db, version);
            ADD_FAILURE() << version;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Unknown migration from " + number::integerText(version));
        }
        EXPECT_EQ(dumpFile(db), dump);
    }
}

TEST_F(MigrationSteps, ANewerFileIsRefusedAndLeftByteForByte) {
    for (int version : {20, 1000}) {
        SCOPED_TRACE(version);
        fs::remove(file);
        {
            sql::Connection db(file);
            openStoreFile(db);
            TavriMeasurementDao::saveMeasurementToDatabase(db, minimalMeasurement());
            db.setUserVersion(version);
        }
        const std::string bytes = fileBytes(file);
        {
            sql::Connection db(file);
            try {
                openStoreFile(db);
                ADD_FAILURE() << "the opening succeeded";
            } catch (const std::exception& error) {
                const std::string message = error.what();
                EXPECT_NE(message.find(number::integerText(version)), std::string::npos) << message;
                EXPECT_NE(message.find("19"), std::string::npos) << message;
            }
        }
        EXPECT_EQ(fileBytes(file), bytes);
    }
}

TEST_F(MigrationSteps, NineToTenChangesOnlyTheVersion) {
    loadFixture(file, 9);
    sql::Connection db(file);
    std::string before = dumpFile(db);
    runMigrationStep(db, 9);
    EXPECT_EQ(db.userVersion(), 10);
    std::string after = dumpFile(db);
    EXPECT_EQ(before.replace(0, before.find('\n'), "version 10"), after);
}

TEST_F(MigrationSteps, AFailingStepStopsTheOpeningAtTheLastFinishedVersion) {
    struct Case {
        int version;
        std::string damage;         // what the file lost, so that a later step cannot run
        int lastFinished;           // the version the file is left at
        std::string missingColumn;  // named by the error
    };
    const std::vector<Case> cases = {
        // The first step cannot copy the column: the file stays as it was.
        {2, "ALTER TABLE tavri_measurement DROP COLUMN latitude", 2, "latitude"},
        // 9 to 10 finishes; 10 to 11 cannot drop the connection kind, and the file stays at 10.
        {9, "ALTER TABLE tavri_measurement DROP COLUMN tipo_conexao", 10, "tipo_conexao"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        fs::remove(file);
        loadFixture(file, c.version);
        std::string dump;
        {
            sql::Connection db(file);
            db.execute(c.damage);
            dump = dumpFile(db);
        }
        sql::Connection db(file);
        try {
            openStoreFile(db);
            ADD_FAILURE() << "the opening succeeded";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(c.missingColumn), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(db.userVersion(), c.lastFinished);
        EXPECT_EQ(dumpFile(db), dump.replace(0, dump.find('\n'),
                                             "version " + number::integerText(c.lastFinished)));
    }
}

TEST_F(MigrationSteps, ForeignKeysSwitchedOnAreOffDuringARebuildAndOnAgainAfterIt) {
    loadFixture(file, 2);
    sql::Connection db(file);
    db.execute("PRAGMA foreign_keys = ON");
    // Dropping the measurement table with enforcement on would fail on the reports.
    runMigrationStep(db, 2);
    EXPECT_EQ(db.query("PRAGMA foreign_keys").front().get("foreign_keys"), sql::Value(int64_t{1}));
    EXPECT_EQ(db.query("SELECT count(*) AS n FROM tavri_lmap_report").front().get("n"),
              sql::Value(int64_t{3}));
    EXPECT_EQ(db.userVersion(), 3);
}

// ---- a large old file through the store itself ----

using LargeOldFile = StoreFixture;

TEST_F(LargeOldFile, AThousandRowsOfVersionOneReachTheCurrentVersionWithNothingLost) {
    {
        sql::Connection db(databasePath());
        runScript(db, fixture(1));
        db.transaction([&] {
            db.execute(
                "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 1099) "
                "INSERT INTO tavri_measurement (id, data_medicao, data_collector, download_bps, "
                "upload_bps, "
                "latencia_ms, jitter_ms, perda_pacotes_percentual, provedor, tipo_conexao, "
                "endereco_i_p, "
                "peer_medicao, latitude, longitude) "
                "SELECT i, strftime('%Y-%m-%dT%H:%M:%fZ', 1720000000 + i * 3600, 'unixepoch'), "
                "strftime('%Y-%m-%dT%H:%M:%fZ', 1720000001 + i * 3600, 'unixepoch'), i * 1000.5, "
                "CASE WHEN i % 3 = 0 THEN NULL ELSE i * 10.25 END, i % 97, i % 13 * 0.5, i % 7, "
                "'Provedor ' || i, 'wifi', '10.0.' || (i / 256) || '.' || (i % 256), 'Servidor ' "
                "|| (i % 5), "
                "-23.5 + i * 0.001, -46.6 - i * 0.001 FROM n");
            db.execute(
                "INSERT INTO tavri_lmap_report (tavri_id, lmap_report, sended) "
                "SELECT id, '{\"n\":' || id || '}', id % 2 FROM tavri_measurement WHERE id >= 100");
        });
    }
    Snapshot before;
    {
        sql::Connection db(databasePath());
        before = takeSnapshot(db);
        ASSERT_EQ(before.measurements.rows.size(), 1005u);
    }

    // The first statement through the store opens, and so upgrades, the file.
    auto history = record(db().tavriMeasurementDao().getMeasurementByDate(
        DateTime::utc(0), DateTime::utcFromMillis(4102444800000)));
    ASSERT_TRUE(waitUntil([&] { return history->events() > 0; }, std::chrono::seconds(20)));
    ASSERT_TRUE(history->errors.empty()) << history->errors.front();
    ASSERT_EQ(history->values.front().size(), 1005u);
    // Newest first.
    EXPECT_EQ(history->values.front().front().id, std::optional<int64_t>(1099));
    history->subscription.cancel();
    closeDb();

    sql::Connection db(databasePath());
    openStoreFile(db);
    expectNothingLost(before, db, dir_ / "fresh.sqlite");
}

}  // namespace
}  // namespace tavri::test

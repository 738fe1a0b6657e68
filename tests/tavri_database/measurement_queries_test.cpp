/*
 * Tests the statements behind measurements and place labels in two ways. The StoreFile tests call
 * the static DAO functions directly on a connection of this thread, and can so look at tables,
 * query plans and rollbacks. The MeasurementQueries tests go through the store's worker and its
 * query streams. Saving a measurement computes its geohash, creates or finds the label of its
 * six-character place and refreshes that place's mid point, and much of the code here checks that
 * these three stay in step.
 */
#include "support/store_support.h"

#include "tavri_common/number.h"
#include "tavri_database/geohash.h"
#include "tavri_database/measurement_queries.h"
#include "tavri_database/tavri_measurement_dao.h"
#include "tavri_database/tavri_measurement_group_label_dao.h"

#include <bit>
#include <cmath>
#include <limits>

namespace tavri::test {
namespace {

using Labels = TavriMeasurementGroupLabelDao;
using Dao = TavriMeasurementDao;

// A current store file opened the way the store opens it, on this thread.
class StoreFile : public ::testing::Test {
  protected:
    // db_ opens a file inside dir_, so dir_ has to stay declared first: members are built in that
    // order and destroyed in reverse.
    StoreFile() : db_(dir_ / "tavri_db.sqlite") { openStoreFile(db_); }

    void addLabel(const std::string& key, const std::string& label) {
        Labels::saveMeasurementGroupLabelToDatabase(
            db_, TavriMeasurementGroupLabelCompanion::insert(key, label));
    }
    std::vector<TavriMeasurementGroupLabelData> labels() {
        return Labels::getAllMeasurementGroupLabel(db_);
    }
    int64_t count(const std::string& table) {
        // A table name cannot be bound as a parameter, so it is joined into the statement; callers
        // pass fixed names. The alias n gives the column a name to read it by.
        return std::get<int64_t>(db_.query("SELECT count(*) AS n FROM " + table).front().get("n"));
    }

    TempDir dir_;
    sql::Connection db_;
};

// Absent coordinates stay absent here, so the tests can tell a missing position from one at zero.
TavriMeasurementEntity measurementAt(std::optional<double> latitude,
                                     std::optional<double> longitude,
                                     int64_t epochMillis = 1714566600000) {
    auto m = minimalMeasurement(epochMillis);
    m.latitude = latitude;
    m.longitude = longitude;
    return m;
}

DeviceInfoEnvironmentAttributes sample(std::optional<std::string> ssid) {
    DeviceInfoEnvironmentAttributes s;
    s.wifiSsid = std::move(ssid);
    return s;
}

// ---- naming a new place ----

struct NamingCase {
    // Labels already stored before the name is asked for, each under a key of its own.
    std::vector<std::string> existing;
    std::optional<std::string> wifiName;
    std::string expected;
};

class NamingANewPlace : public StoreFile, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(NamingANewPlace, GivesTheExpectedLabel) {
    int n = 0;
    for (const auto& label : GetParam().existing)
        addLabel("key" + number::integerText(n++), label);
    EXPECT_EQ(Labels::determineLabelBySsid(db_, GetParam().wifiName), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, NamingANewPlace,
    ::testing::Values(
        NamingCase{{}, std::nullopt, "Lugar 1"},
        NamingCase{{"Casa", "Trabalho", "Academia"}, std::nullopt, "Lugar 4"},
        NamingCase{{}, "Casa", "Casa"}, NamingCase{{}, "\"Casa\"", "Casa"},
        NamingCase{{"Casa"}, "Casa", "Casa 2"}, NamingCase{{"Casa", "Casa 2"}, "Casa", "Casa 3"},
        NamingCase{{"Casa Praia"}, "Casa", "Casa 2"}, NamingCase{{"casa"}, "Casa", "Casa 2"},
        // Pattern characters of LIKE stand for themselves.
        NamingCase{{"CasaX"}, "Casa_", "Casa_"}, NamingCase{{"1000"}, "100%", "100%"},
        NamingCase{{"100%"}, "100%", "100% 2"}, NamingCase{{"ab"}, "a\\", "a\\"},
        NamingCase{{"a\\b"}, "a\\", "a\\ 2"},
        // Nothing left once the quotes are gone: numbered like a place without a name.
        NamingCase{{"Casa"}, "\"\"", "Lugar 2"}));

TEST_F(StoreFile, CountLabelsMatchesTheBeginningOfTheLabelOnly) {
    addLabel("a", "Casa");
    addLabel("b", "Minha Casa");
    addLabel("c", "CASA 2");
    // Casa and CASA 2 count, Minha Casa does not, as the name stands in its middle. The underscore
    // would match any character in an unescaped LIKE and give 3.
    EXPECT_EQ(Labels::countLabels(db_, "Casa"), 2);
    EXPECT_EQ(Labels::countLabels(db_, "Minha"), 1);
    EXPECT_EQ(Labels::countLabels(db_, "_"), 0);
}

struct WifiCase {
    std::string name;
    // Three levels of absence are kept apart: no raw series at all, a series without samples, and
    // a sample without a name.
    std::optional<std::vector<std::optional<std::string>>> ssids;  // absent: no raw series
    std::string expectedLabel;
};

class WifiNameOfAPlace : public StoreFile, public ::testing::WithParamInterface<WifiCase> {};

TEST_P(WifiNameOfAPlace, IsTheMostFrequentUsableNameOfTheRun) {
    auto m = measurementAt(-23.5, -46.6);
    if (GetParam().ssids) {
        m.rawValues.emplace();
        m.rawValues->environmentAttributes.emplace();
        for (const auto& ssid : *GetParam().ssids)
            m.rawValues->environmentAttributes->push_back(sample(ssid));
    }
    // The name is checked through the label the save creates, so counting the names and naming the
    // place are tested together.
    Dao::saveMeasurementToDatabase(db_, m);
    ASSERT_EQ(labels().size(), 1u);
    EXPECT_EQ(labels().front().label, GetParam().expectedLabel);
}

INSTANTIATE_TEST_SUITE_P(
    Labels, WifiNameOfAPlace,
    ::testing::Values(
        WifiCase{"most_frequent", std::vector<std::optional<std::string>>{"A", "A", "B"}, "A"},
        WifiCase{"first_seen_wins_a_tie", std::vector<std::optional<std::string>>{"B", "A"}, "B"},
        WifiCase{"mostly_without_name",
                 std::vector<std::optional<std::string>>{std::nullopt, "", "A"}, "Lugar 1"},
        WifiCase{"unknown_ssid",
                 std::vector<std::optional<std::string>>{"<unknown ssid>", "<unknown ssid>", "A"},
                 "Lugar 1"},
        WifiCase{"no_samples", std::vector<std::optional<std::string>>{}, "Lugar 1"},
        WifiCase{"no_raw_series", std::nullopt, "Lugar 1"}),
    [](const auto& info) { return info.param.name; });

// ---- saving ----

TEST_F(StoreFile, SavedMeasurementKeepsEveryFieldAndGetsItsGeohash) {
    // The fields are chosen to lose something in a careless round trip: microseconds, a fraction,
    // accented text, lists and a missing element inside a list.
    auto m = measurementAt(57.64911, 10.40744);
    m.dataMedicao = DateTime::utc(1714566600123456);
    m.downloadBps = 95000000.5;
    m.latenciaSobDownloadMs = 12.25;
    m.provedor = "Provedor São João";
    m.enderecoIpV6 = "2001:db8::1";
    // The save computes the hash from the position, so whatever the caller put here must not reach
    // the table.
    m.geohash = "ignored";
    m.diagnosedIssue = NetworkDiagnosticIssue::dnsFailure;
    m.connectionTypes = std::vector<ConnectionType>{ConnectionType::wifi, ConnectionType::ethernet};
    m.rawValues.emplace();
    m.rawValues->latencyRawValues = std::vector<std::optional<double>>{12.0, std::nullopt};
    m.dnsQueryTimeBestCaseIp6 = 4.5;

    const int64_t id = Dao::saveMeasurementToDatabase(db_, m);
    auto rows = db_.query("SELECT * FROM tavri_measurement");
    ASSERT_EQ(rows.size(), 1u);
    const auto stored = std::get<std::string>(rows.front().get("geohash"));
    EXPECT_EQ(stored.size(), 12u);
    EXPECT_EQ(stored.substr(0, 11), "u4pruydqqvj");
    // What was saved and what is read back may differ in two fields alone, the id and the geohash,
    // which the save assigns.
    auto expected = m;
    expected.id = id;
    expected.geohash = stored;
    EXPECT_EQ(TavriMeasurementTable::map(rows.front()), expected);
    // A metric that was not measured is NULL, never 0.
    EXPECT_EQ(rows.front().get("upload_bps"), sql::Value(nullptr));
    EXPECT_EQ(
        labels(),
        (std::vector<TavriMeasurementGroupLabelData>{{"u4pruy", 57.64911, 10.40744, "Lugar 1"}}));
}

TEST_F(StoreFile, MeasurementWithoutPositionBelongsToThePlaceAtZeroZero) {
    // A missing coordinate counts as 0 for the hash and for the label's mid point.
    Dao::saveMeasurementToDatabase(db_, measurementAt(std::nullopt, std::nullopt));
    EXPECT_EQ(db_.query("SELECT geohash FROM tavri_measurement").front().get("geohash"),
              sql::Value(std::string("s00000000000")));
    EXPECT_EQ(labels(),
              (std::vector<TavriMeasurementGroupLabelData>{{"s00000", 0.0, 0.0, "Lugar 1"}}));
}

TEST_F(StoreFile, LaterMeasurementsOfAPlaceMoveItsMidPointAndKeepItsLabel) {
    Dao::saveMeasurementToDatabase(db_, measurementAt(-23.5, -46.6));
    // The user renames the place; a campaign measurement there still counts for the mid point.
    auto renamed =
        TavriMeasurementGroupLabelCompanion::insert(labels().front().groupGeohash, "Minha casa");
    ASSERT_TRUE(Labels::updateMeasurementGroupLabel(db_, renamed));
    // The positions lie 0.0002 degrees apart, some twenty metres, and stay within one
    // six-character cell.
    auto campaign = measurementAt(-23.5002, -46.6002);
    campaign.campaignId = 7;
    Dao::saveMeasurementToDatabase(db_, campaign);
    Dao::saveMeasurementToDatabase(db_, measurementAt(-23.5004, -46.6004));

    const auto now = labels();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.front().label, "Minha casa");
    // The expected sum is written out in another order of operations than the code may use, so a
    // few units in the last place are allowed here. The bit-for-bit comparison is left to the
    // tests below.
    EXPECT_DOUBLE_EQ(*now.front().midPointLat, (-23.5 - 23.5002 - 23.5004) / 3);
    EXPECT_DOUBLE_EQ(*now.front().midPointLng, (-46.6 - 46.6002 - 46.6004) / 3);

    // A new place is numbered after the count of places, whatever their labels became.
    Dao::saveMeasurementToDatabase(db_, measurementAt(48.8583, 2.2945));
    // One place exists, so the next is number 2, although no label reads Lugar 1 any more.
    EXPECT_EQ(labels().back().label, "Lugar 2");
}

TEST_F(StoreFile, MidPointSumsThePlacesRowsInIdOrder) {
    // Stored by an older program, in the reverse of their geohash order. Summed in that order
    // the latitude would come out one bit larger.
    db_.execute(
        "INSERT INTO tavri_measurement (data_medicao, data_collector, latitude, geohash) VALUES "
        "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', -47.8204, 'u4pruyzzzzzz'), "
        "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', 89.2161, 'u4pruymmmmmm'), "
        "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', -5.3526, 'u4pruy000000'), "
        "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', 50, 'u4pruz000000')");
    // This save creates the label, as the rows above were inserted without one. Its mid point has
    // to take in the three older rows of u4pruy as well, while the row of u4pruz belongs to
    // another place.
    Dao::saveMeasurementToDatabase(db_, measurementAt(57.64911, 10.40744));
    const LatLng expected =
        getMidPoint({{-47.8204, 0}, {89.2161, 0}, {-5.3526, 0}, {57.64911, 10.40744}});
    ASSERT_EQ(labels().size(), 1u);
    // Compared exactly on purpose: with a tolerance, a sum taken in the wrong order would pass.
    EXPECT_EQ(labels().front().midPointLat, expected.latitude);
    EXPECT_EQ(labels().front().midPointLng, expected.longitude);
}

// The mid point the Part defines: the mean of every point of the place, summed in id order.
LatLng summedMidPoint(sql::Connection& db, const std::string& key) {
    std::vector<LatLng> points;
    // The fallback is 0.0 and not 0: an integer literal would come back as an integer, and
    // std::get<double> would throw for a row without coordinates.
    for (const auto& row : db.query("SELECT COALESCE(latitude, 0.0) AS lat, COALESCE(longitude, "
                                    "0.0) AS lng FROM tavri_measurement WHERE SUBSTR(geohash, 1, "
                                    "6) = ? ORDER BY id",
                                    {key})) {
        points.push_back({std::get<double>(row.get("lat")), std::get<double>(row.get("lng"))});
    }
    return getMidPoint(points);
}

TEST_F(StoreFile, KeptPlaceSumsGiveTheSummedMidPointBitForBitWhateverChangesTheRows) {
    // The place all the following rows must stay in. The steps of next() are below a ten-millionth
    // of a degree, so even after dozens of them the points do not leave the cell.
    const std::string key = textPrefix(encodeGeohash(-23.55, -46.63), kPlaceKeyLength);
    // Coordinates whose sums round differently in every order.
    int n = 0;
    auto next = [&] {
        // The counter advances for saves that are rolled back too, so the next point is never a
        // repeat of one that was undone.
        ++n;
        return measurementAt(-23.55 + n * 1e-7 / 3, -46.63 - n * 1e-7 / 7);
    };
    auto expectSummed = [&](const std::string& after) {
        const auto stored = db_.query(
            "SELECT mid_point_lat, mid_point_lng FROM tavri_measurement_group_label WHERE "
            "group_geohash = ?",
            {key});
        // The fatal assertion returns from the lambda, which must therefore return void, and
        // protects the access to stored[0].
        ASSERT_EQ(stored.size(), 1u) << after;
        const LatLng expected = summedMidPoint(db_, key);
        // Comparing the bits also tells 0.0 from -0.0 and leaves no room for a rounding
        // difference.
        EXPECT_EQ(std::bit_cast<uint64_t>(std::get<double>(stored[0].get("mid_point_lat"))),
                  std::bit_cast<uint64_t>(expected.latitude))
            << after;
        EXPECT_EQ(std::bit_cast<uint64_t>(std::get<double>(stored[0].get("mid_point_lng"))),
                  std::bit_cast<uint64_t>(expected.longitude))
            << after;
    };
    auto saveNext = [&](const std::string& after) {
        Dao::saveMeasurementToDatabase(db_, next());
        expectSummed(after);
    };

    // These saves fill ids 1 to 40 and build up the kept sum. The statements below change some of
    // those ids directly, behind the DAO's back.
    for (int i = 0; i < 40; ++i)
        saveNext("save " + number::integerText(i));

    // Each change made with plain SQL is followed by a save before the check, because it is the
    // save that writes the mid point into the label.
    db_.execute("DELETE FROM tavri_measurement WHERE id = 7");
    saveNext("a deleted row");
    // Stored again below the highest id, it belongs in the middle of the sum.
    db_.execute(
        "INSERT INTO tavri_measurement (id, data_medicao, data_collector, latitude, longitude, "
        "geohash) VALUES (7, '2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', -23.5501, "
        "-46.6301, ?)",
        {key + "zzzzzz"});
    saveNext("a row stored below the highest id");
    db_.execute("UPDATE tavri_measurement SET latitude = latitude + 1e-9 WHERE id = 12");
    saveNext("a moved row");
    // The row now carries a hash of another place, so the expected mean loses a point although no
    // row was deleted.
    db_.execute("UPDATE tavri_measurement SET geohash = 'u4pruydqqvj8' WHERE id = 13");
    saveNext("a row that left the place");
    // A campaign's row counts for its place.
    db_.execute("UPDATE tavri_measurement SET campaign_id = 3 WHERE id = 14");
    saveNext("a campaign row");

    // A save undone with its caller's transaction leaves no trace in the kept sum.
    EXPECT_THROW(db_.transaction([&] {
        Dao::saveMeasurementToDatabase(db_, next());
        throw std::runtime_error("the report failed");
    }),
                 std::runtime_error);
    expectSummed("a rolled-back save");
    saveNext("after a rolled-back save");

    // Another connection's rows are seen by none of this connection's triggers.
    {
        sql::Connection other(dir_ / "tavri_db.sqlite");
        Dao::saveMeasurementToDatabase(other, next());
        // Only the longitude changes; the geohash stays, so row 20 still counts for this place,
        // now with longitude 10. The connection is closed at the end of the block, before the next
        // save.
        other.execute("UPDATE tavri_measurement SET longitude = 10 WHERE id = 20");
    }
    saveNext("another connection's commit");
}

TEST_F(StoreFile, HistoryQueriesFindAndOrderTheirRowsThroughTheHistoryIndex) {
    // A file of the current version made before the index existed gets it at its opening.
    sql::Connection older(dir_ / "older.sqlite");
    // The tables are made first and the opening steps run afterwards, so the index has to be added
    // to a file that already has its schema.
    createSchema(older);
    openStoreFile(older);

    const auto& statements = historyStatements();
    // Bounds in the form the statements expect, as they are passed here without the DAO that
    // normally writes them.
    const std::vector<sql::Value> range = {std::string("2024-05-01T00:00:00.000Z"),
                                           std::string("2024-06-01T00:00:00.000Z")};
    struct Case {
        std::string name;
        std::string_view sql;
        std::vector<sql::Value> params;
    };
    const std::vector<Case> cases = {
        {"by date", statements.byDate, range},
        {"nearby by date",
         statements.nearbyByDate,
         {std::string("6gycfq"), range[0], range[1], std::string("6gycfr")}},
        {"last", statements.last, {}},
        {"stats", statements.stats, range},
    };
    for (auto* db : {&db_, &older}) {
        for (const auto& c : cases) {
            std::string plan;
            for (const auto& row : db->query("EXPLAIN QUERY PLAN " + std::string(c.sql), c.params))
                plan += std::get<std::string>(row.get("detail")) + "\n";
            // The text must read USING INDEX followed by the name. SQLite words a covering index
            // differently, so a change that makes the index cover a statement would fail here too.
            EXPECT_NE(plan.find("USING INDEX " + std::string(kHistoryIndexName)), std::string::npos)
                << c.name << ":\n"
                << plan;
            // A temporary B-tree in the plan means SQLite sorts the rows itself, so its absence
            // shows that the index already delivers the order.
            EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << c.name << ":\n" << plan;
        }
    }
}

TEST_F(StoreFile, ATextNowInTheDateNeitherBlocksTheIndexNorEntersARange) {
    // SQLite refuses to read the clock for an index: without care such a row would stop the
    // index from being made and every later save from being stored.
    sql::Connection older(dir_ / "older.sqlite");
    createSchema(older);
    older.execute(
        "INSERT INTO tavri_measurement (data_medicao, data_collector) VALUES ('now', 'now')");
    // The row is there before the index is built, while the second insert below meets an index
    // that exists; both paths evaluate the date. The upper-case spelling checks that the case of
    // the word does not matter.
    EXPECT_NO_THROW(openStoreFile(older));
    EXPECT_FALSE(
        older.query("SELECT 1 FROM sqlite_schema WHERE name = ?", {std::string(kHistoryIndexName)})
            .empty());
    EXPECT_NO_THROW(older.execute(
        "INSERT INTO tavri_measurement (data_medicao, data_collector) VALUES ('NOW', 'now')"));
    // The range from 1970 to 2100 contains the present, so a row whose date was read from the
    // clock would turn up in it.
    const auto inRange = older.query(
        std::string(historyStatements().byDate),
        {std::string("1970-01-01T00:00:00.000Z"), std::string("2100-01-01T00:00:00.000Z")});
    EXPECT_TRUE(inRange.empty());
}

TEST_F(StoreFile, UpdateMidPointReportsWhetherThePlaceExists) {
    addLabel("u4pruy", "Casa");
    // The result is the number of labels changed, 0 when no place has the key. The second call
    // must not create one either.
    EXPECT_EQ(Labels::updateMidPoint(db_, "u4pruy", {1.5, 2.5}), 1);
    EXPECT_EQ(Labels::updateMidPoint(db_, "dr5ru7", {1.5, 2.5}), 0);
    EXPECT_EQ(labels(),
              (std::vector<TavriMeasurementGroupLabelData>{{"u4pruy", 1.5, 2.5, "Casa"}}));
}

TEST_F(StoreFile, OutOfRangeCoordinatesAreRefusedBeforeAnyWrite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> latitude, longitude;
        std::string named;
    };
    // An absent latitude counts as 0 and is valid, so in the case with the infinite longitude the
    // error has to name the longitude.
    for (const auto& c : {Case{90.0001, 0, "latitude"}, Case{-91, 0, "latitude"},
                          Case{nan, 0, "latitude"}, Case{0, 180.5, "longitude"},
                          Case{std::nullopt, -inf, "longitude"}, Case{0, nan, "longitude"}}) {
        try {
            Dao::saveMeasurementToDatabase(db_, measurementAt(c.latitude, c.longitude));
            ADD_FAILURE() << c.named;
        } catch (const std::out_of_range& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
    // Both tables are checked, as a save writes to both and a late refusal could leave a label
    // without a measurement.
    EXPECT_EQ(count("tavri_measurement"), 0);
    EXPECT_EQ(count("tavri_measurement_group_label"), 0);
    // The borders themselves are positions.
    EXPECT_NO_THROW(Dao::saveMeasurementToDatabase(db_, measurementAt(-90, 180)));
}

TEST_F(StoreFile, AFailedInsertLeavesNoLabelAndNoMovedMidPoint) {
    Dao::saveMeasurementToDatabase(db_, measurementAt(10, 10));
    const auto before = labels();
    db_.execute(
        "CREATE TRIGGER refuse_measurements BEFORE INSERT ON tavri_measurement "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    // This position falls in the place already stored, so a partial save would move its mid point.
    // The next one is a new place, where a partial save would leave a label behind.
    EXPECT_THROW(Dao::saveMeasurementToDatabase(db_, measurementAt(10.0001, 10.0001)),
                 sql::SqliteError);
    EXPECT_THROW(Dao::saveMeasurementToDatabase(db_, measurementAt(-10, -10)), sql::SqliteError);
    EXPECT_EQ(labels(), before);
    // The failed save must also end its own transaction; one left open would swallow later writes
    // on this connection.
    EXPECT_FALSE(db_.inTransaction());
}

// ---- the watched queries, through the store's worker ----

using MeasurementQueries = StoreFixture;

int64_t save(TavriDatabase& db, TavriMeasurementEntity m) {
    // Runs the save on the store's worker and waits for the id, so rows get their ids in the order
    // of the calls.
    return runTask(db.tavriMeasurementDao().saveMeasurementToDatabase(std::move(m)));
}

std::vector<int64_t> idsOf(const std::vector<TavriMeasurementEntity>& rows) {
    std::vector<int64_t> ids;
    for (const auto& row : rows)
        ids.push_back(*row.id);
    return ids;
}

TEST_F(MeasurementQueries, DateRangeIncludesItsBoundsComparesInstantsAndLeavesCampaignsOut) {
    auto& dao = db().tavriMeasurementDao();
    const int64_t t0 = 1714566600000;  // 2024-05-01T12:30:00Z
    const int64_t first = save(db(), measurementAt(1, 1, t0));
    const int64_t second = save(db(), measurementAt(1, 1, t0 + 3600000));
    auto campaign = measurementAt(1, 1, t0 + 1800000);
    campaign.campaignId = 3;
    save(db(), campaign);
    // Written with an offset by an older program: 09:30 at -03:00 is 12:30 UTC, an hour after.
    runTask(db().run([](sql::Connection& c) {
        // 10:30 at -03:00 is 13:30 UTC, the instant the row had before, so the expected results do
        // not change. As plain text, however, it sorts before the lower bound of 12:30, so a
        // comparison of strings would lose the row. The statement relies on the second save having
        // id 2.
        c.execute(
            "UPDATE tavri_measurement SET data_medicao = '2024-05-01T10:30:00.000 -03:00' WHERE id "
            "= 2");
    }));

    const auto from = DateTime::utcFromMillis(t0);
    const auto to = DateTime::utcFromMillis(t0 + 3600000);
    EXPECT_EQ(idsOf(firstValue(dao.getMeasurementByDate(from, to))),
              (std::vector<int64_t>{second, first}));
    // Bounds given in local time mean the same instants.
    EXPECT_EQ(idsOf(firstValue(dao.getMeasurementByDate(from.toLocal(), to.toLocal()))),
              (std::vector<int64_t>{second, first}));
    // One millisecond past the first row is enough to leave it out, which shows that the lower
    // bound is exact.
    EXPECT_EQ(idsOf(firstValue(dao.getMeasurementByDate(DateTime::utcFromMillis(t0 + 1), to))),
              (std::vector<int64_t>{second}));
    // A range whose end lies before its start is empty, not an error.
    EXPECT_TRUE(firstValue(dao.getMeasurementByDate(to, from)).empty());
}

TEST_F(MeasurementQueries, DaysMeetEndToEndWithoutOverlapInEveryDateStatement) {
    auto& dao = db().tavriMeasurementDao();
    constexpr int64_t kDay = 86400000;
    constexpr int64_t may1 = 1714521600000;  // 2024-05-01T00:00:00.000Z
    // Each row gets a different download value, so the minimum and maximum reveal which rows the
    // statistics have taken in.
    auto saveAt = [&](int64_t epochMillis, double downloadBps) {
        auto m = measurementAt(1, 1, epochMillis);
        m.downloadBps = downloadBps;
        return save(db(), m);
    };
    const int64_t startOfMay1 = saveAt(may1, 1);
    const int64_t endOfMay1 = saveAt(may1 + kDay - 1, 2);
    const int64_t startOfMay2 = saveAt(may1 + kDay, 3);
    const std::string key = encodeGeohash(1, 1).substr(0, kPlaceKeyLength);

    // Bounds have microseconds while the rows lie on whole milliseconds; the extra part places a
    // bound between two of them.
    auto micros = [](int64_t epochMillis, int64_t extraMicros = 0) {
        return DateTime::utc(epochMillis * 1000 + extraMicros);
    };
    struct Period {
        const char* name;
        DateTime from, to;
        std::vector<int64_t> ids;  // newest first
        double minDownload, maxDownload;
    };
    const Period periods[] = {
        // A day ends at its last microsecond, as the history gives it.
        {"May 1", micros(may1), micros(may1 + kDay, -1), {endOfMay1, startOfMay1}, 1, 2},
        {"May 2", micros(may1 + kDay), micros(may1 + 2 * kDay, -1), {startOfMay2}, 3, 3},
        // Bounds between two milliseconds leave out the milliseconds they passed.
        {"from just after May 1's last row",
         micros(may1 + kDay - 1, 100),
         micros(may1 + kDay, 900),
         {startOfMay2},
         3,
         3},
        {"to just before May 2",
         micros(may1, -900),
         micros(may1 + kDay, -100),
         {endOfMay1, startOfMay1},
         1,
         2},
    };
    for (const auto& period : periods) {
        // The same instants given as local times must choose the same rows in all three
        // statements.
        for (bool local : {false, true}) {
            SCOPED_TRACE(std::string(period.name) + (local ? ", local time" : ", UTC"));
            const DateTime from = local ? period.from.toLocal() : period.from;
            const DateTime to = local ? period.to.toLocal() : period.to;
            EXPECT_EQ(idsOf(firstValue(dao.getMeasurementByDate(from, to))), period.ids);
            EXPECT_EQ(idsOf(firstValue(dao.getNearbyMeasurementsByDate(key, from, to))),
                      period.ids);
            const auto stats = firstValue(dao.getTavriMeasurementStatsByDate(from, to));
            ASSERT_TRUE(stats);
            EXPECT_EQ(stats->minDownloadBps, period.minDownload);
            EXPECT_EQ(stats->maxDownloadBps, period.maxDownload);
        }
    }
}

TEST_F(MeasurementQueries, NearbyMeasurementsAreThoseOfTheSixCharacterPlaceKey) {
    auto& dao = db().tavriMeasurementDao();
    const int64_t here = save(db(), measurementAt(57.64911, 10.40744));
    save(db(), measurementAt(-23.5, -46.6));
    // The end is 2100-01-01T00:00:00Z, so the dates shut nothing out and the key alone decides.
    const auto from = DateTime::utc(0), to = DateTime::utcFromMillis(4102444800000);
    EXPECT_EQ(idsOf(firstValue(dao.getNearbyMeasurementsByDate("u4pruy", from, to))),
              (std::vector<int64_t>{here}));
    // A key has to equal the whole six-character prefix: a shorter one does not match as a
    // beginning, and a longer one is not cut down to size.
    for (const char* key : {"u4pru", "u4pruyd", ""}) {
        EXPECT_TRUE(firstValue(dao.getNearbyMeasurementsByDate(key, from, to)).empty()) << key;
    }
}

TEST_F(MeasurementQueries, NearbyMeasurementsAreFoundWhateverTheKeysCharacters) {
    // Geohashes an older program or another tool may have left.
    runTask(db().run([](sql::Connection& c) {
        // The rows get ids 1 to 8 in this order, and the cases below refer to them by these
        // numbers.
        c.execute(
            "INSERT INTO tavri_measurement (data_medicao, data_collector, geohash) VALUES "
            "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', 'u4pruy'), "
            "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', 'u4pruz'), "
            "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', 'u4prux1'), "
            "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', ''), "
            "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', 'çççççç1'), "
            "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', 'ççççççç'), "
            "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', 'ççççç'), "
            "('2024-05-01T12:30:00.000Z', '2024-05-01T12:30:00.000Z', NULL)");
    }));
    struct Case {
        std::string key;
        std::vector<int64_t> ids;
    };
    // Keys are measured in characters, not bytes: six times ç is twelve bytes and finds rows 5 and
    // 6. Their dates are equal, so the higher id comes first. Text of five characters matches a
    // key of five, since it is its own prefix. The last key is not valid UTF-8 and must find
    // nothing without failing.
    const Case cases[] = {
        {"u4pruy", {1}},    {"u4prux", {3}}, {"", {4}},
        {"çççççç", {6, 5}}, {"ççççç", {7}},  {"\xff\xff", {}},
    };
    auto& dao = db().tavriMeasurementDao();
    for (const auto& c : cases) {
        EXPECT_EQ(idsOf(firstValue(dao.getNearbyMeasurementsByDate(
                      c.key, DateTime::utc(0), DateTime::utcFromMillis(4102444800000)))),
                  c.ids)
            << c.key;
    }
}

TEST_F(MeasurementQueries, LastMeasurementFollowsEverySave) {
    auto last = record(db().tavriMeasurementDao().getLastMeasurement());
    // The first emission is awaited before anything is saved; otherwise the empty list could be
    // missed and the indexes below would shift.
    ASSERT_TRUE(waitUntil([&] { return last->values.size() == 1; }));
    EXPECT_TRUE(last->values[0].empty());

    const int64_t id = save(db(), measurementAt(1, 1, 1714566600000));
    ASSERT_TRUE(waitUntil([&] { return last->values.size() == 2; }));
    EXPECT_EQ(idsOf(last->values[1]), (std::vector<int64_t>{id}));

    // An older measurement saved later is not the last one; a campaign never is.
    save(db(), measurementAt(1, 1, 1714000000000));
    auto campaign = measurementAt(1, 1, 1715000000000);
    campaign.campaignId = 1;
    save(db(), campaign);
    // The watch emits after each save even when the answer stays the same, so two more saves make
    // four values. Waiting for the fourth ensures both have been taken into account.
    ASSERT_TRUE(waitUntil([&] { return last->values.size() == 4; }));
    EXPECT_EQ(idsOf(last->values[3]), (std::vector<int64_t>{id}));
}

// Texts past the small-string size live on the heap: the saving job's copy of the
// measurement must be freed exactly once.
TEST_F(MeasurementQueries, AMeasurementOfLongTextsSavedThroughTheWorkerReadsBackWhole) {
    auto m = measurementAt(-23.5, -46.6);
    m.provedor = "Provedor de Internet Exemplo Ltda";
    m.provedorV6 = "Provedor de Internet Exemplo Ltda (IPv6)";
    m.enderecoIpV6 = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
    m.peerMedicao = "medidor-sao-paulo-01.exemplo.net.br";
    const int64_t id = save(db(), m);
    const auto last = firstValue(db().tavriMeasurementDao().getLastMeasurement());
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].id, id);
    EXPECT_EQ(last[0].provedor, m.provedor);
    EXPECT_EQ(last[0].provedorV6, m.provedorV6);
    EXPECT_EQ(last[0].enderecoIpV6, m.enderecoIpV6);
    EXPECT_EQ(last[0].peerMedicao, m.peerMedicao);
}

TEST_F(MeasurementQueries, StatisticsTakeEachRowsIPv6ValueOrElseItsIPv4Value) {
    auto& dao = db().tavriMeasurementDao();
    const int64_t t0 = 1714566600000;
    // Row a has IPv4 values only and gives 10 and 30. Row b has both kinds and gives its IPv6
    // values 20 and 40; its IPv4 values 50 and 12 would widen both ranges if they were counted.
    // Row c has no metrics, and the campaign's 1 must not become the minimum.
    auto a = measurementAt(1, 1, t0);
    a.downloadBps = 10;
    a.latenciaMs = 30;
    auto b = measurementAt(1, 1, t0 + 1000);
    b.downloadBps = 50;
    b.downloadV6Bps = 20;
    b.latenciaMs = 12;
    b.latenciaV6Ms = 40;
    auto c = measurementAt(1, 1, t0 + 2000);
    auto campaign = measurementAt(1, 1, t0 + 3000);
    campaign.downloadBps = 1;
    campaign.campaignId = 9;
    for (const auto& m : {a, b, c, campaign})
        save(db(), m);

    const auto stats = firstValue(dao.getTavriMeasurementStatsByDate(
        DateTime::utcFromMillis(t0), DateTime::utcFromMillis(t0 + 3000)));
    ASSERT_TRUE(stats.has_value());
    TavriMeasurementStats expected;
    expected.minDownloadBps = 10;
    expected.maxDownloadBps = 20;
    expected.minLatencyMs = 30;
    expected.maxLatencyMs = 40;
    EXPECT_EQ(*stats, expected);

    // Rows without any metric: a record with nothing set, not an absent value.
    const auto onlyC = firstValue(dao.getTavriMeasurementStatsByDate(
        DateTime::utcFromMillis(t0 + 2000), DateTime::utcFromMillis(t0 + 2000)));
    EXPECT_EQ(onlyC, std::optional<TavriMeasurementStats>(TavriMeasurementStats{}));
    // No row at all: absent.
    EXPECT_EQ(firstValue(dao.getTavriMeasurementStatsByDate(DateTime::utcFromMillis(t0 + 5000),
                                                            DateTime::utcFromMillis(t0 + 9000))),
              std::nullopt);
}

TEST_F(MeasurementQueries, OldUnixSecondDatesCountAsUtcInstantsAndUnreadableDatesNever) {
    // Dates an old program left behind: Unix seconds (kept as digits by the TEXT column) and
    // a text that is no date at all.
    const int64_t t0 = 1714566600000;
    // These rows become ids 1 and 2, so the measurement saved afterwards is the third.
    runTask(db().run([](sql::Connection& c) {
        c.execute(
            "INSERT INTO tavri_measurement (data_medicao, data_collector, download_bps) VALUES "
            "('1714566600', '1714566600', 77), ('yesterday', 'yesterday', 99)");
    }));
    const int64_t saved = save(db(), measurementAt(1, 1, t0 + 1000));
    auto& dao = db().tavriMeasurementDao();
    // The range is the single instant t0. The digits 1714566600 stand for it and bring in 77; the
    // unreadable date would bring in 99.
    const auto stats = firstValue(dao.getTavriMeasurementStatsByDate(DateTime::utcFromMillis(t0),
                                                                     DateTime::utcFromMillis(t0)));
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->minDownloadBps, std::optional<double>(77));
    EXPECT_EQ(stats->maxDownloadBps, std::optional<double>(77));

    // The history meets the old row and reads its date as the instant it stands for.
    const auto history = firstValue(
        dao.getMeasurementByDate(DateTime::utc(0), DateTime::utcFromMillis(4102444800000)));
    // The row with the unreadable date is left out of the history altogether, and it neither
    // raises an error nor takes the place of the last measurement.
    EXPECT_EQ(idsOf(history), (std::vector<int64_t>{saved, 1}));
    // Fatal, because the lines after it read history[1].
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].dataMedicao, DateTime::utcFromMillis(t0));
    EXPECT_EQ(history[1].dataCollector, DateTime::utcFromMillis(t0));
    EXPECT_EQ(idsOf(firstValue(dao.getLastMeasurement())), (std::vector<int64_t>{saved}));
}

TEST_F(MeasurementQueries, LongHistoryKeepsItsOrderAndReportsTheFirstUnreadableRow) {
    // Enough rows to be decoded in several parts; every minute one measurement, oldest first.
    runTask(db().run([](sql::Connection& c) {
        // The counter i runs from 0 to 2999 and the ids from 1 to 3000, so the row with id k lies
        // k - 1 minutes after the first.
        c.execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
            "INSERT INTO tavri_measurement (data_medicao, data_collector, diagnosed_issue) "
            "SELECT strftime('%Y-%m-%dT%H:%M:00.000Z', 1714566600 + i * 60, 'unixepoch'), "
            "'2024-05-01T12:30:00.000Z', 'none' FROM n");
    }));
    auto& dao = db().tavriMeasurementDao();
    const auto from = DateTime::utc(0), to = DateTime::utcFromMillis(4102444800000);
    const auto history = firstValue(dao.getMeasurementByDate(from, to));
    ASSERT_EQ(history.size(), 3000u);
    for (size_t i = 0; i < history.size(); ++i) {
        // Newest first: position 0 holds id 3000, taken 2999 minutes after the start, and position
        // 2999 holds id 1. The assertions are fatal so that one wrong order does not report
        // thousands of rows.
        ASSERT_EQ(history[i].id, static_cast<int64_t>(3000 - i)) << i;
        ASSERT_EQ(history[i].dataMedicao,
                  DateTime::utcFromMillis(1714566600000 + (2999 - int64_t(i)) * 60000));
    }

    // Two unreadable rows far apart: the error is the one of the newer row, as when the rows
    // are read one by one.
    runTask(db().run([](sql::Connection& c) {
        // Newest first, id 2990 stands at position 10 and id 10 at position 2990, far enough apart
        // to fall into different parts. Whichever part finishes first, the error must name the
        // value of the newer row.
        c.execute("UPDATE tavri_measurement SET diagnosed_issue = 'older' WHERE id = 10");
        c.execute("UPDATE tavri_measurement SET diagnosed_issue = 'newer' WHERE id = 2990");
    }));
    auto failed = record(dao.getMeasurementByDate(from, to));
    ASSERT_TRUE(waitUntil([&] { return failed->events() > 0; }));
    // One error for the whole result, although two rows cannot be read.
    ASSERT_EQ(failed->errors.size(), 1u);
    EXPECT_NE(failed->errors[0].find("\"newer\""), std::string::npos) << failed->errors[0];
}

TEST_F(MeasurementQueries, SavingThroughTheStoreNamesPlacesOneAfterAnother) {
    save(db(), measurementAt(-23.5, -46.6));
    save(db(), measurementAt(42.6, -5.6));
    // Back at the first place: it must be recognised and not named again, so two labels remain
    // after three saves.
    save(db(), measurementAt(-23.5001, -46.6001));
    auto all = runTask(
        db().run([](sql::Connection& c) { return Labels::getAllMeasurementGroupLabel(c); }));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].label, "Lugar 1");
    EXPECT_EQ(all[1].label, "Lugar 2");
}

}  // namespace
}  // namespace tavri::test

#include "tavri_database/measurement_queries.h"

#include "tavri_common/integer_division.h"
#include "tavri_common/number.h"
#include "tavri_common/statistics.h"
#include "tavri_database/geohash.h"
#include "tavri_database/tavri_measurement_dao.h"
#include "tavri_database/tavri_measurement_group_label_dao.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string_view>
#include <type_traits>

namespace tavri {
namespace {

#define TAVRI_HISTORY_INDEX_NAME "measurement_history_idx"
static_assert(kHistoryIndexName == TAVRI_HISTORY_INDEX_NAME);

// The julian day of `data_medicao`. Old files may hold Unix seconds (as a number, or as the
// digits a TEXT column keeps of one); those count as UTC instants instead of dropping out of
// every range. The text "now" is no instant at all, and SQLite refuses to read the clock in an
// index: such a row is treated like any other text that is no date-time (it is in no range and
// sorts last), so that it can neither block the index nor be stored.
//
// The history index is built on this very expression: the queries below must keep it word for
// word, or SQLite no longer recognises it and sorts the whole table again.
#define TAVRI_MEASUREMENT_DAY                                               \
    "(CASE WHEN typeof(\"data_medicao\") IN ('integer', 'real') "           \
    "THEN julianday(\"data_medicao\", 'unixepoch') "                        \
    "WHEN \"data_medicao\" <> '' AND \"data_medicao\" NOT GLOB '*[^0-9]*' " \
    "THEN julianday(CAST(\"data_medicao\" AS INTEGER), 'unixepoch') "       \
    "WHEN lower(\"data_medicao\") = 'now' THEN NULL "                       \
    "ELSE julianday(\"data_medicao\") END)"

// Campaign rows take part in no history query, so the index leaves them out.
#define TAVRI_HISTORY_ROWS "\"campaign_id\" IS NULL"

// Newest first; the id keeps rows of one instant in a stable order (the index holds the row id
// after the day, so it serves both keys).
#define TAVRI_HISTORY_ORDER " ORDER BY " TAVRI_MEASUREMENT_DAY " DESC, \"id\" DESC"

// SQLite's julianday reads the zone of both texts, so instants are compared whatever zone
// the stored value and the bounds carry.
#define TAVRI_IN_RANGE(from, to) \
    TAVRI_MEASUREMENT_DAY " BETWEEN julianday(" from ") AND julianday(" to ")"

constexpr std::string_view kHistoryIndexSql =
    "CREATE INDEX IF NOT EXISTS \"" TAVRI_HISTORY_INDEX_NAME
    "\" ON \"tavri_measurement\" (" TAVRI_MEASUREMENT_DAY ") WHERE " TAVRI_HISTORY_ROWS;

constexpr std::string_view kByDateSql = "SELECT * FROM \"tavri_measurement\" WHERE " TAVRI_IN_RANGE(
    "?1", "?2") " AND " TAVRI_HISTORY_ROWS TAVRI_HISTORY_ORDER;

// The rows of a place are those whose geohash begins with its key. SUBSTR says so exactly but
// cannot use geohash_idx; the range from the key to the first text after all texts that begin
// with it (`end`, bound to placeRangeEnd of the key) can, and holds every such row.
#define TAVRI_OF_PLACE(key, end)                             \
    "\"geohash\" >= " key " AND \"geohash\" < COALESCE(" end \
    ", X'') AND SUBSTR(\"geohash\", 1, 6) = " key

constexpr std::string_view kNearbyByDateSql =
    "SELECT * FROM \"tavri_measurement\" WHERE " TAVRI_OF_PLACE("?1", "?4") " AND " TAVRI_IN_RANGE(
        "?2", "?3") " AND " TAVRI_HISTORY_ROWS TAVRI_HISTORY_ORDER;

constexpr std::string_view kLastSql =
    "SELECT * FROM \"tavri_measurement\" WHERE " TAVRI_HISTORY_ROWS TAVRI_HISTORY_ORDER " LIMIT 1";

// Each row contributes its IPv6 value of a metric when it has one, else its IPv4 value.
constexpr std::string_view kStatsSql =
    "SELECT MIN(COALESCE(\"download_v6_bps\", \"download_bps\")) AS min_download_bps, "
    "MAX(COALESCE(\"download_v6_bps\", \"download_bps\")) AS max_download_bps, "
    "MIN(COALESCE(\"upload_v6_bps\", \"upload_bps\")) AS min_upload_bps, "
    "MAX(COALESCE(\"upload_v6_bps\", \"upload_bps\")) AS max_upload_bps, "
    "MIN(COALESCE(\"latencia_v6_ms\", \"latencia_ms\")) AS min_latencia_ms, "
    "MAX(COALESCE(\"latencia_v6_ms\", \"latencia_ms\")) AS max_latencia_ms, "
    "MIN(COALESCE(\"jitter_v6_ms\", \"jitter_ms\")) AS min_jitter_ms, "
    "MAX(COALESCE(\"jitter_v6_ms\", \"jitter_ms\")) AS max_jitter_ms, "
    "MIN(COALESCE(\"perda_pacotes_v6_percentual\", \"perda_pacotes_percentual\")) AS "
    "min_perda_pacotes_percentual, "
    "MAX(COALESCE(\"perda_pacotes_v6_percentual\", \"perda_pacotes_percentual\")) AS "
    "max_perda_pacotes_percentual, "
    "COUNT(*) AS measurement_count FROM \"tavri_measurement\" WHERE " TAVRI_IN_RANGE(
        "?1", "?2") " AND " TAVRI_HISTORY_ROWS;

// ---- the point sums of the places ----
//
// A place's mid point is the mean of the points of all its rows, summed in id order. A save
// would otherwise read every row of its place; instead the connection keeps, per place, the
// sum of its stored points in that order, the number of rows and the highest id summed. New
// rows get ids above every stored one, so adding a new row's point to the sum continues the
// very sum that reading all rows in id order gives, bit for bit (SQLite adds reals as the
// program does, in double precision).
//
// The sums live in TEMP tables of the connection, never in the file: they take part in the
// caller's transaction and vanish with its rollback, and triggers of the connection keep them
// true whatever statement changes the rows. A row that is deleted, moved, or stored below the
// highest summed id drops its place's sum, which the next save of that place reads afresh
// from the rows; a commit by another connection drops them all.

// A stored coordinate as a point component: NULL counts as 0.
#define TAVRI_COORDINATE(column) "COALESCE(CAST(" column " AS REAL), 0.0)"

constexpr std::array<std::string_view, 5> kPlaceSumsSchema = {
    "CREATE TEMP TABLE IF NOT EXISTS \"place_point_sums\" (\"place\" TEXT NOT NULL PRIMARY KEY, "
    "\"point_count\" INTEGER NOT NULL, \"latitude_sum\" REAL NOT NULL, "
    "\"longitude_sum\" REAL NOT NULL, \"last_id\" INTEGER NOT NULL)",
    // The file's data version when the sums were last known true.
    "CREATE TEMP TABLE IF NOT EXISTS \"place_point_sums_version\" (\"data_version\" INTEGER NOT "
    "NULL)",
    // A row stored at or below the highest summed id belongs inside the sum, not after it.
    "CREATE TEMP TRIGGER IF NOT EXISTS \"place_point_sums_insert\" AFTER INSERT ON "
    "main.\"tavri_measurement\" BEGIN "
    "DELETE FROM \"place_point_sums\" WHERE \"place\" = SUBSTR(NEW.\"geohash\", 1, 6) AND "
    "NEW.\"id\" <= \"last_id\"; "
    "UPDATE \"place_point_sums\" SET \"point_count\" = \"point_count\" + 1, "
    "\"latitude_sum\" = \"latitude_sum\" + " TAVRI_COORDINATE("NEW.\"latitude\"") ", "
    "\"longitude_sum\" = \"longitude_sum\" + " TAVRI_COORDINATE("NEW.\"longitude\"") ", "
    "\"last_id\" = NEW.\"id\" WHERE \"place\" = SUBSTR(NEW.\"geohash\", 1, 6); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS \"place_point_sums_update\" AFTER UPDATE OF \"id\", "
    "\"latitude\", \"longitude\", \"geohash\" ON main.\"tavri_measurement\" BEGIN "
    "DELETE FROM \"place_point_sums\" WHERE \"place\" IN (SUBSTR(OLD.\"geohash\", 1, 6), "
    "SUBSTR(NEW.\"geohash\", 1, 6)); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS \"place_point_sums_delete\" AFTER DELETE ON "
    "main.\"tavri_measurement\" BEGIN "
    "DELETE FROM \"place_point_sums\" WHERE \"place\" = SUBSTR(OLD.\"geohash\", 1, 6); END",
};

// The points of a place in id order, the order its sum is kept in, with the highest id.
constexpr std::string_view kPlacePointsSql =
    "SELECT " TAVRI_COORDINATE("\"latitude\"") " AS lat, " TAVRI_COORDINATE(
        "\"longitude\"") " AS lng, \"id\" FROM \"tavri_measurement\" WHERE " TAVRI_OF_PLACE("?1",
                                                                                    "?2") " ORDER BY \"id\"";

#undef TAVRI_COORDINATE
#undef TAVRI_OF_PLACE
#undef TAVRI_IN_RANGE
#undef TAVRI_HISTORY_ORDER
#undef TAVRI_HISTORY_ROWS
#undef TAVRI_MEASUREMENT_DAY
#undef TAVRI_HISTORY_INDEX_NAME

constexpr std::array<std::string_view, 10> kStatsKeys = {"min_download_bps",
                                                         "max_download_bps",
                                                         "min_upload_bps",
                                                         "max_upload_bps",
                                                         "min_latencia_ms",
                                                         "max_latencia_ms",
                                                         "min_jitter_ms",
                                                         "max_jitter_ms",
                                                         "min_perda_pacotes_percentual",
                                                         "max_perda_pacotes_percentual"};

// The first text, in SQLite's binary order, after every text that begins with `key`: the key
// with its last byte raised by one (trailing 0xFF bytes, which no UTF-8 text holds, dropped
// first). NULL when no byte can be raised; the statements then compare with an empty blob,
// which sorts after every text.
sql::Value placeRangeEnd(const std::string& key) {
    std::string end = key;
    while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF)
        end.pop_back();
    if (end.empty())
        return sql::Value(nullptr);
    end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
    return end;
}

// SQLite keeps a time as whole milliseconds and rounds the rest: a period that ends at
// 23:59:59.999999, as a day's end is given, would end at the next midnight and hold that
// instant twice, in both days. The program stores whole milliseconds, so a period's bounds are
// taken inward to whole milliseconds (both still included) before SQLite reads them, and
// periods that meet end to end never overlap.
DateTime withMicros(const DateTime& view, int64_t epochMicros) {
    return view.isUtc() ? DateTime::utc(epochMicros) : DateTime::local(epochMicros);
}

// The first whole millisecond at or after `from`, in its stored text form.
sql::Value periodStart(const DateTime& from) {
    return dateTimeToStorage(withMicros(from, -floorDiv(-from.epochMicros(), 1000) * 1000));
}

// The last whole millisecond at or before `to`, in its stored text form.
sql::Value periodEnd(const DateTime& to) {
    return dateTimeToStorage(withMicros(to, floorDiv(to.epochMicros(), 1000) * 1000));
}

// The rows of a history query, in its order: the history index hands them over sorted, so
// they come straight from one statement. Each row becomes its record as it is stepped; the
// raw series keep their text (taken over, not copied) until someone looks at them.
std::vector<TavriMeasurementEntity> readMeasurements(sql::Connection& db, std::string_view sql,
                                                     std::initializer_list<sql::Value> params) {
    static_assert(std::is_nothrow_move_constructible_v<TavriMeasurementEntity>,
                  "a growing list of records must move them, not copy them");
    std::vector<TavriMeasurementEntity> entities;
    std::optional<MeasurementColumns> columns;
    db.forEach(sql, std::span(params.begin(), params.size()), [&](const sql::Statement& row) {
        if (!columns)
            columns.emplace(row);
        entities.push_back(TavriMeasurementTable::map(columns->values(row)));
    });
    return entities;
}

double realOf(const sql::Value& value) {
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* i = std::get_if<int64_t>(&value))
        return static_cast<double>(*i);
    return 0;
}

Json jsonOf(const sql::Value& value) {
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    if (const auto* i = std::get_if<int64_t>(&value))
        return static_cast<double>(*i);
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;  // refused by fromMap
    return nullptr;
}

std::optional<TavriMeasurementStats> readStats(sql::Connection& db, const DateTime& from,
                                               const DateTime& to) {
    auto rows = db.query(kStatsSql, {periodStart(from), periodEnd(to)});
    if (rows.empty())
        return std::nullopt;
    const auto count = rows.front().get("measurement_count");
    const auto* n = std::get_if<int64_t>(&count);
    if (!n || *n < 1)
        return std::nullopt;
    Json map = Json::object();
    for (auto key : kStatsKeys)
        map[std::string(key)] = jsonOf(rows.front().get(key));
    return TavriMeasurementStats::fromMap(map);
}

int64_t integerOf(const sql::Value& value) {
    if (const auto* i = std::get_if<int64_t>(&value))
        return *i;
    return 0;
}

// The sum of the points stored under `key`, in id order; kept for the next save when its
// place has a sum of the connection.
PointSum storedPointSum(sql::Connection& db, const std::string& key) {
    auto exists =
        db.query("SELECT 1 FROM temp.sqlite_schema WHERE \"name\" = 'place_point_sums_delete'");
    if (exists.empty()) {
        for (auto statement : kPlaceSumsSchema)
            db.execute(statement);
    }
    // Commits of other connections changed rows that no trigger of this one saw.
    const sql::Value version = db.query("PRAGMA data_version").front().get("data_version");
    auto known = db.query("SELECT \"data_version\" FROM \"place_point_sums_version\"");
    if (known.empty() || known.front().get("data_version") != version) {
        db.execute("DELETE FROM \"place_point_sums\"");
        db.execute("DELETE FROM \"place_point_sums_version\"");
        db.execute("INSERT INTO \"place_point_sums_version\" (\"data_version\") VALUES (?)",
                   {version});
    }

    auto kept = db.query(
        "SELECT \"point_count\", \"latitude_sum\", \"longitude_sum\" FROM \"place_point_sums\" "
        "WHERE \"place\" = ?",
        {key});
    if (!kept.empty()) {
        PointSum sum;
        sum.count = integerOf(kept.front().get("point_count"));
        sum.latitude = realOf(kept.front().get("latitude_sum"));
        sum.longitude = realOf(kept.front().get("longitude_sum"));
        return sum;
    }

    PointSum sum;
    int64_t lastId = 0;
    db.forEach(kPlacePointsSql, std::vector<sql::Value>{key, placeRangeEnd(key)},
               [&](const sql::Statement& row) {
                   sum.add({realOf(row.column(0)), realOf(row.column(1))});
                   lastId = integerOf(row.column(2));
               });
    // SQLite stores no NaN; a sum that is not finite is read afresh every time.
    if (std::isfinite(sum.latitude) && std::isfinite(sum.longitude)) {
        db.execute(
            "INSERT INTO \"place_point_sums\" (\"place\", \"point_count\", \"latitude_sum\", "
            "\"longitude_sum\", \"last_id\") VALUES (?, ?, ?, ?, ?)",
            {key, sum.count, sum.latitude, sum.longitude, lastId});
    }
    return sum;
}

// The Wi-Fi name most samples of the run saw; samples without a usable name count too.
std::optional<std::string> placeWifiName(const TavriMeasurementEntity& measurement) {
    const TavriMeasurementRawValues* raw = measurement.rawValues.readable();
    if (!raw)
        return std::nullopt;
    return mostFrequentAttribute(
        raw->environmentAttributes,
        [](const DeviceInfoEnvironmentAttributes& sample) -> std::optional<std::string> {
            if (sample.ssidIsEmpty())
                return std::nullopt;
            return sample.wifiSsid;
        });
}

// A LIKE pattern that matches texts beginning with `text`, every character of it standing
// for itself.
std::string beginsWithPattern(const std::string& text) {
    std::string pattern;
    pattern.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}  // namespace

LatLng PointSum::mean() const {
    if (count == 0)
        return {};
    const auto n = static_cast<double>(count);
    return {latitude / n, longitude / n};
}

LatLng getMidPoint(const std::vector<LatLng>& points) {
    PointSum sum;
    for (const auto& p : points)
        sum.add(p);
    return sum.mean();
}

std::string textPrefix(const std::string& text, int length) {
    size_t end = 0;
    int characters = 0;
    while (end < text.size()) {
        // A UTF-8 lead byte starts a new character.
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
            if (characters == length)
                break;
            ++characters;
        }
        ++end;
    }
    return text.substr(0, end);
}

// ---- history queries ----

void createHistoryIndex(sql::Connection& db) {
    db.execute(kHistoryIndexSql);
}

const HistoryStatements& historyStatements() {
    static const HistoryStatements statements{kByDateSql, kNearbyByDateSql, kLastSql, kStatsSql,
                                              kHistoryIndexSql};
    return statements;
}

store::QueryStream<std::vector<TavriMeasurementEntity>> TavriMeasurementDao::getMeasurementByDate(
    DateTime from, DateTime to) {
    return watch<std::vector<TavriMeasurementEntity>>(
        {std::string(TavriMeasurementTable::name)}, [from, to](sql::Connection& db) {
            return readMeasurements(db, kByDateSql, {periodStart(from), periodEnd(to)});
        });
}

store::QueryStream<std::vector<TavriMeasurementEntity>>
TavriMeasurementDao::getNearbyMeasurementsByDate(std::string groupGeohash, DateTime from,
                                                 DateTime to) {
    return watch<std::vector<TavriMeasurementEntity>>(
        {std::string(TavriMeasurementTable::name)}, [groupGeohash, from, to](sql::Connection& db) {
            return readMeasurements(
                db, kNearbyByDateSql,
                {groupGeohash, periodStart(from), periodEnd(to), placeRangeEnd(groupGeohash)});
        });
}

store::QueryStream<std::vector<TavriMeasurementEntity>> TavriMeasurementDao::getLastMeasurement() {
    return watch<std::vector<TavriMeasurementEntity>>(
        {std::string(TavriMeasurementTable::name)},
        [](sql::Connection& db) { return readMeasurements(db, kLastSql, {}); });
}

store::QueryStream<std::optional<TavriMeasurementStats>>
TavriMeasurementDao::getTavriMeasurementStatsByDate(DateTime from, DateTime to) {
    return watch<std::optional<TavriMeasurementStats>>(
        {std::string(TavriMeasurementTable::name)},
        [from, to](sql::Connection& db) { return readStats(db, from, to); });
}

// ---- saving ----

int64_t TavriMeasurementDao::saveMeasurementToDatabase(sql::Connection& db,
                                                       const TavriMeasurementEntity& measurement) {
    // Everything that can be refused is checked before the first write.
    const std::string geohash =
        encodeGeohash(measurement.latitude.value_or(0), measurement.longitude.value_or(0));
    const auto values = measurement.toCompanion().copyWith(std::optional<std::string>(geohash));
    // One column map for the checks and the insert: it holds the raw series as JSON text.
    const ColumnMap columns = values.columnMap();
    validateIntegrity(TavriMeasurementTable::description(), columns, true,
                      [&] { return values.toString(); });
    // A savepoint of its own: a failed insert takes the label and the moved mid point with it.
    return db.transaction([&] {
        saveGroupLabel(db, measurement, geohash);
        return insertRow(db, TavriMeasurementTable::description(), columns);
    });
}

QCoro::Task<int64_t> TavriMeasurementDao::saveMeasurementToDatabase(
    TavriMeasurementEntity measurement) {
    // Named: GCC 12 destroys a lambda written in the awaited call twice.
    auto save = [measurement](sql::Connection& db) {
        return saveMeasurementToDatabase(db, measurement);
    };
    co_return co_await run(std::move(save));
}

void TavriMeasurementDao::saveGroupLabel(sql::Connection& db,
                                         const TavriMeasurementEntity& measurement,
                                         const std::string& geohash) {
    const auto wifiName = placeWifiName(measurement);
    const std::string key = textPrefix(geohash, kPlaceKeyLength);

    // The measurement being saved is not stored yet, so it counts exactly once: its insert
    // adds it to the kept sum.
    PointSum sum = storedPointSum(db, key);
    sum.add({measurement.latitude.value_or(0), measurement.longitude.value_or(0)});
    const LatLng midPoint = sum.mean();

    const std::string label = TavriMeasurementGroupLabelDao::determineLabelBySsid(db, wifiName);
    // A place that has a label keeps it, including one the user chose.
    TavriMeasurementGroupLabelDao::saveMeasurementGroupLabelToDatabase(
        db, TavriMeasurementGroupLabelCompanion::insert(key, label));
    TavriMeasurementGroupLabelDao::updateMidPoint(db, key, midPoint);
}

// ---- place labels ----

std::string TavriMeasurementGroupLabelDao::determineLabelBySsid(
    sql::Connection& db, const std::optional<std::string>& ssid) {
    std::string name;
    if (ssid) {
        for (char c : *ssid) {
            if (c != '"')
                name += c;
        }
    }
    // A name made only of quotes names nothing: such a place is numbered like one without.
    if (name.empty()) {
        auto rows = db.query("SELECT COUNT(*) AS n FROM \"tavri_measurement_group_label\"");
        const auto count = rows.empty() ? sql::Value(int64_t{0}) : rows.front().get("n");
        return "Lugar " + number::integerText(std::get<int64_t>(count) + 1);
    }
    const int64_t n = countLabels(db, name);
    if (n < 1)
        return name;
    return name + " " + number::integerText(n + 1);
}

int64_t TavriMeasurementGroupLabelDao::countLabels(sql::Connection& db, const std::string& text) {
    auto rows = db.query(
        "SELECT COUNT(*) AS n FROM \"tavri_measurement_group_label\" WHERE \"label\" LIKE ? ESCAPE "
        "'\\'",
        {beginsWithPattern(text)});
    return rows.empty() ? 0 : std::get<int64_t>(rows.front().get("n"));
}

int64_t TavriMeasurementGroupLabelDao::updateMidPoint(sql::Connection& db,
                                                      const std::string& groupGeohash,
                                                      const LatLng& point) {
    db.execute(
        "UPDATE \"tavri_measurement_group_label\" SET \"mid_point_lat\" = ?, \"mid_point_lng\" = ? "
        "WHERE \"group_geohash\" = ?",
        {point.latitude, point.longitude, groupGeohash});
    return db.changes();
}

}  // namespace tavri

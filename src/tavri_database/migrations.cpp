/*
 * Brings a store file up to version 19 one schema version at a time. runMigrationStep looks up the
 * step function for a version, switches foreign-key enforcement off if it was on, and runs the
 * function in one transaction with the write of the next version number. Step functions send their
 * statements through a Step, which reports each finished one to the observer. Many of them only
 * describe a new table shape and leave the work to rebuildTable, which copies the rows by column
 * name; others use ALTER TABLE, or rewrite the label rows under shorter keys. migrateToCurrent
 * chains the steps in ascending order.
 */
#include "tavri_database/migrations.h"

#include "tavri_common/json.h"
#include "tavri_common/number.h"
#include "tavri_database/measurement_queries.h"
#include "tavri_database/sql.h"

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavri {
namespace {

// The highest version that has a step, which makes 19 the current version. It bounds both the
// lookup in migrationSteps and the loop in migrateToCurrent, so it has to grow together with the
// steps array.
constexpr int kLastStepFrom = 18;

// ---- table shapes, each as the version it belongs to wrote it ----
//
// Rebuilt tables are created under "<name>_new" and renamed once their rows are copied.
// The fragments below are column groups that several versions share unchanged.

#define TAVRI_M_HEAD                                                                               \
    "\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"data_medicao\" TEXT NOT NULL, "          \
    "\"data_collector\" TEXT NOT NULL, \"download_bps\" REAL NULL, \"upload_bps\" REAL NULL, "     \
    "\"latencia_ms\" REAL NULL, \"jitter_ms\" REAL NULL, \"perda_pacotes_percentual\" REAL NULL, " \
    "\"latencia_v6_ms\" REAL NULL, \"jitter_v6_ms\" REAL NULL, \"perda_pacotes_v6_percentual\" "   \
    "REAL NULL, "
#define TAVRI_M_V6_BANDWIDTH "\"download_v6_bps\" REAL NULL, \"upload_v6_bps\" REAL NULL, "
#define TAVRI_M_UNDER_LOAD                                                                        \
    "\"latencia_sob_upload_ms\" REAL NULL, \"jitter_sob_upload_ms\" REAL NULL, "                  \
    "\"perda_pacotes_sob_upload_percentual\" REAL NULL, \"latencia_sob_download_ms\" REAL NULL, " \
    "\"jitter_sob_download_ms\" REAL NULL, \"perda_pacotes_sob_download_percentual\" REAL NULL, "
// Unlike the groups above, this one ends without a comma, and so do the name and DNS groups below:
// each shape writes the separator itself where more columns follow.
#define TAVRI_M_POSITION "\"latitude\" REAL NULL, \"longitude\" REAL NULL"
#define TAVRI_M_V6_NAMES \
    "\"provedor_v6\" TEXT NULL, \"endereco_ip_v6\" TEXT NULL, \"peer_medicao_v6\" TEXT NULL"
#define TAVRI_M_DNS                                                                            \
    "\"dns_query_time_no_cache_ip4\" REAL NULL, \"dns_query_time_worst_case_ip4\" REAL NULL, " \
    "\"dns_query_time_best_case_ip4\" REAL NULL, \"dns_query_time_no_cache_ip6\" REAL NULL, "  \
    "\"dns_query_time_worst_case_ip6\" REAL NULL, \"dns_query_time_best_case_ip6\" REAL NULL"
#define TAVRI_M_NEW "CREATE TABLE \"tavri_measurement_new\" ("

// As in every shape below, a column must either exist under the same name in the previous version
// or be listed in the step's Rebuild. An old column that the shape leaves out is lost with its
// data when the old table is dropped.
constexpr std::string_view kMeasurement2 = TAVRI_M_NEW TAVRI_M_HEAD
    "\"provedor\" TEXT NULL, \"tipo_conexao\" TEXT NULL, \"endereco_i_p\" TEXT NOT NULL, "
    "\"peer_medicao\" TEXT NOT NULL, " TAVRI_M_POSITION ")";
constexpr std::string_view kMeasurement3 = TAVRI_M_NEW TAVRI_M_HEAD
    "\"provedor\" TEXT NULL, \"tipo_conexao\" TEXT NULL, \"endereco_ip\" TEXT NOT NULL, "
    "\"peer_medicao\" TEXT NOT NULL, " TAVRI_M_POSITION ")";
constexpr std::string_view kMeasurement4 = TAVRI_M_NEW TAVRI_M_HEAD
    "\"provedor\" TEXT NULL, \"tipo_conexao\" TEXT NULL, \"endereco_ip\" TEXT NOT NULL, "
    "\"peer_medicao\" TEXT NOT NULL, " TAVRI_M_POSITION ", \"geohash\" TEXT NULL)";
constexpr std::string_view kMeasurement7 = TAVRI_M_NEW TAVRI_M_HEAD
    "\"provedor\" TEXT NULL, \"tipo_conexao\" TEXT NULL, \"endereco_ip\" TEXT NOT NULL, "
    "\"peer_medicao\" TEXT NOT NULL, " TAVRI_M_POSITION
    ", \"geohash\" TEXT NULL, \"diagnosed_issue\" TEXT NULL)";
constexpr std::string_view kMeasurement8 = TAVRI_M_NEW TAVRI_M_HEAD TAVRI_M_V6_BANDWIDTH
    "\"provedor\" TEXT NULL, \"tipo_conexao\" TEXT NULL, \"endereco_ip\" TEXT NOT NULL, "
    "\"peer_medicao\" TEXT NOT NULL, " TAVRI_M_POSITION
    ", \"geohash\" TEXT NULL, \"diagnosed_issue\" TEXT NULL)";
constexpr std::string_view kMeasurement9 = TAVRI_M_NEW TAVRI_M_HEAD TAVRI_M_V6_BANDWIDTH
    "\"provedor\" TEXT NULL, \"tipo_conexao\" TEXT NULL, \"endereco_ip\" TEXT NOT NULL, "
    "\"peer_medicao\" TEXT NOT NULL, " TAVRI_M_POSITION
    ", \"geohash\" TEXT NULL, \"diagnosed_issue\" TEXT NULL, \"raw_values\" TEXT NULL)";
constexpr std::string_view kMeasurement12 = TAVRI_M_NEW TAVRI_M_HEAD TAVRI_M_V6_BANDWIDTH
    "\"provedor\" TEXT NULL, \"endereco_ip\" TEXT NOT NULL, \"peer_medicao\" TEXT NOT "
    "NULL, " TAVRI_M_POSITION
    ", \"geohash\" TEXT NULL, \"diagnosed_issue\" TEXT NULL, \"raw_values\" TEXT NULL, "
    "\"connection_type\" TEXT NULL)";
constexpr std::string_view kMeasurement14 = TAVRI_M_NEW TAVRI_M_HEAD TAVRI_M_V6_BANDWIDTH
    "\"provedor\" TEXT NULL, \"endereco_ip\" TEXT NOT NULL, \"peer_medicao\" TEXT NOT "
    "NULL, " TAVRI_M_POSITION
    ", \"geohash\" TEXT NULL, \"diagnosed_issue\" TEXT NULL, \"raw_values\" TEXT NULL, "
    "\"connection_types\" TEXT NULL)";
// From this shape on endereco_ip and peer_medicao may be NULL; the shapes before it demand a value
// for the address and the peer.
constexpr std::string_view kMeasurement15 = TAVRI_M_NEW TAVRI_M_HEAD TAVRI_M_V6_BANDWIDTH
    "\"provedor\" TEXT NULL, \"endereco_ip\" TEXT NULL, \"peer_medicao\" TEXT "
    "NULL, " TAVRI_M_POSITION
    ", \"geohash\" TEXT NULL, \"diagnosed_issue\" TEXT NULL, \"raw_values\" TEXT NULL, "
    "\"connection_types\" TEXT NULL, " TAVRI_M_V6_NAMES ")";
constexpr std::string_view kMeasurement16 = TAVRI_M_NEW TAVRI_M_HEAD TAVRI_M_V6_BANDWIDTH
    "\"provedor\" TEXT NULL, \"endereco_ip\" TEXT NULL, \"peer_medicao\" TEXT "
    "NULL, " TAVRI_M_POSITION
    ", \"geohash\" TEXT NULL, \"diagnosed_issue\" TEXT NULL, \"raw_values\" TEXT NULL, "
    "\"connection_types\" TEXT NULL, " TAVRI_M_V6_NAMES ", " TAVRI_M_DNS ")";
// The six columns measured under load stand ahead of provedor. ADD COLUMN can only append, so this
// order takes a rebuild; the copy goes by name, so shifted positions do not mix up values.
constexpr std::string_view kMeasurement18 =
    TAVRI_M_NEW TAVRI_M_HEAD TAVRI_M_V6_BANDWIDTH TAVRI_M_UNDER_LOAD
    "\"provedor\" TEXT NULL, \"endereco_ip\" TEXT NULL, \"peer_medicao\" TEXT "
    "NULL, " TAVRI_M_POSITION
    ", \"geohash\" TEXT NULL, \"diagnosed_issue\" TEXT NULL, \"raw_values\" TEXT NULL, "
    "\"connection_types\" TEXT NULL, " TAVRI_M_V6_NAMES ", " TAVRI_M_DNS ")";

#undef TAVRI_M_NEW
#undef TAVRI_M_DNS
#undef TAVRI_M_V6_NAMES
#undef TAVRI_M_POSITION
#undef TAVRI_M_UNDER_LOAD
#undef TAVRI_M_V6_BANDWIDTH
#undef TAVRI_M_HEAD

// The reference names the final measurement table, never its temporary name, and must still do so
// after each rebuild of that table. The primary key allows one report per measurement.
constexpr std::string_view kLmapReport2 =
    "CREATE TABLE \"tavri_lmap_report_new\" (\"tavri_id\" INTEGER NOT NULL REFERENCES "
    "tavri_measurement (id), "
    "\"lmap_report\" TEXT NOT NULL, \"sended\" INTEGER NOT NULL CHECK (\"sended\" IN (0, 1)), "
    "PRIMARY KEY (\"tavri_id\"))";

// Carries its final name because step3To4 creates it from nothing, with no rows to copy. The two
// time columns belong to this version alone, as kGroupLabel5 omits them.
constexpr std::string_view kGroupLabel4 =
    "CREATE TABLE \"tavri_measurement_group_label\" (\"group_geohash\" TEXT NOT NULL, \"label\" "
    "TEXT NOT NULL, "
    "\"created_at\" TEXT NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), "
    "\"updated_at\" TEXT NOT NULL, PRIMARY KEY (\"group_geohash\"))";
constexpr std::string_view kGroupLabel5 =
    "CREATE TABLE \"tavri_measurement_group_label_new\" (\"group_geohash\" TEXT NOT NULL, "
    "\"label\" TEXT NOT NULL, "
    "PRIMARY KEY (\"group_geohash\"))";
constexpr std::string_view kGroupLabel17 =
    "CREATE TABLE \"tavri_measurement_group_label_new\" (\"group_geohash\" TEXT NOT NULL, "
    "\"mid_point_lat\" REAL NULL, \"mid_point_lng\" REAL NULL, \"label\" TEXT NOT NULL, "
    "PRIMARY KEY (\"group_geohash\"))";

// Executed from here just once, in step3To4. Later rebuilds of tavri_measurement read the
// statement back from sqlite_schema and run it again, so their steps need not mention the index.
constexpr std::string_view kGeohashIndex4 =
    "CREATE INDEX geohash_idx ON tavri_measurement (geohash)";

// One step in progress: its statements go through here so that tests can stop it anywhere.
class Step {
  public:
    // Keeps references to the connection and the observer, so both must outlive the Step.
    // runMigrationStep meets this by creating it as a local variable inside the transaction.
    Step(sql::Connection& db, int from, const MigrationObserver& observer)
        : db_(db), from_(from), observer_(observer) {}

    int from() const { return from_; }

    // The observer hears of a statement only after it has succeeded. If the observer throws, the
    // exception leaves the step function with that statement's effect already part of the open
    // transaction.
    void exec(std::string_view statement, std::initializer_list<sql::Value> params = {}) {
        db_.execute(statement, params);
        notify(statement);
    }
    std::vector<sql::Row> query(std::string_view statement,
                                std::initializer_list<sql::Value> params = {}) {
        auto rows = db_.query(statement, params);
        notify(statement);
        return rows;
    }
    // Read this directly after the write it concerns, before another write replaces the count.
    int64_t changes() const { return db_.changes(); }

  private:
    // The observer is empty by default, and calling an empty std::function throws
    // std::bad_function_call.
    void notify(std::string_view statement) {
        if (observer_)
            observer_(from_, statement);
    }
    sql::Connection& db_;
    int from_;
    const MigrationObserver& observer_;
};

// Text comes back unchanged and other kinds of value in their described form, so label keys can be
// compared as strings even when a row holds something else.
std::string textOf(const sql::Value& value) {
    if (const auto* s = std::get_if<std::string>(&value))
        return *s;
    return sql::describe(value);
}

std::vector<std::string> columnsOf(Step& step, std::string_view table) {
    std::vector<std::string> names;
    for (const auto& row :
         step.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {std::string(table)})) {
        names.push_back(textOf(row.get("name")));
    }
    return names;
}

// SQLite creates sqlite_sequence only with the first AUTOINCREMENT table, and selecting from it
// earlier would fail, hence the lookup first. nullopt means there is no counter to keep: no such
// table, no row for this table, or a seq that is not an integer.
std::optional<int64_t> storedSequence(Step& step, std::string_view table) {
    auto exists =
        step.query("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_sequence'");
    if (exists.empty())
        return std::nullopt;
    auto rows = step.query("SELECT seq FROM sqlite_sequence WHERE name = ?", {std::string(table)});
    if (rows.empty())
        return std::nullopt;
    const auto seq = rows.front().get("seq");
    if (const auto* i = std::get_if<int64_t>(&seq))
        return *i;
    return std::nullopt;
}

// How one table changes shape. A target column listed in neither expressions nor added is copied
// from the old column of the same name. The members are mostly views, so the text behind them must
// live until rebuildTable returns, as the literals and constants used by the steps do.
struct Rebuild {
    std::string_view table;
    // Creates the target shape under "<table>_new".
    std::string_view createNew;
    // Columns of the target shape that take an expression over the old row.
    std::vector<std::pair<std::string_view, std::string_view>> expressions = {};
    // Columns of the target shape that start out NULL.
    std::vector<std::string_view> added = {};
};

// The rebuild that SQLite documents for changes ALTER TABLE cannot make: new shape under a
// temporary name, one INSERT ... SELECT, drop, rename, then the table's indexes and
// triggers again. Runs inside the step's transaction, with foreign keys already off.
void rebuildTable(Step& step, const Rebuild& rebuild) {
    const std::string table(rebuild.table);
    const std::string temporary = table + "_new";

    // Dropping the table also deletes its indexes and triggers, so their statements are saved
    // first. Entries whose sql is NULL are the automatic indexes of PRIMARY KEY and UNIQUE
    // constraints, which the new table creates for itself.
    std::vector<std::string> attached;
    for (const auto& row : step.query(
             "SELECT sql FROM sqlite_schema WHERE tbl_name = ? AND type IN ('index', 'trigger') "
             "AND sql IS NOT NULL ORDER BY rowid",
             {table})) {
        attached.push_back(textOf(row.get("sql")));
    }
    // The rename carries over only the highest id copied; an AUTOINCREMENT table must not
    // hand out again the ids of rows deleted at its end.
    const auto sequence = storedSequence(step, table);

    const auto oldColumns = columnsOf(step, table);
    if (oldColumns.empty())
        throw std::runtime_error("The file has no table " + table + " to upgrade");
    step.exec(rebuild.createNew);

    std::string targets, sources;
    // The target columns are read back from the table just created, so the shape's SQL remains the
    // one place that lists them.
    for (const auto& column : columnsOf(step, temporary)) {
        std::string source;
        bool found = false;
        // An expression takes precedence over an old column of the same name. In step2To3,
        // endereco_ip is read from endereco_i_p, while id and the other unlisted columns fall
        // through to the copy by name.
        for (const auto& [name, expression] : rebuild.expressions) {
            if (name == column) {
                source = expression;
                found = true;
            }
        }
        if (!found) {
            bool added = false;
            for (auto name : rebuild.added)
                added = added || name == column;
            // Left out of the INSERT, the column gets its default, which is NULL since the shapes
            // declare no DEFAULT for these columns.
            if (added)
                continue;
            bool exists = false;
            for (const auto& old : oldColumns)
                exists = exists || old == column;
            // Checked here because SQLite can take a double-quoted name that matches no column for
            // a string literal; the copy would then fill every row with the column's name instead
            // of failing.
            if (!exists) {
                throw std::runtime_error("The table " + table + " has no column " + column +
                                         ", which a file of version " +
                                         number::integerText(step.from()) + " holds");
            }
            source = sql::quoteIdentifier(column);
        }
        // Both lists grow in the same pass, so the nth source feeds the nth target.
        if (!targets.empty()) {
            targets += ", ";
            sources += ", ";
        }
        targets += sql::quoteIdentifier(column);
        sources += source;
    }
    // Copying in rowid order keeps the relative order of label rows, whose text key is not their
    // rowid. labelsByPrefix depends on that order to decide which label came first.
    step.exec("INSERT INTO " + sql::quoteIdentifier(temporary) + " (" + targets + ") SELECT " +
              sources + " FROM " + sql::quoteIdentifier(table) + " ORDER BY rowid");
    step.exec("DROP TABLE " + sql::quoteIdentifier(table));

    // With the legacy setting on, the rename leaves triggers and views elsewhere in the schema
    // unchecked. Without it, one that names the table just dropped could make the rename fail. The
    // earlier value is remembered so that a connection already using the setting keeps it.
    const bool legacyWasOn = [&] {
        auto rows = step.query("PRAGMA legacy_alter_table");
        return !rows.empty() && rows.front().get("legacy_alter_table") != sql::Value(int64_t{0});
    }();
    step.exec("PRAGMA legacy_alter_table = ON");
    try {
        step.exec("ALTER TABLE " + sql::quoteIdentifier(temporary) + " RENAME TO " +
                  sql::quoteIdentifier(table));
    } catch (...) {
        // The setting belongs to the connection, not to the file, so rolling back the step would
        // not reset it.
        if (!legacyWasOn)
            step.exec("PRAGMA legacy_alter_table = OFF");
        throw;
    }
    if (!legacyWasOn)
        step.exec("PRAGMA legacy_alter_table = OFF");

    // Has to follow the rename, since the saved statements use the final table name. A new shape
    // must also keep every column that an index covers, or creating the index fails here.
    for (const auto& sql : attached)
        step.exec(sql);

    if (sequence) {
        // With ids 1 to 10 given out and 9 and 10 deleted, the copy leaves seq at 8 while the
        // saved value is 10; MAX(8, 10) restores 10 and the next row gets 11.
        step.exec("UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?",
                  {*sequence, table});
        // No counter row exists under this name for the UPDATE to raise, so the saved value is
        // inserted as a new one.
        if (step.changes() == 0)
            step.exec("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)", {table, *sequence});
    }
}

// First `length` characters of every label key, the first stored label of a key winning.
std::vector<std::pair<sql::Value, sql::Value>> labelsByPrefix(Step& step, int64_t length) {
    // With length 7, the keys 6gyf4bf2 and 6gyf4bf8 both become 6gyf4bf, and only the label of the
    // row with the lower rowid is returned.
    std::vector<std::pair<sql::Value, sql::Value>> labels;
    std::set<std::string> seen;
    for (const auto& row : step.query("SELECT substr(\"group_geohash\", 1, ?) AS key, \"label\" "
                                      "FROM \"tavri_measurement_group_label\" ORDER BY rowid",
                                      {length})) {
        sql::Value key = row.get("key");
        if (seen.insert(textOf(key)).second)
            labels.emplace_back(std::move(key), row.get("label"));
    }
    return labels;
}

// ---- the steps ----

void step1To2(Step& step) {
    // The measurement table is dropped while reports still refer to it. That works because
    // enforcement is off; otherwise the drop would count as deleting the referenced rows.
    rebuildTable(step, {"tavri_measurement",
                        kMeasurement2,
                        {},
                        {"latencia_v6_ms", "jitter_v6_ms", "perda_pacotes_v6_percentual"}});
    rebuildTable(step, {"tavri_lmap_report", kLmapReport2});
}

void step2To3(Step& step) {
    rebuildTable(step, {"tavri_measurement", kMeasurement3, {{"endereco_ip", "\"endereco_i_p\""}}});
}

// The label table and the index are created only if absent. The check comes after the rebuild,
// which has by then recreated an index the file already had.
void step3To4(Step& step) {
    rebuildTable(step, {"tavri_measurement", kMeasurement4, {}, {"geohash"}});
    auto exists = [&](std::string_view type, std::string_view name) {
        return !step.query("SELECT 1 FROM sqlite_schema WHERE type = ? AND name = ?",
                           {std::string(type), std::string(name)})
                    .empty();
    };
    if (!exists("table", "tavri_measurement_group_label"))
        step.exec(kGroupLabel4);
    if (!exists("index", "geohash_idx"))
        step.exec(kGeohashIndex4);
}

// Names no columns, so created_at and updated_at vanish simply because the new shape lacks them.
void step4To5(Step& step) {
    rebuildTable(step, {"tavri_measurement_group_label", kGroupLabel5});
}

void step5To6(Step& step) {
    // The shortened labels are held in memory before the table is emptied, because they are
    // written back to the same table.
    const auto labels = labelsByPrefix(step, 7);
    step.exec("DELETE FROM \"tavri_measurement_group_label\"");
    for (const auto& [key, label] : labels) {
        step.exec(
            "INSERT INTO \"tavri_measurement_group_label\" (\"group_geohash\", \"label\") VALUES "
            "(?, ?) "
            "ON CONFLICT (\"group_geohash\") DO NOTHING",
            {key, label});
    }
}

void step6To7(Step& step) {
    rebuildTable(step, {"tavri_measurement", kMeasurement7, {}, {"diagnosed_issue"}});
}

void step7To8(Step& step) {
    // The new IPv6 bandwidth columns start as copies of the existing figures, not as NULL: a row
    // with download_bps 5000 gets download_v6_bps 5000 as well.
    rebuildTable(step,
                 {"tavri_measurement",
                  kMeasurement8,
                  {{"download_v6_bps", "\"download_bps\""}, {"upload_v6_bps", "\"upload_bps\""}}});
}

void step8To9(Step& step) {
    rebuildTable(step, {"tavri_measurement", kMeasurement9, {}, {"raw_values"}});
}

// Nothing changes in the tables, but the entry keeps the steps array aligned with the versions,
// and runMigrationStep still records version 10.
void step9To10(Step&) {}

void step10To11(Step& step) {
    // The old connection kind is not carried over: its texts mean nothing to later versions.
    step.exec("ALTER TABLE \"tavri_measurement\" ADD COLUMN \"connection_type\" TEXT NULL");
    step.exec("ALTER TABLE \"tavri_measurement\" DROP COLUMN \"tipo_conexao\"");
}

void step11To12(Step& step) {
    // The columns are the same as those step10To11 leaves behind, so each is copied under its own
    // name and none needs an expression.
    rebuildTable(step, {"tavri_measurement", kMeasurement12});
}

void step12To13(Step& step) {
    // Values of connection_type are not converted: connection_types starts out NULL in every
    // existing row, and the old column goes with its contents.
    step.exec("ALTER TABLE \"tavri_measurement\" ADD COLUMN \"connection_types\" TEXT NULL");
    step.exec("ALTER TABLE \"tavri_measurement\" DROP COLUMN \"connection_type\"");
}

void step13To14(Step& step) {
    rebuildTable(step, {"tavri_measurement", kMeasurement14});
}

void step14To15(Step& step) {
    rebuildTable(step, {"tavri_measurement",
                        kMeasurement15,
                        {},
                        {"provedor_v6", "endereco_ip_v6", "peer_medicao_v6"}});
}

void step15To16(Step& step) {
    rebuildTable(step, {"tavri_measurement",
                        kMeasurement16,
                        {},
                        {"dns_query_time_no_cache_ip4", "dns_query_time_worst_case_ip4",
                         "dns_query_time_best_case_ip4", "dns_query_time_no_cache_ip6",
                         "dns_query_time_worst_case_ip6", "dns_query_time_best_case_ip6"}});
}

void step16To17(Step& step) {
    // The key length of version 17 itself, whatever length later versions may choose.
    constexpr int64_t kKeyLength = 6;
    // The zeros only fill the new columns for the moment; every label row is deleted and written
    // again below with its computed mid point.
    rebuildTable(step, {"tavri_measurement_group_label",
                        kGroupLabel17,
                        {{"mid_point_lat", "0"}, {"mid_point_lng", "0"}}});

    const auto labels = labelsByPrefix(step, kKeyLength);
    step.exec("DELETE FROM \"tavri_measurement_group_label\"");

    // Bound as one JSON array, the keys take a single statement parameter however many labels
    // there are. With no labels the array is empty and the query finds no rows.
    Json keys = Json::array();
    std::map<std::string, std::vector<LatLng>> points;
    for (const auto& [key, label] : labels) {
        keys.push_back(textOf(key));
        // Creates an empty list for each key, so the lookup below finds every labelled place. One
        // without measurements keeps the empty list and gets the mid point (0, 0).
        points[textOf(key)];
    }
    // Rows without a geohash take no part; a missing coordinate counts as 0.
    for (const auto& row : step.query(
             "SELECT substr(\"geohash\", 1, ?) AS key, "
             "COALESCE(CAST(\"latitude\" AS REAL), 0.0) AS lat, "
             "COALESCE(CAST(\"longitude\" AS REAL), 0.0) AS lng FROM \"tavri_measurement\" "
             "WHERE substr(\"geohash\", 1, ?) IN (SELECT value FROM json_each(?)) ORDER BY \"id\"",
             {kKeyLength, kKeyLength, writeJson(keys)})) {
        auto place = points.find(textOf(row.get("key")));
        if (place == points.end())
            continue;
        // std::get<double> throws for any other type, which the CAST and COALESCE in the query
        // rule out. Points (-23, -46) and (NULL, -46.5) give the mid point (-11.5, -46.25), as the
        // NULL adds 0 but still counts. Floating-point sums depend on their order, so reading by
        // id makes the result repeatable.
        place->second.push_back(
            {std::get<double>(row.get("lat")), std::get<double>(row.get("lng"))});
    }
    for (const auto& [key, label] : labels) {
        const LatLng mid = getMidPoint(points[textOf(key)]);
        step.exec(
            "INSERT INTO \"tavri_measurement_group_label\" (\"group_geohash\", \"mid_point_lat\", "
            "\"mid_point_lng\", \"label\") VALUES (?, ?, ?, ?) ON CONFLICT (\"group_geohash\") DO "
            "NOTHING",
            {key, mid.latitude, mid.longitude, label});
    }
}

void step17To18(Step& step) {
    rebuildTable(step, {"tavri_measurement",
                        kMeasurement18,
                        {},
                        {"latencia_sob_upload_ms", "jitter_sob_upload_ms",
                         "perda_pacotes_sob_upload_percentual", "latencia_sob_download_ms",
                         "jitter_sob_download_ms", "perda_pacotes_sob_download_percentual"}});
}

void step18To19(Step& step) {
    // Appending a nullable column needs no rebuild: existing rows read as NULL, and ids, indexes
    // and the id counter stay as they are.
    step.exec("ALTER TABLE \"tavri_measurement\" ADD COLUMN \"campaign_id\" INTEGER NULL");
}

using StepFunction = void (*)(Step&);

StepFunction migrationSteps(int fromVersion) {
    // Entry n - 1 upgrades from version n, so 1 selects step1To2 and 18 selects step18To19. The
    // order of the entries is therefore part of the logic.
    static constexpr StepFunction steps[] = {
        step1To2,   step2To3,   step3To4,   step4To5,   step5To6,   step6To7,
        step7To8,   step8To9,   step9To10,  step10To11, step11To12, step12To13,
        step13To14, step14To15, step15To16, step16To17, step17To18, step18To19};
    if (fromVersion < 1 || fromVersion > kLastStepFrom) {
        throw std::invalid_argument("Unknown migration from " + number::integerText(fromVersion));
    }
    return steps[fromVersion - 1];
}

bool foreignKeysOn(sql::Connection& db) {
    auto rows = db.query("PRAGMA foreign_keys");
    return !rows.empty() && rows.front().get("foreign_keys") != sql::Value(int64_t{0});
}

}  // namespace

void runMigrationStep(sql::Connection& db, int fromVersion,
                      const MigrationObserver& afterStatement) {
    const StepFunction body = migrationSteps(fromVersion);
    // The switch is ignored inside a transaction, so it goes off before the step begins.
    const bool enforcing = foreignKeysOn(db);
    if (enforcing)
        db.execute("PRAGMA foreign_keys = OFF");
    try {
        db.transaction([&] {
            Step step(db, fromVersion, afterStatement);
            body(step);
            if (enforcing && !db.query("PRAGMA foreign_key_check").empty()) {
                throw std::runtime_error("Upgrading from schema version " +
                                         number::integerText(fromVersion) +
                                         " would break a reference between tables");
            }
            db.setUserVersion(fromVersion + 1);
        });
    } catch (...) {
        // This handler stands outside the transaction call, where the switch takes effect again.
        if (enforcing)
            db.execute("PRAGMA foreign_keys = ON");
        throw;
    }
    if (enforcing)
        db.execute("PRAGMA foreign_keys = ON");
}

void migrateToCurrent(sql::Connection& db, int fromVersion,
                      const MigrationObserver& afterStatement) {
    // Each step records its version, so a stopped upgrade resumes where it stopped.
    int version = fromVersion;
    // The body runs at least once, so a file already at 19 ends in the std::invalid_argument of
    // migrationSteps instead of passing silently. Starting from 16, the loop runs steps 16, 17 and
    // 18.
    do {
        runMigrationStep(db, version, afterStatement);
        ++version;
    } while (version <= kLastStepFrom);
}

void migrateToCurrent(sql::Connection& db, int fromVersion) {
    migrateToCurrent(db, fromVersion, {});
}

}  // namespace tavri

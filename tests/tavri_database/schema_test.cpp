/*
 * Pins the schema that openStoreFile creates, the checks made on values before a write, and the
 * mapping between rows and entities. Tests on NewFile each get a fresh SQLite file, the quoting
 * test opens a database of its own, and the TableMapping tests need none because they work on
 * value sets and handmade rows. Data goes from entity to companion to column map on the way in,
 * and from row through a table's map function on the way out. Refused writes show as
 * InvalidDataException and unreadable rows as RowReadError.
 */
#include "support/temp_dir.h"
#include "tavri_database/tables.h"
#include "tavri_database/tavri_database.h"

#include <gtest/gtest.h>

namespace tavri {
namespace {

// Member order matters: dir is built before db, whose path lies inside it, and is destroyed after
// it, so the connection is gone before the directory object is.
struct NewFile : ::testing::Test {
    test::TempDir dir;
    sql::Connection db{dir / "tavri_db.sqlite"};
    NewFile() { openStoreFile(db); }

    // Builds one line per column in table order, for example "id INTEGER NOT NULL PK". SQLite
    // reports pk as the column's position within the primary key and 0 for columns outside it, so
    // each nonzero value is marked.
    std::string columnsOf(const char* table) {
        std::string text;
        for (const auto& row :
             db.query("SELECT * FROM pragma_table_info(?) ORDER BY cid", {std::string(table)})) {
            text += std::get<std::string>(row.get("name")) + " " +
                    std::get<std::string>(row.get("type")) +
                    (std::get<int64_t>(row.get("notnull")) ? " NOT NULL" : "") +
                    (std::get<int64_t>(row.get("pk")) ? " PK" : "") + "\n";
        }
        return text;
    }
    // The column name is joined into the SQL because a bound parameter would be a plain value, and
    // typeof would then describe that string. It looks at the first row, so the table must already
    // hold one.
    std::string typeOf(const char* column) {
        return std::get<std::string>(
            db.query(std::string("SELECT typeof(") + column + ") AS t FROM tavri_measurement")
                .front()
                .get("t"));
    }
};

TEST_F(NewFile, TablesHaveTheirColumnsInOrderWithTypesAndKeys) {
    // The whole table is compared as one string, so a changed name, type, nullability or position
    // fails, and so does an added column.
    EXPECT_EQ(columnsOf("tavri_measurement"),
              "id INTEGER NOT NULL PK\ndata_medicao TEXT NOT NULL\ndata_collector TEXT NOT NULL\n"
              "download_bps REAL\nupload_bps REAL\nlatencia_ms REAL\njitter_ms "
              "REAL\nperda_pacotes_percentual REAL\n"
              "latencia_v6_ms REAL\njitter_v6_ms REAL\nperda_pacotes_v6_percentual "
              "REAL\ndownload_v6_bps REAL\n"
              "upload_v6_bps REAL\nlatencia_sob_upload_ms REAL\njitter_sob_upload_ms REAL\n"
              "perda_pacotes_sob_upload_percentual REAL\nlatencia_sob_download_ms "
              "REAL\njitter_sob_download_ms REAL\n"
              "perda_pacotes_sob_download_percentual REAL\nprovedor TEXT\nendereco_ip "
              "TEXT\npeer_medicao TEXT\n"
              "latitude REAL\nlongitude REAL\ngeohash TEXT\ndiagnosed_issue TEXT\nraw_values TEXT\n"
              "connection_types TEXT\nprovedor_v6 TEXT\nendereco_ip_v6 TEXT\npeer_medicao_v6 TEXT\n"
              "dns_query_time_no_cache_ip4 REAL\ndns_query_time_worst_case_ip4 REAL\n"
              "dns_query_time_best_case_ip4 REAL\ndns_query_time_no_cache_ip6 REAL\n"
              "dns_query_time_worst_case_ip6 REAL\ndns_query_time_best_case_ip6 REAL\ncampaign_id "
              "INTEGER\n");
    EXPECT_EQ(columnsOf("tavri_lmap_report"),
              "tavri_id INTEGER NOT NULL PK\nlmap_report TEXT NOT NULL\nsended INTEGER NOT NULL\n");
    EXPECT_EQ(columnsOf("tavri_measurement_group_label"),
              "group_geohash TEXT NOT NULL PK\nmid_point_lat REAL\nmid_point_lng REAL\nlabel TEXT "
              "NOT NULL\n");

    const auto fk = db.query("SELECT * FROM pragma_foreign_key_list('tavri_lmap_report')");
    ASSERT_EQ(fk.size(), 1u);
    EXPECT_EQ(fk[0].get("table"), sql::Value("tavri_measurement"));
    EXPECT_EQ(fk[0].get("to"), sql::Value("id"));
    const auto index = db.query("SELECT sql FROM sqlite_master WHERE name = 'geohash_idx'");
    ASSERT_EQ(index.size(), 1u);
    // sqlite_master keeps the statement as text, so this pins both the table and the column that
    // the index covers.
    EXPECT_EQ(index[0].get("sql"),
              sql::Value("CREATE INDEX geohash_idx ON tavri_measurement (geohash)"));
    EXPECT_THROW(db.execute("INSERT INTO tavri_lmap_report VALUES (1, '{}', 2)"), sql::SqliteError);

    const auto statements = schemaStatements();
    ASSERT_EQ(statements.size(), 4u);
    // Searching backwards from position 0 can match only at the very start, so rfind works as a
    // prefix test: 0 for a match, npos otherwise. The list order is pinned too, with the
    // measurement table before the report table that refers to it.
    EXPECT_EQ(statements[0].rfind("CREATE TABLE IF NOT EXISTS \"tavri_measurement\" (", 0), 0u);
    EXPECT_EQ(statements[1].rfind("CREATE TABLE IF NOT EXISTS \"tavri_lmap_report\" (", 0), 0u);
    EXPECT_EQ(
        statements[2].rfind("CREATE TABLE IF NOT EXISTS \"tavri_measurement_group_label\" (", 0),
        0u);
}

TEST_F(NewFile, MeasurementRowRoundTripKeepsNullsNull) {
    TavriMeasurementEntity m;
    // The dates are microseconds since the Unix epoch: 1714566600000000 is 2024-05-01T12:30:00Z.
    // The second is one microsecond later, so a loss of precision down to milliseconds would show
    // in the text checked at the end.
    m.dataMedicao = DateTime::utc(1714566600000000);
    m.dataCollector = DateTime::utc(1714566600000001);
    // An empty list and an empty set of series are present values, not missing ones. The round
    // trip has to keep them apart from NULL, which is why the list is expected as [] in the
    // column.
    m.connectionTypes = std::vector<ConnectionType>{};
    m.rawValues = TavriMeasurementRawValues{};
    const auto values = m.toCompanion();
    // An absent id is left out of the insert, so that SQLite assigns one and insertRow can return
    // it.
    EXPECT_FALSE(values.present("id"));
    const int64_t id = insertRow(db, TavriMeasurementTable::description(), values.columnMap());
    // typeof answers "null" only for a real NULL, so a 0 or an empty text written for a missing
    // value would fail here.
    EXPECT_EQ(typeOf("download_bps"), "null");
    EXPECT_EQ(typeOf("campaign_id"), "null");
    EXPECT_EQ(db.query("SELECT connection_types, data_collector FROM tavri_measurement")
                  .front()
                  .get("connection_types"),
              sql::Value("[]"));

    const auto rows = db.query("SELECT * FROM tavri_measurement");
    ASSERT_EQ(rows.size(), 1u);
    auto read = TavriMeasurementTable::map(rows[0]);
    EXPECT_EQ(read.id, id);
    // The original entity never had an id. The assigned one is checked first and then removed, so
    // that the rest can be compared as a whole.
    read.id.reset();
    EXPECT_EQ(read, m);
    EXPECT_EQ(std::get<std::string>(rows[0].get("data_collector")), "2024-05-01T12:30:00.000001Z");
}

TEST(Identifiers, NameHoldingAQuoteNamesExactlyItself) {
    EXPECT_EQ(sql::quoteIdentifier("plain"), "\"plain\"");
    EXPECT_EQ(sql::quoteIdentifier("a\"b"), "\"a\"\"b\"");
    // Each inner quote is doubled and one pair goes around the result: two quotes become four,
    // plus two, which makes six.
    EXPECT_EQ(sql::quoteIdentifier("\"\""), "\"\"\"\"\"\"");

    // Names that would end an undoubled quote early and run the rest as SQL.
    test::TempDir dir;
    sql::Connection db(dir / "names.sqlite");
    // This table is the witness: if part of the name below ran as SQL, victim would be missing
    // from the list of tables.
    db.execute("CREATE TABLE victim (v)");
    // Both the table and its column carry a quote, so creating, inserting and selecting all depend
    // on the doubling. With a single quote the name would end after t, and the closing -- would
    // turn the remainder of the statement into a comment.
    const TableDescription table{"t\" (v); DROP TABLE victim; --",
                                 {{"c\"ol", "field", "TEXT", true, {}, false, false}},
                                 {"c\"ol"},
                                 false};
    db.execute(createTableSql(table));
    insertRow(db, table, {{"c\"ol", sql::Value("kept")}});
    // The order is fixed by the first letters, t before v, which lets the two names be checked by
    // position.
    const auto names =
        db.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].get("name"), sql::Value(std::string(table.name)));
    EXPECT_EQ(names[1].get("name"), sql::Value("victim"));
    const auto rows = db.query("SELECT " + sql::quoteIdentifier("c\"ol") + " AS v FROM " +
                               sql::quoteIdentifier(table.name));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get("v"), sql::Value("kept"));
}

TEST(TableMapping, PreStatementChecks) {
    using Label = TavriMeasurementGroupLabelCompanion;
    struct Case {
        const char* name;
        std::function<void()> check;
        const char* failure;  // nullptr: passes
    };
    // The value set comes from a default entity, which already supplies the required dates, so the
    // geohash is the only thing that can fail in these cases.
    auto measurementWithGeohash = [](std::optional<std::string> geohash) {
        TavriMeasurementEntity m;
        return m.toCompanion().copyWith(geohash);
    };
    // Takes entries instead of strings so that a case can leave a field absent. Absent differs
    // from empty: an empty label passes, an absent one fails on insert.
    auto label = [](Entry<std::string> key, Entry<std::string> text) {
        Label l;
        l.groupGeohash = std::move(key);
        l.label = std::move(text);
        return l;
    };
    // The second argument of validateIntegrity tells an insert (true) from an update (false).
    // Missing required columns are failures only for an insert, since an update may name just the
    // columns it changes; the two cases with missing dates show the difference.
    const Case cases[] = {
        {"geohash of 12",
         [&] {
             TavriMeasurementTable::validateIntegrity(measurementWithGeohash("s00000000000"), true);
         },
         nullptr},
        {"geohash of 13",
         [&] {
             TavriMeasurementTable::validateIntegrity(measurementWithGeohash("s000000000000"),
                                                      true);
         },
         "geohash: Must at most be 12 characters long."},
        {"empty geohash",
         [&] { TavriMeasurementTable::validateIntegrity(measurementWithGeohash(""), true); },
         "geohash: Must at least be 1 characters long."},
        {"null geohash",
         [&] {
             TavriMeasurementTable::validateIntegrity(measurementWithGeohash(std::nullopt), true);
         },
         nullptr},
        {"dates missing",
         [&] { TavriMeasurementTable::validateIntegrity(TavriMeasurementCompanion{}, true); },
         "dataMedicao: This value was required, but isn't present."},
        {"dates missing on update",
         [&] { TavriMeasurementTable::validateIntegrity(TavriMeasurementCompanion{}, false); },
         nullptr},
        {"label key of 13",
         [&] {
             TavriMeasurementGroupLabelTable::validateIntegrity(
                 Label::insert("u4pruydqqvjk1", "Casa"), true);
         },
         "groupGeohash: Must at most be 12 characters long."},
        {"empty label",
         [&] {
             TavriMeasurementGroupLabelTable::validateIntegrity(Label::insert("u4pruy", ""), true);
         },
         nullptr},
        {"label missing",
         [&] {
             TavriMeasurementGroupLabelTable::validateIntegrity(
                 label(std::string("u4pruy"), Entry<std::string>()), true);
         },
         "label: This value was required, but isn't present."},
        {"multi-byte key of 12 characters",
         [&] {
             // Length is counted in characters, not bytes: ç takes two bytes in UTF-8, so this key
             // has 12 characters in 23 bytes and is still within the limit.
             TavriMeasurementGroupLabelTable::validateIntegrity(Label::insert("ççççççççççç1", "x"),
                                                                true);
         },
         nullptr},
        {"report without text",
         [&] {
             // The empty braces leave the text entry absent, while the key and the flag are given,
             // so only the text can be reported.
             TavriLmapReportTable::validateIntegrity(TavriLmapReportCompanion{1, {}, false}, true);
         },
         "lmapReport: This value was required, but isn't present."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.check();
            // Reached only when the check threw nothing, so a case that names a failure is caught
            // here.
            EXPECT_EQ(c.failure, nullptr);
        } catch (const InvalidDataException& error) {
            // This must be fatal, because the search below would otherwise be handed a null
            // pointer when a case that should pass throws.
            ASSERT_NE(c.failure, nullptr) << error.what();
            // Searched for as a part of the message, since the message starts with the text form
            // of the value set.
            EXPECT_NE(std::string(error.what()).find(c.failure), std::string::npos) << error.what();
        }
    }
    // Breaks two rules at once to show that failures are collected rather than ending at the
    // first: the empty key and the absent label each get a line.
    try {
        TavriMeasurementGroupLabelTable::validateIntegrity(
            label(std::string(), Entry<std::string>()), true);
        FAIL();
    } catch (const InvalidDataException& error) {
        // One line per failure, after the value set's text form.
        EXPECT_STREQ(
            error.what(),
            "Invalid data: TavriMeasurementGroupLabelCompanion(groupGeohash: Value(), midPointLat: "
            "Value.absent(), midPointLng: Value.absent(), label: Value.absent(), rowid: "
            "Value.absent()) "
            "cannot be written because:\ngroupGeohash: Must at least be 1 characters long.\n"
            "label: This value was required, but isn't present.");
    }
}

TEST(TableMapping, RowsReadByColumnNameWithPrefixAndFailOnBadValues) {
    sql::Row row;
    row.set("m.id", int64_t{3});
    row.set("m.data_medicao", "2024-05-01T12:30:00.000Z");
    // This text has no zone suffix, and the check on isUtc below requires that it is still read as
    // UTC.
    row.set("m.data_collector", "2024-05-01T12:30:00");
    // SQLite does not force a value into the declared type, so the mapping converts: the integer
    // 100 is read as 100.0, and 4.9 in the integer campaign_id is cut to 4, not rounded to 5.
    row.set("m.download_bps", int64_t{100});
    row.set("m.campaign_id", 4.9);
    row.set("id", int64_t{99});  // another table's column: not read under the prefix
    const auto m = TavriMeasurementTable::map(row, "m");
    EXPECT_EQ(m.id, 3);
    EXPECT_EQ(m.downloadBps, 100.0);
    EXPECT_EQ(m.campaignId, 4);
    EXPECT_TRUE(m.dataCollector.isUtc());
    EXPECT_FALSE(m.latenciaMs.has_value());  // missing column reads as NULL

    // Dates old versions stored as Unix seconds in a numeric column.
    for (const sql::Value& seconds : {sql::Value(int64_t{1714566600}), sql::Value(1714566600.25)}) {
        sql::Row old;
        old.set("id", int64_t{1});
        old.set("data_medicao", seconds);
        old.set("data_collector", seconds);
        const auto read = TavriMeasurementTable::map(old);
        // Seconds are scaled to microseconds and the fraction is kept: 1714566600 gives
        // 1714566600000000, and 1714566600.25 gives 250000 more.
        EXPECT_EQ(read.dataMedicao,
                  DateTime::utc(1714566600000000 +
                                (std::holds_alternative<double>(seconds) ? 250000 : 0)))
            << sql::describe(seconds);
    }

    sql::Row label;
    label.set("group_geohash", "u4pruy");
    label.set("label", "Casa");
    // The row has no mid point columns, and both coordinates are expected to be empty rather than
    // 0.
    EXPECT_EQ(TavriMeasurementGroupLabelTable::map(label),
              (TavriMeasurementGroupLabelData{"u4pruy", {}, {}, "Casa"}));
    sql::Row report;
    report.set("tavri_id", int64_t{1});
    report.set("lmap_report", "{}");
    // Each nonzero integer reads as true, so 7 gives the same result as 1.
    for (int64_t flag : {0, 1, 7}) {
        report.set("sended", flag);
        EXPECT_EQ(TavriLmapReportTable::map(report).sended, flag != 0);
    }

    struct Bad {
        const char* column;
        sql::Value value;
    };
    // Each entry spoils one column of a row that is otherwise readable: names that are not
    // accepted, JSON of the wrong shape, NULL in a required column, text that is no date, and a
    // number of seconds far beyond what 64-bit microseconds can hold.
    const Bad bad[] = {
        {"connection_types", std::string(R"(["wifi","satellite"])")},
        {"connection_types", std::string(R"({"wifi":1})")},
        {"diagnosed_issue", std::string("DnsFailure")},
        {"data_medicao", nullptr},
        {"data_medicao", std::string("yesterday")},
        {"data_medicao", 1e300},
        {"id", nullptr},
    };
    for (const auto& b : bad) {
        sql::Row broken;
        broken.set("id", int64_t{1});
        broken.set("data_medicao", "2024-05-01T12:30:00.000Z");
        broken.set("data_collector", "2024-05-01T12:30:00.000Z");
        // Set last, so that it takes the place of a good value given above, as for id and
        // data_medicao.
        broken.set(b.column, b.value);
        EXPECT_THROW(TavriMeasurementTable::map(broken), RowReadError)
            << b.column << " " << sql::describe(b.value);
    }
    // With no columns at all, the required key and label are missing, and that is an error rather
    // than an entity of empty strings.
    EXPECT_THROW(TavriMeasurementGroupLabelTable::map(sql::Row{}), RowReadError);

    // Broken raw series leave the row readable: they fail when they are looked at, every
    // time, with the column and the cause, and read as no series where none will do.
    for (const char* text : {"not json", "[1]", R"({"latencyRawValues":"x"})"}) {
        sql::Row row;
        row.set("id", int64_t{1});
        row.set("data_medicao", "2024-05-01T12:30:00.000Z");
        row.set("data_collector", "2024-05-01T12:30:00.000Z");
        row.set("raw_values", std::string(text));
        const auto m = TavriMeasurementTable::map(row);
        // has_value says only that the column held something, not that it can be decoded. Code
        // that must not throw has to ask readable(), which gives a null pointer for such text.
        ASSERT_TRUE(m.rawValues.has_value()) << text;
        EXPECT_EQ(m.rawValues.readable(), nullptr) << text;
        // The second round guards against a first failed access leaving an empty value behind,
        // which later readers would take for a measurement without series.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                (void)m.rawValues->latencyRawValues;
                ADD_FAILURE() << text << " decoded";
            } catch (const RowReadError& error) {
                EXPECT_NE(std::string(error.what()).find("tavri_measurement.raw_values"),
                          std::string::npos)
                    << error.what();
            }
        }
        // A row that is saved again keeps the text it had.
        std::optional<sql::Value> saved;
        // Going through every column shows that building the map does not decode the series, which
        // would throw for these texts. If the column were left out, saved would stay empty and the
        // comparison would fail.
        for (const auto& [column, value] : m.toCompanion().columnMap()) {
            if (column == "raw_values")
                saved = value;
        }
        EXPECT_EQ(saved, sql::Value(std::string(text)));
    }
}

}  // namespace
}  // namespace tavri

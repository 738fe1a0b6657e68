// tavri_database/tables: the three tables of the store with their value sets (entries
// absent, present-null or present), row readers and column converters.
//
// The 38 fields of a measurement are described once (kMeasurementFields: field name,
// column, member); the column order of the table, the JSON key order and the order in
// which the JSON reader converts keys are three lists over those descriptions.
#pragma once

#include "tavri_database/schema.h"
#include "tavri_database/stored_records.h"

#include <array>
#include <bitset>
#include <string>
#include <string_view>
#include <variant>

namespace tavri {

using MeasurementMember =
    std::variant<std::optional<int64_t> TavriMeasurementEntity::*,
                 DateTime TavriMeasurementEntity::*,
                 std::optional<double> TavriMeasurementEntity::*,
                 std::optional<std::string> TavriMeasurementEntity::*,
                 std::optional<NetworkDiagnosticIssue> TavriMeasurementEntity::*,
                 LazyRawValues TavriMeasurementEntity::*,
                 std::optional<std::vector<ConnectionType>> TavriMeasurementEntity::*>;

struct MeasurementField {
    std::string_view name;    // record field and JSON key
    std::string_view column;  // column of tavri_measurement
    MeasurementMember member;
    std::string_view constraint = {};
    bool lengthChecked = false;
};

inline constexpr size_t kMeasurementFieldCount = 38;

// In record order, which is also the JSON key order.
extern const std::array<MeasurementField, kMeasurementFieldCount> kMeasurementFields;
// Indexes into kMeasurementFields in the table's column order.
extern const std::array<size_t, kMeasurementFieldCount> kMeasurementColumnOrder;
// Indexes into kMeasurementFields in the order the JSON reader converts the keys.
extern const std::array<size_t, kMeasurementFieldCount> kMeasurementReadOrder;

// A row failed to read (NULL in a required column, a value no converter accepts).
class RowReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---- converters ----

// A list of connection types as a JSON array of member names ("[]" for an empty list).
std::string connectionTypesToColumn(const std::vector<ConnectionType>& types);
std::vector<ConnectionType> connectionTypesFromColumn(std::string_view text);
// The raw series as compact JSON text of its object form.
std::string rawValuesToColumn(const TavriMeasurementRawValues& values);
TavriMeasurementRawValues rawValuesFromColumn(std::string_view text);

// ---- value sets ----

// The 38 entries of tavri_measurement; a present entry takes its value from `values`.
class TavriMeasurementCompanion {
  public:
    TavriMeasurementCompanion() = default;  // every entry absent
    // A copy with the geohash entry replaced (`id` stays as it is).
    TavriMeasurementCompanion copyWith(Entry<std::optional<std::string>> geohash) const;

    bool present(std::string_view field) const;
    const TavriMeasurementEntity& values() const { return values_; }
    // Column map of the present entries (throws std::invalid_argument for a date-time that
    // cannot be stored).
    ColumnMap columnMap() const;
    std::string toString() const;

  private:
    friend struct TavriMeasurementEntity;
    TavriMeasurementEntity values_;
    std::bitset<kMeasurementFieldCount> present_;
};

struct TavriLmapReportCompanion {
    Entry<int64_t> tavriId;
    Entry<std::string> lmapReport;
    Entry<bool> sended;

    ColumnMap columnMap() const;
    std::string toString() const;
};

struct TavriMeasurementGroupLabelCompanion {
    Entry<std::string> groupGeohash;
    Entry<std::optional<double>> midPointLat;
    Entry<std::optional<double>> midPointLng;
    Entry<std::string> label;
    Entry<int64_t> rowid;

    // Key and label present; mid point and row id absent.
    static TavriMeasurementGroupLabelCompanion insert(std::string groupGeohash, std::string label);

    ColumnMap columnMap() const;
    std::string toString() const;
};

TavriLmapReportCompanion toCompanion(const TavriLmapReportEntity& entity);

// ---- table objects ----

// The values of one measurement row in the order of kMeasurementFields.
using MeasurementValues = std::array<sql::Value, kMeasurementFieldCount>;

// Where each column of tavri_measurement stands in the result of one statement: the columns
// are found by name once for all its rows (a column the result lacks reads as NULL).
class MeasurementColumns {
  public:
    explicit MeasurementColumns(const sql::Statement& statement);
    MeasurementValues values(const sql::Statement& row) const;

  private:
    std::array<int, kMeasurementFieldCount> positions_{};
};

class TavriMeasurementTable {
  public:
    static const TableDescription& description();
    static constexpr std::string_view name = "tavri_measurement";
    // Reads one result row by column name (under "prefix." when a prefix is given).
    static TavriMeasurementEntity map(const sql::Row& row, std::string_view prefix = {});
    // Takes the values over: the raw series keep their text without a copy.
    static TavriMeasurementEntity map(MeasurementValues values);
    static void validateIntegrity(const TavriMeasurementCompanion& values, bool inserting);
};

class TavriLmapReportTable {
  public:
    static const TableDescription& description();
    static constexpr std::string_view name = "tavri_lmap_report";
    static TavriLmapReportEntity map(const sql::Row& row, std::string_view prefix = {});
    static void validateIntegrity(const TavriLmapReportCompanion& values, bool inserting);
};

class TavriMeasurementGroupLabelTable {
  public:
    static const TableDescription& description();
    static constexpr std::string_view name = "tavri_measurement_group_label";
    static TavriMeasurementGroupLabelData map(const sql::Row& row, std::string_view prefix = {});
    static void validateIntegrity(const TavriMeasurementGroupLabelCompanion& values,
                                  bool inserting);
};

inline constexpr std::string_view kGeohashIndexSql =
    "CREATE INDEX geohash_idx ON tavri_measurement (geohash)";

// The schema in creation order: the three tables, then the index.
std::vector<std::string> schemaStatements();

// Creates the tables, the index and user version 19 in one transaction, so that a crash
// leaves either nothing or a complete file. `afterStatement` (tests) runs after each one.
void createSchema(sql::Connection& db,
                  const std::function<void(size_t statement)>& afterStatement = {});

}  // namespace tavri

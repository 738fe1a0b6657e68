// tavri_database/schema: table descriptions, the statements made from them, and the checks
// an insert or a replace passes before anything is sent to SQLite.
#pragma once

#include "tavri_database/sql.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavri {

// The current schema version of the store file.
inline constexpr int kSchemaVersion = 19;

struct ColumnSpec {
    std::string_view name;     // snake_case column name
    std::string_view field;    // the record field it holds (named in check failures)
    std::string_view sqlType;  // INTEGER, REAL or TEXT
    bool nullable = true;
    std::string_view constraint;  // SQL text after NULL / NOT NULL, may be empty
    bool required = false;        // an insert must carry a value
    bool lengthChecked = false;   // 1 to 12 characters, checked before a statement
};

struct TableDescription {
    std::string_view name;
    std::vector<ColumnSpec> columns;
    std::vector<std::string_view> primaryKey;
    // A table clause for the key is written unless a column carries it (auto-increment).
    bool keyOnColumn = false;

    const ColumnSpec* column(std::string_view name) const;
};

// Present entries of a value set: column name and the value to bind, in column order.
using ColumnMap = std::vector<std::pair<std::string_view, sql::Value>>;

// A value set that failed the checks; nothing was sent.
class InvalidDataException : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// "CREATE TABLE IF NOT EXISTS ..." with every identifier quoted.
std::string createTableSql(const TableDescription& table);

// Runs the pre-statement checks and throws InvalidDataException naming `valueSetText` with
// one line per failure ("groupGeohash: Must at most be 12 characters long.").
// The text is made only when a check fails.
void validateIntegrity(const TableDescription& table, const ColumnMap& values, bool inserting,
                       const std::function<std::string()>& valueSetText);

// INSERT of the present entries; `conflictClause` is a constant of the caller (or empty).
// Returns the new row id, or 0 when the conflict clause left the table unchanged.
int64_t insertRow(sql::Connection& db, const TableDescription& table, const ColumnMap& values,
                  std::string_view conflictClause = {});

// The text form of one value-set entry: "Value(x)" or "Value.absent()".
std::string entryText(const std::optional<std::string>& presentText);

// Present or absent, and a present value may itself be null (T = std::optional<...>).
template <typename T>
class Entry {
  public:
    Entry() = default;                            // absent
    Entry(T value) : value_(std::move(value)) {}  // NOLINT: implicit like a plain value
    static Entry absent() { return {}; }

    bool present() const { return value_.has_value(); }
    const T& value() const { return *value_; }

  private:
    std::optional<T> value_;
};

}  // namespace tavri

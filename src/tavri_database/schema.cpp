/*
 * Turns table descriptions and value sets into SQL, and checks value sets against the column
 * rules. Names are quoted as identifiers and values travel as bound parameters, while column
 * types, constraints and the conflict clause are pasted in as SQL text. A column missing from a
 * ColumnMap differs from one holding null: the first is left out of the statement, the second is
 * written as NULL. insertRow does not check anything itself, so validateIntegrity has to be called
 * before it.
 */
#include "tavri_database/schema.h"

namespace tavri {

// The result points into `columns`, so it is valid only while that vector is unchanged; null means
// no such column.
const ColumnSpec* TableDescription::column(std::string_view wanted) const {
    for (const auto& c : columns) {
        if (c.name == wanted)
            return &c;
    }
    return nullptr;
}

// An existing table of that name is left as it is, even if its columns differ from the
// description.
std::string createTableSql(const TableDescription& table) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + sql::quoteIdentifier(table.name) + " (";
    bool first = true;
    for (const auto& c : table.columns) {
        if (!first)
            sql += ", ";
        first = false;
        sql += sql::quoteIdentifier(c.name);
        sql += ' ';
        sql += c.sqlType;
        sql += c.nullable ? " NULL" : " NOT NULL";
        if (!c.constraint.empty()) {
            sql += ' ';
            sql += c.constraint;
        }
    }
    // SQLite allows one primary key per table and accepts AUTOINCREMENT only on the column itself,
    // so the clause is left out when a column's constraint already declares the key.
    if (!table.keyOnColumn && !table.primaryKey.empty()) {
        sql += ", PRIMARY KEY (";
        for (size_t i = 0; i < table.primaryKey.size(); ++i) {
            if (i)
                sql += ", ";
            sql += sql::quoteIdentifier(table.primaryKey[i]);
        }
        sql += ')';
    }
    sql += ");";
    return sql;
}

// Collects every failure before throwing, so one exception reports them all.
void validateIntegrity(const TableDescription& table, const ColumnMap& values, bool inserting,
                       const std::function<std::string()>& valueSetText) {
    std::vector<std::pair<std::string_view, std::string>> failures;
    // A null pointer means the column is absent; a pointer to a null value means it was given as
    // null.
    auto present = [&](std::string_view name) -> const sql::Value* {
        for (const auto& [column, value] : values) {
            if (column == name)
                return &value;
        }
        return nullptr;
    };
    for (const auto& c : table.columns) {
        const sql::Value* value = present(c.name);
        if (!value)
            continue;
        if (sql::isNull(*value)) {
            if (!c.nullable)
                failures.emplace_back(c.field,
                                      "This column is not nullable, but a null value was given.");
            continue;
        }
        if (c.lengthChecked) {
            if (const auto* text = std::get_if<std::string>(value)) {
                // Characters, not bytes: count UTF-8 code points.
                size_t length = 0;
                // UTF-8 continuation bytes have the form 10xxxxxx and are not counted: "é" is 0xC3
                // 0xA9, where only 0xC3 adds one.
                for (unsigned char ch : *text)
                    length += (ch & 0xC0) != 0x80;
                if (length < 1)
                    failures.emplace_back(c.field, "Must at least be 1 characters long.");
                if (length > 12)
                    failures.emplace_back(c.field, "Must at most be 12 characters long.");
            }
        }
    }
    // Absence matters only for an insert. A null counts as present here, having been judged by the
    // nullable rule above.
    if (inserting) {
        for (const auto& c : table.columns) {
            if (c.required && !present(c.name))
                failures.emplace_back(c.field, "This value was required, but isn't present.");
        }
    }
    if (failures.empty())
        return;
    std::string message = "Invalid data: " + valueSetText() + " cannot be written because:";
    for (const auto& [field, failure] : failures) {
        message += "\n";
        message += field;
        message += ": ";
        message += failure;
    }
    throw InvalidDataException(message);
}

int64_t insertRow(sql::Connection& db, const TableDescription& table, const ColumnMap& values,
                  std::string_view conflictClause) {
    std::string sql = "INSERT INTO " + sql::quoteIdentifier(table.name);
    std::vector<sql::Value> params;
    params.reserve(values.size());
    // SQLite has no form with empty column and value lists, so a row made only of defaults needs
    // this wording.
    if (values.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        std::string placeholders;
        sql += " (";
        // Names, placeholders and parameters grow in step, which ties the n-th mark to the n-th
        // column: two entries give ("a", "b") VALUES (?, ?).
        for (size_t i = 0; i < values.size(); ++i) {
            if (i) {
                sql += ", ";
                placeholders += ", ";
            }
            sql += sql::quoteIdentifier(values[i].first);
            placeholders += '?';
            params.push_back(values[i].second);
        }
        sql += ") VALUES (" + placeholders + ")";
    }
    if (!conflictClause.empty()) {
        sql += ' ';
        sql += conflictClause;
    }
    db.execute(sql, params);
    // An insert the conflict clause turned into nothing made no row: the last insert id
    // would still name an earlier one.
    return db.changes() > 0 ? db.lastInsertRowId() : 0;
}

// No value gives "Value.absent()"; a present text x gives "Value(x)".
std::string entryText(const std::optional<std::string>& presentText) {
    return presentText ? "Value(" + *presentText + ")" : "Value.absent()";
}

}  // namespace tavri

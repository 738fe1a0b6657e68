/*
 * Reads, changes and adds the labels of measuring places, one row to a geohash key. The static
 * functions build and run the SQL on a given connection; the asynchronous forms wrap them in a
 * job, or in a watched query for the full list. Updating never creates a row, and saving never
 * alters an existing one, so the two are not interchangeable.
 */
#include "tavri_database/tavri_measurement_group_label_dao.h"

namespace tavri {

std::vector<TavriMeasurementGroupLabelData>
TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel(sql::Connection& db) {
    std::vector<TavriMeasurementGroupLabelData> labels;
    for (const auto& row : db.query("SELECT * FROM \"tavri_measurement_group_label\"")) {
        labels.push_back(TavriMeasurementGroupLabelTable::map(row));
    }
    return labels;
}

store::QueryStream<std::vector<TavriMeasurementGroupLabelData>>
TavriMeasurementGroupLabelDao::getAllMeasurementGroupLabel() {
    // The table named here is what triggers a re-run, so it has to match the table the query
    // reads.
    return watch<std::vector<TavriMeasurementGroupLabelData>>(
        {std::string(TavriMeasurementGroupLabelTable::name)},
        [](sql::Connection& db) { return getAllMeasurementGroupLabel(db); });
}

bool TavriMeasurementGroupLabelDao::updateMeasurementGroupLabel(
    sql::Connection& db, const TavriMeasurementGroupLabelCompanion& values) {
    TavriMeasurementGroupLabelTable::validateIntegrity(values, true);
    const TableDescription& table = TavriMeasurementGroupLabelTable::description();
    // With columns a and b present, the text becomes SET "a" = ?, "b" = ? WHERE "group_geohash" =
    // ?, with the values bound in that same order.
    std::string sql = "UPDATE \"tavri_measurement_group_label\" SET ";
    std::vector<sql::Value> params;
    for (const auto& [column, value] : values.columnMap()) {
        // The key selects the row; only the table's own columns are written.
        if (column == "group_geohash" || !table.column(column))
            continue;
        if (!params.empty())
            sql += ", ";
        sql += sql::quoteIdentifier(column);
        sql += " = ?";
        params.push_back(value);
    }
    sql += " WHERE \"group_geohash\" = ?";
    // The key's placeholder comes last in the text, so its value has to be added after the loop.
    params.emplace_back(values.groupGeohash.value());
    db.execute(sql, params);
    return db.changes() > 0;
}

QCoro::Task<bool> TavriMeasurementGroupLabelDao::updateMeasurementGroupLabel(
    TavriMeasurementGroupLabelCompanion values) {
    return run([values = std::move(values)](sql::Connection& db) {
        return updateMeasurementGroupLabel(db, values);
    });
}

int64_t TavriMeasurementGroupLabelDao::saveMeasurementGroupLabelToDatabase(
    sql::Connection& db, const TavriMeasurementGroupLabelCompanion& values) {
    TavriMeasurementGroupLabelTable::validateIntegrity(values, true);
    // The clause covers a clash on the key alone; a row that breaks another constraint still
    // fails.
    return insertRow(db, TavriMeasurementGroupLabelTable::description(), values.columnMap(),
                     "ON CONFLICT (\"group_geohash\") DO NOTHING");
}

QCoro::Task<int64_t> TavriMeasurementGroupLabelDao::saveMeasurementGroupLabelToDatabase(
    TavriMeasurementGroupLabelCompanion values) {
    return run([values = std::move(values)](sql::Connection& db) {
        return saveMeasurementGroupLabelToDatabase(db, values);
    });
}

}  // namespace tavri

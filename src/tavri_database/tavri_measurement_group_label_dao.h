// tavri_database/tavri_measurement_group_label_dao: the labels of measuring places.
#pragma once

#include "tavri_database/database_accessor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavri {

// Each operation has an asynchronous form and a form that runs on the worker's connection.
class TavriMeasurementGroupLabelDao : public DatabaseAccessor {
  public:
    using DatabaseAccessor::DatabaseAccessor;

    // Every label row, delivered when listened to and after every committed change.
    store::QueryStream<std::vector<TavriMeasurementGroupLabelData>> getAllMeasurementGroupLabel();
    static std::vector<TavriMeasurementGroupLabelData> getAllMeasurementGroupLabel(
        sql::Connection& db);

    // Writes the present entries other than the key into the row of the value set's key
    // (checked as for an insert first). True when a row was changed; nothing is inserted.
    QCoro::Task<bool> updateMeasurementGroupLabel(TavriMeasurementGroupLabelCompanion values);
    static bool updateMeasurementGroupLabel(sql::Connection& db,
                                            const TavriMeasurementGroupLabelCompanion& values);

    // Inserts the label unless its key already has one (that row stays as it is). Gives the
    // new row's id, or 0 when the key already had a row and nothing was inserted.
    QCoro::Task<int64_t> saveMeasurementGroupLabelToDatabase(
        TavriMeasurementGroupLabelCompanion values);
    static int64_t saveMeasurementGroupLabelToDatabase(
        sql::Connection& db, const TavriMeasurementGroupLabelCompanion& values);

    // Used by the measurement save path (defined with it, in measurement_queries.cpp).
    // The label of a new place: the Wi-Fi name (double quotes removed, numbered when labels
    // begin with it) or "Lugar <n>".
    static std::string determineLabelBySsid(sql::Connection& db,
                                            const std::optional<std::string>& ssid);
    // Labels that begin with `text` (LIKE comparison, every character standing for itself).
    static int64_t countLabels(sql::Connection& db, const std::string& text);
    // Moves the mid point of the label of `groupGeohash`; rows changed.
    static int64_t updateMidPoint(sql::Connection& db, const std::string& groupGeohash,
                                  const LatLng& point);
};

}  // namespace tavri

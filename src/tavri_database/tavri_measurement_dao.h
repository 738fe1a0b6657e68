// tavri_database/tavri_measurement_dao: the stored measurements: history queries and saving.
#pragma once

#include "tavri_database/database_accessor.h"
#include "tavri_database/tavri_measurement_group_label_dao.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavri {

// The primitives (run, transaction, watch) come from DatabaseAccessor; the queries and the
// save path are defined in measurement_queries.cpp.
class TavriMeasurementDao : public DatabaseAccessor {
  public:
    explicit TavriMeasurementDao(TavriDatabase& database);

    using DatabaseAccessor::run;
    using DatabaseAccessor::transaction;
    using DatabaseAccessor::watch;

    // The label access object of the save path (not the database's shared one).
    TavriMeasurementGroupLabelDao& groupLabelDao() { return groupLabelDao_; }

    // History queries: they re-run after every committed change to tavri_measurement.
    store::QueryStream<std::vector<TavriMeasurementEntity>> getMeasurementByDate(DateTime from,
                                                                                 DateTime to);
    store::QueryStream<std::vector<TavriMeasurementEntity>> getNearbyMeasurementsByDate(
        std::string groupGeohash, DateTime from, DateTime to);
    store::QueryStream<std::vector<TavriMeasurementEntity>> getLastMeasurement();
    store::QueryStream<std::optional<TavriMeasurementStats>> getTavriMeasurementStatsByDate(
        DateTime from, DateTime to);

    // Saves a measurement with its geohash, place label and mid point; gives the new id.
    QCoro::Task<int64_t> saveMeasurementToDatabase(TavriMeasurementEntity measurement);
    // The same inside the caller's job or transaction.
    static int64_t saveMeasurementToDatabase(sql::Connection& db,
                                             const TavriMeasurementEntity& measurement);
    static void saveGroupLabel(sql::Connection& db, const TavriMeasurementEntity& measurement,
                               const std::string& geohash);

  private:
    TavriMeasurementGroupLabelDao groupLabelDao_;
};

}  // namespace tavri

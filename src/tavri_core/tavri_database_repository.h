// tavri_core/tavri_database_repository: the one entry of the run and the screens into the
// measurement store. Each call forwards to one operation of the store and hands back its
// result unchanged; watches re-emit whenever a table they read changes.
#pragma once

#include "tavri_database/date_time.h"
#include "tavri_database/store_connection.h"
#include "tavri_database/stored_records.h"
#include "tavri_database/tables.h"
#include "tavri_database/tavri_database.h"
#include "tavri_database/tavri_lmap_report_dao.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavri {

class TavriDatabaseRepository {
  public:
    // Builds the report row of a measurement from its new id. It runs on the store's worker,
    // inside the saving transaction, so it may only combine the id with data made beforehand.
    using ReportBuilder = std::function<TavriLmapReportEntity(int64_t measurementId)>;

    // `database` outlives the repository and every task and stream it hands out.
    explicit TavriDatabaseRepository(TavriDatabase& database) : database_(&database) {}

    // The upload marks reports as sent on it (TavriLmapReportDao::markReportAsSent).
    TavriDatabase& database() const { return *database_; }

    store::QueryStream<std::vector<TavriMeasurementEntity>> getMeasurementsFromDatabaseByDate(
        DateTime from, DateTime to) const;
    // The measurements of one place, named by its 6-character geohash prefix.
    store::QueryStream<std::vector<TavriMeasurementEntity>> getNearbyMeasurementsByDate(
        DateTime from, DateTime to, std::string geohashPrefix) const;
    store::QueryStream<std::vector<TavriMeasurementGroupLabelData>> getAllMeasurementGroupLabels()
        const;
    // Whether a label row changed.
    QCoro::Task<bool> updateMeasurementGroupLabels(
        TavriMeasurementGroupLabelCompanion valueSet) const;
    // A list of 0 or 1 measurement.
    store::QueryStream<std::vector<TavriMeasurementEntity>> getLastMeasurement() const;
    store::QueryStream<std::optional<TavriMeasurementStats>> getTavriMeasurementStatsByDate(
        DateTime from, DateTime to) const;
    QCoro::Task<std::vector<TavriLmapReportEntity>> getUnsentReports() const;
    // The new measurement's id.
    QCoro::Task<int64_t> saveMeasurementToDatabase(TavriMeasurementEntity row) const;
    // The inserted row's id.
    QCoro::Task<int64_t> saveLmapReportToDatabase(TavriLmapReportEntity row) const;

    // Stores the measurement and the report that `reportBuilder` makes for its id in one
    // transaction, both or neither, and gives the id. Any failure reaches the caller.
    QCoro::Task<int64_t> saveCompleteMeasurement(TavriMeasurementEntity row,
                                                 ReportBuilder reportBuilder) const;

  private:
    TavriDatabase* database_;
};

}  // namespace tavri

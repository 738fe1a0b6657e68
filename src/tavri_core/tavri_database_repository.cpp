/*
 * Passes each read and write to the data access object of the table concerned, obtained anew from
 * the database on every call. The functions are not coroutines themselves: they return the stream
 * or task they are given, so a failure inside a task shows when the caller awaits it. Only
 * saveCompleteMeasurement combines two writes.
 */
#include "tavri_core/tavri_database_repository.h"

#include "tavri_database/tavri_measurement_dao.h"
#include "tavri_database/tavri_measurement_group_label_dao.h"

#include <utility>

namespace tavri {

store::QueryStream<std::vector<TavriMeasurementEntity>>
TavriDatabaseRepository::getMeasurementsFromDatabaseByDate(DateTime from, DateTime to) const {
    return database_->tavriMeasurementDao().getMeasurementByDate(from, to);
}

store::QueryStream<std::vector<TavriMeasurementEntity>>
TavriDatabaseRepository::getNearbyMeasurementsByDate(DateTime from, DateTime to,
                                                     std::string geohashPrefix) const {
    // The data access object takes the prefix before the two dates, unlike this function.
    return database_->tavriMeasurementDao().getNearbyMeasurementsByDate(std::move(geohashPrefix),
                                                                        from, to);
}

store::QueryStream<std::vector<TavriMeasurementGroupLabelData>>
TavriDatabaseRepository::getAllMeasurementGroupLabels() const {
    return database_->tavriMeasurementGroupLabelDao().getAllMeasurementGroupLabel();
}

QCoro::Task<bool> TavriDatabaseRepository::updateMeasurementGroupLabels(
    TavriMeasurementGroupLabelCompanion valueSet) const {
    return database_->tavriMeasurementGroupLabelDao().updateMeasurementGroupLabel(
        std::move(valueSet));
}

store::QueryStream<std::vector<TavriMeasurementEntity>>
TavriDatabaseRepository::getLastMeasurement() const {
    return database_->tavriMeasurementDao().getLastMeasurement();
}

store::QueryStream<std::optional<TavriMeasurementStats>>
TavriDatabaseRepository::getTavriMeasurementStatsByDate(DateTime from, DateTime to) const {
    return database_->tavriMeasurementDao().getTavriMeasurementStatsByDate(from, to);
}

QCoro::Task<std::vector<TavriLmapReportEntity>> TavriDatabaseRepository::getUnsentReports() const {
    return database_->tavriLmapReportDao().getUnsentReports();
}

QCoro::Task<int64_t> TavriDatabaseRepository::saveMeasurementToDatabase(
    TavriMeasurementEntity row) const {
    return database_->tavriMeasurementDao().saveMeasurementToDatabase(std::move(row));
}

QCoro::Task<int64_t> TavriDatabaseRepository::saveLmapReportToDatabase(
    TavriLmapReportEntity row) const {
    return database_->tavriLmapReportDao().saveLmapReport(std::move(row));
}

QCoro::Task<int64_t> TavriDatabaseRepository::saveCompleteMeasurement(
    TavriMeasurementEntity row, ReportBuilder reportBuilder) const {
    // The lambda owns the row and the builder, because it may run after this function has
    // returned. It writes through the connection it is given, which makes both inserts part of the
    // open transaction.
    return database_->transaction(
        [row = std::move(row), reportBuilder = std::move(reportBuilder)](sql::Connection& db) {
            // The measurement goes first, since its id exists only after the insert: if that
            // yields 7, the builder is called with 7 and the report is stored for measurement 7.
            // An exception from the builder or from either insert leaves the lambda before the id
            // is returned.
            const int64_t id = TavriMeasurementDao::saveMeasurementToDatabase(db, row);
            TavriLmapReportDao::saveLmapReport(db, reportBuilder(id));
            return id;
        });
}

}  // namespace tavri

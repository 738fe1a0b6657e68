/*
 * Stores reports, finds the ones still to be sent and flags the ones that were. The static
 * functions do the SQL on the connection they are given; the coroutines pass those same functions
 * to `run` as one job. A saved report turns up in the unsent query while its "sended" is 0, and
 * marking it takes it out of later reads.
 */
#include "tavri_database/tavri_lmap_report_dao.h"

namespace tavri {

int64_t TavriLmapReportDao::saveLmapReport(sql::Connection& db,
                                           const TavriLmapReportEntity& report) {
    const TavriLmapReportCompanion values = toCompanion(report);
    TavriLmapReportTable::validateIntegrity(values, true);
    return insertRow(db, TavriLmapReportTable::description(), values.columnMap());
}

QCoro::Task<int64_t> TavriLmapReportDao::saveLmapReport(TavriLmapReportEntity report) {
    return run(
        [report = std::move(report)](sql::Connection& db) { return saveLmapReport(db, report); });
}

std::vector<TavriLmapReportEntity> TavriLmapReportDao::getUnsentReports(sql::Connection& db) {
    std::vector<TavriLmapReportEntity> reports;
    for (const auto& row :
         db.query("SELECT * FROM \"tavri_lmap_report\" WHERE \"sended\" = ?", {int64_t{0}})) {
        reports.push_back(TavriLmapReportTable::map(row));
    }
    return reports;
}

QCoro::Task<std::vector<TavriLmapReportEntity>> TavriLmapReportDao::getUnsentReports() {
    return run([](sql::Connection& db) { return getUnsentReports(db); });
}

int64_t TavriLmapReportDao::markReportAsSent(sql::Connection& db, int64_t tavriId) {
    db.execute("UPDATE \"tavri_lmap_report\" SET \"sended\" = ? WHERE \"tavri_id\" = ?",
               {int64_t{1}, tavriId});
    // Counts the rows the WHERE clause matched, so marking a report already sent still gives 1. It
    // must be read before another statement changes rows on this connection.
    return db.changes();
}

QCoro::Task<int64_t> TavriLmapReportDao::markReportAsSent(int64_t tavriId) {
    return run([tavriId](sql::Connection& db) { return markReportAsSent(db, tavriId); });
}

}  // namespace tavri

// tavri_database/tavri_lmap_report_dao: the LMAP reports kept until the collector accepts them.
#pragma once

#include "tavri_database/database_accessor.h"

#include <cstdint>
#include <vector>

namespace tavri {

// Each operation has an asynchronous form and a form that runs on the worker's connection
// (for use inside a job or a transaction of the caller).
class TavriLmapReportDao : public DatabaseAccessor {
  public:
    using DatabaseAccessor::DatabaseAccessor;

    // Inserts the report row (no conflict clause: a second report of one measurement and a
    // report of a missing measurement both fail). Gives the new row id.
    QCoro::Task<int64_t> saveLmapReport(TavriLmapReportEntity report);
    static int64_t saveLmapReport(sql::Connection& db, const TavriLmapReportEntity& report);

    // Every report not yet sent, read once, in no particular order.
    QCoro::Task<std::vector<TavriLmapReportEntity>> getUnsentReports();
    static std::vector<TavriLmapReportEntity> getUnsentReports(sql::Connection& db);

    // Marks the report of measurement `tavriId` as sent; 1, or 0 when there is none.
    QCoro::Task<int64_t> markReportAsSent(int64_t tavriId);
    static int64_t markReportAsSent(sql::Connection& db, int64_t tavriId);
};

}  // namespace tavri

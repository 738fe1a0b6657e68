// tavri_core/result_processor_service: what happens to a run's results once it ended: they are
// put on one time base, turned into the run's LMAP report and its measurement row, stored
// together, and every report the collector has not accepted yet is uploaded.
#pragma once

#include "tavri_core/measurement_context.h"

#include <QCoroTask>

namespace tavri {

// The controller calls the three operations in this order after the context metrics were
// appended. The context must outlive each call and each task.
class InterfaceResultProcessorService {
  public:
    virtual ~InterfaceResultProcessorService() = default;

    // Changes the context's results in place; never fails.
    virtual void standardizeResults(MeasurementContextPtr context) = 0;
    // Builds the row (set as the context's stored row) and the report, and stores both in one
    // transaction; every failure of building or storing reaches the caller, and then nothing
    // is stored.
    virtual QCoro::Task<void> saveMeasurementAndReport(MeasurementContextPtr context) = 0;
    // Offers every pending report to the collector; a failure of one report only keeps it
    // pending. A failure to list the pending reports reaches the caller.
    virtual QCoro::Task<void> sendPendingReports(MeasurementContextPtr context) = 0;
};

}  // namespace tavri

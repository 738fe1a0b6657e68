// tavri_core/result_processor_service: what happens to a run's results once it ended: they are
// put on one time base, turned into the run's LMAP report and its measurement row, stored
// together, and every report the collector has not accepted yet is uploaded.
#pragma once

#include "tavri_common/clock.h"
#include "tavri_core/agent_registry_service.h"
#include "tavri_core/collector_service.h"
#include "tavri_core/measurement_context.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_database/stored_records.h"
#include "tavri_lmap_report/lmap_report.h"

#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tavri {

// The controller calls the three operations in this order after the context metrics were
// appended. The context must outlive each call and each task.
class InterfaceResultProcessorService {
  public:
    virtual ~InterfaceResultProcessorService() = default;

    // Changes the context's results in place; never fails.
    virtual void standardizeResults(MeasurementContextPtr context) = 0;
    // Builds the row (set as the context's row) and the report, and stores both in one
    // transaction, giving the context the stored row's id; every failure of building or
    // storing reaches the caller, and then nothing is stored.
    virtual QCoro::Task<void> saveMeasurementAndReport(MeasurementContextPtr context) = 0;
    // Offers every pending report to the collector, noting in the context whether the run's
    // own one was accepted; a failure of one report only keeps it pending. A failure to list
    // the pending reports reaches the caller.
    virtual QCoro::Task<void> sendPendingReports(MeasurementContextPtr context) = 0;
};

// Keeps no state between runs; the composition root makes one per controller. The database,
// the preference store and the clock outlive the service and its tasks.
class ResultProcessorService final : public InterfaceResultProcessorService {
  public:
    // Names the file every stored report is also written to; empty: none.
    static constexpr std::string_view dumpReportSetting = "TAVRI_DUMP_REPORT";

    ResultProcessorService(TavriDatabaseRepository repository,
                           AgentRegistryService agentRegistryService,
                           CollectorService collectorService, const Clock& clock = Clock::system());

    // Every event time becomes the run's start; each TCP bandwidth result gets the weighted
    // medians of its download and of its upload samples (none for a direction without any).
    void standardizeResults(MeasurementContextPtr context) override;
    // The report's text is written once and is the very text stored, dumped and later
    // uploaded. The dump follows a stored transaction only, on the process's disk worker: the
    // task does not wait for it, its failure warns, and the context's report file tells
    // whoever waits for it how it went.
    QCoro::Task<void> saveMeasurementAndReport(MeasurementContextPtr context) override;
    // Every pending report goes with the ending run's agent token; a run without identity,
    // or without a collector among its global services, sends nothing.
    QCoro::Task<void> sendPendingReports(MeasurementContextPtr context) override;

    // The row (also set as the context's stored row, without id or geohash) and the report,
    // which holds the context's own result list. The identity is the run's, else the stored
    // one; without either it fails with IdentityException.
    QCoro::Task<std::pair<TavriMeasurementEntity, LmapReport>> generateMeasurementAndReport(
        MeasurementContextPtr context);

    // Writes the text as the file's whole content, making missing folders: a reader finds the
    // old report or the new one, never part of one. The file is readable by its owner only,
    // whatever was there before, since it holds the position and the Wi-Fi names. Throws
    // std::filesystem::filesystem_error when it cannot.
    static void writeReportFile(const std::filesystem::path& file, std::string_view text);

  private:
    static std::optional<MeasurementContext::ReportFile> dumpReport(
        std::shared_ptr<const std::string> text);

    TavriDatabaseRepository repository_;
    AgentRegistryService agentRegistryService_;
    CollectorService collectorService_;
    const Clock* clock_;
};

}  // namespace tavri

#include "tavri_core/result_processor_service.h"

#include "tavri_common/async/deadline.h"
#include "tavri_common/disk_worker.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/file_writer.h"
#include "tavri_common/json.h"
#include "tavri_common/logging.h"
#include "tavri_common/settings.h"
#include "tavri_core/bandwidth_median.h"
#include "tavri_core/measurement_row_builder.h"
#include "tavri_lmap_report/lmap_results.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavri {
namespace {

namespace fs = std::filesystem;

Logger& logger() {
    return Logger::get("ResultProcessorService");
}

std::optional<std::string> displayNameOf(const std::optional<MeasurementPeerPair>& pair) {
    if (!pair || !pair->measurementPeer)
        return std::nullopt;
    return pair->measurementPeer->displayName();
}

std::vector<std::optional<DesktopTcpBandwidthMeasure>> samplesOf(
    const DesktopTcpBandwidthMeasureResult& result, Direction direction) {
    std::vector<std::optional<DesktopTcpBandwidthMeasure>> samples;
    for (const auto& sample : result.values) {
        if (sample && sample->direction == direction)
            samples.push_back(sample);
    }
    return samples;
}

// A whole run's report is a few hundred kilobytes of JSON, tens of milliseconds to write: on a
// thread of its own it costs the window no frame (not on the disk worker, which a slow disk
// holds up). The thread reads its own copy of the list, so that nothing appended to the run's
// list meanwhile can race it. It is joined like every thread of ours, which also orders the
// hand-over for the thread checker (Qt's pool hands its jobs over behind locks it cannot see).
QCoro::Task<std::shared_ptr<const std::string>> writtenOffTheLoop(const LmapReport& report) {
    auto copy = std::make_shared<const LmapReport>(report.date, report.agentId,
                                                   LmapResultList(*report.result));
    const Deadline<std::shared_ptr<const std::string>> written;
    // Once it settled, only its return is left, so the join below costs nothing; a frame
    // destroyed mid-wait (the program ending) waits the encoding out in the thread's destructor.
    std::jthread writer([copy = std::move(copy), written]() mutable {
        try {
            auto text = std::make_shared<const std::string>(writeJson(copy->toJson()));
            copy.reset();  // freed here, not in the join
            written.settle(std::move(text));
        } catch (...) {
            written.fail(std::current_exception());
        }
    });
    std::shared_ptr<const std::string> text = *co_await written.wait();
    writer.join();
    co_return text;
}

}  // namespace

ResultProcessorService::ResultProcessorService(TavriDatabaseRepository repository,
                                               AgentRegistryService agentRegistryService,
                                               CollectorService collectorService,
                                               const Clock& clock)
    : repository_(repository),
      agentRegistryService_(std::move(agentRegistryService)),
      collectorService_(collectorService),
      clock_(&clock) {}

void ResultProcessorService::standardizeResults(MeasurementContextPtr context) {
    const int64_t runStart = context->startTime.epochMillis();
    for (const auto& result : *context->results) {
        result->eventMs = runStart;
        auto* bandwidth = dynamic_cast<DesktopTcpBandwidthMeasureResult*>(result.get());
        // The samples of a test that ended in error are what the path let through before it
        // failed (zero-byte seconds of a stalled stream among them): no rate to report.
        if (bandwidth && bandwidth->status == Status::error) {
            bandwidth->downloadWeightedMedianBps.reset();
            bandwidth->uploadWeightedMedianBps.reset();
        } else if (bandwidth) {
            bandwidth->downloadWeightedMedianBps = DesktopTcpProcessor::computeWeightedMedianValues(
                samplesOf(*bandwidth, Direction::download));
            bandwidth->uploadWeightedMedianBps = DesktopTcpProcessor::computeWeightedMedianValues(
                samplesOf(*bandwidth, Direction::upload));
        }
    }
}

QCoro::Task<std::pair<TavriMeasurementEntity, LmapReport>>
ResultProcessorService::generateMeasurementAndReport(MeasurementContextPtr context) {
    try {
        std::optional<Identity> identity = context->identity;
        if (!identity)
            identity = (co_await agentRegistryService_.getIdentityFromStorage()).second;
        if (!identity) {
            throw IdentityException(
                "MeasurementContext exception is null, and couldn't fetch an identity from the "
                "storage. Likely error scenario in first measurement.",
                "Não foi possível obter uma identidade para o agente de medição. Tente novamente.",
                StackTrace::current());
        }

        LmapReport report(DateTime::utc(clock_->epochMicros()).toIsoString(), identity->agentId,
                          context->results);
        TavriMeasurementEntity row = lmapReportToTavriMeasurementCompanion(
            report, displayNameOf(context->ipv4Peer), displayNameOf(context->ipv6Peer),
            context->ipFamily, context->connectionTypes.values(), context->autonomousSystemV4,
            context->autonomousSystemV6);
        context->measurementEntity = row;
        co_return std::pair<TavriMeasurementEntity, LmapReport>(std::move(row), std::move(report));
    } catch (const std::invalid_argument& error) {
        logger().severe("Error generating measurement and report", error);
        throw;
    } catch (const std::logic_error&) {
        // A fault of the program itself, not of the run's data.
        throw;
    } catch (const std::exception& error) {
        logger().severe("Error generating measurement and report", error);
        throw;
    } catch (...) {
        logger().severe("Error generating measurement and report", std::current_exception());
        throw;
    }
}

QCoro::Task<void> ResultProcessorService::saveMeasurementAndReport(MeasurementContextPtr context) {
    auto [row, report] = co_await generateMeasurementAndReport(context);
    // Written before the store's job: the builder below runs on the store's worker, inside the
    // transaction, where it must not read the run's results.
    std::shared_ptr<const std::string> text = co_await writtenOffTheLoop(report);
    // Named, not made inside the awaited call: GCC 12 destroys a lambda or braced temporary of
    // a co_await's full-expression twice.
    TavriDatabaseRepository::ReportBuilder builder = [text](int64_t measurementId) {
        return TavriLmapReportEntity{measurementId, *text, false};
    };
    context->storedMeasurementId =
        co_await repository_.saveCompleteMeasurement(std::move(row), std::move(builder));
    context->reportFile = dumpReport(std::move(text));
}

std::optional<MeasurementContext::ReportFile> ResultProcessorService::dumpReport(
    std::shared_ptr<const std::string> text) {
    std::string path;
    try {
        path = setting(dumpReportSetting);
    } catch (const std::exception& error) {
        logger().warning("Error while dumping LMAP report to file", error);
        return std::nullopt;
    }
    if (path.empty())
        return std::nullopt;
    MeasurementContext::ReportFile file{path, Deadline<>()};
    DiskWorker::process().post(
        [path = std::move(path), text = std::move(text), written = file.written] {
            try {
                writeReportFile(path, *text);
                written.settle();
            } catch (const std::exception& error) {
                logger().warning("Error while dumping LMAP report to file", error);
                written.fail(std::current_exception());
            }
        });
    return file;
}

void ResultProcessorService::writeReportFile(const fs::path& file, std::string_view text) {
    if (file.has_parent_path())
        fs::create_directories(file.parent_path());
    writeFileAtomically(file, text, fs::perms::owner_read | fs::perms::owner_write);
}

QCoro::Task<void> ResultProcessorService::sendPendingReports(MeasurementContextPtr context) {
    const PeerService* found = nullptr;
    if (context->peerSelectionResult && context->peerSelectionResult->globalServices)
        found = context->peerSelectionResult->globalServices->find(ServicesEnum::collector);
    if (!found) {
        logger().warning(
            "Error sendPendingReportsToCollector: Serviço do Collector não disponível na lista de "
            "Serviços Globais");
        co_return;
    }
    const PeerService collector = *found;

    const std::vector<TavriLmapReportEntity> reports = co_await repository_.getUnsentReports();
    for (const TavriLmapReportEntity& report : reports) {
        try {
            if (!context->identity) {
                throw IdentityException("The run has no agent identity to send reports with.", "",
                                        StackTrace::current());
            }
            co_await collectorService_.sendReport(report.lmapReport, context->identity->agentToken,
                                                  collector, context->networkClient);
            co_await repository_.database().tavriLmapReportDao().markReportAsSent(report.tavriId);
            if (report.tavriId == context->storedMeasurementId)
                context->reportSent = true;
        } catch (const InvalidReportException& error) {
            logger().warning("Invalid report detected", error);
        } catch (const std::exception& error) {
            logger().warning("Failed to send report to collector.", error);
        } catch (...) {
            logger().warning("Failed to send report to collector.", std::current_exception());
        }
    }
}

}  // namespace tavri

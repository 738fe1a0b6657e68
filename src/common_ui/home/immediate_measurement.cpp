/*
 * Turns the states of one measurement run into console lines and an exit code. onState() prints
 * each new phase and remembers errors, cancellation, completion and the latest context;
 * awaitReportFile() then settles whether the report file was written, and finish() prints values
 * and failures and picks the code from all of that. The flags are never reset, so one object
 * serves one run.
 */
#include "common_ui/home/immediate_measurement.h"

#include "common_ui/home/live_display.h"
#include "tavri_common/json.h"
#include "tavri_common/logging.h"
#include "tavri_lmap_report/lmap_report.h"

#include <algorithm>
#include <optional>

namespace tavri {
namespace {

// The tests of a run by what they measure; the context results (device, position, network
// diagnostic, server selection) are no test of the connection.
std::optional<std::string> testName(LmapAction action) {
    // The TCP and UDP bandwidth tests cover both directions and share one name. An action without
    // a name is skipped by failedTests().
    switch (action) {
        case LmapAction::bandwidthTcp:
        case LmapAction::bandwidthUdp:
            return "Download e upload";
        case LmapAction::bandwidthDownloadWeb:
            return "Download";
        case LmapAction::bandwidthUploadWeb:
            return "Upload";
        case LmapAction::packettrainWebsocketWeb:
        case LmapAction::packettrainUdp:
            return "Latência";
        case LmapAction::packettrainBufferbloatWebsocketWeb:
        case LmapAction::packettrainBufferbloatUdp:
            return "Latência sob carga";
        case LmapAction::reportDns:
            return "DNS";
        default:
            return std::nullopt;
    }
}

// False for a result with no fields as well as for one whose fields are all null.
bool hasValues(const LmapResult& result) {
    const Json values = result.valuesToJson();
    return std::any_of(values.begin(), values.end(), [](const Json& v) { return !v.is_null(); });
}

}  // namespace

// Example: a DNS test that failed with "timeout" and an IPv6 latency test without values give "DNS
// (timeout); Latência IPv6 (nenhum valor medido)". Without causes the first is just "DNS", while
// the note on missing values stays.
std::string ImmediateMeasurementConsole::failedTests(const MeasurementContext& context,
                                                     bool causes) {
    std::string named;
    for (const LmapResultPtr& result : *context.results) {
        const std::optional<std::string> name = testName(result->action);
        if (!name)
            continue;
        // A test whose every packet or sample was lost (a path that drops UDP without a word)
        // ends "ok" with nothing measured.
        const bool failed = result->status == Status::error;
        if (!failed && hasValues(*result))
            continue;
        named += named.empty() ? "" : "; ";
        named += *name;
        if (result->ipFamily)
            named += result->ipFamily == IpFamily::ipv6 ? " IPv6" : " IPv4";
        if (!failed)
            named += " (nenhum valor medido)";
        else if (causes && result->error && !result->error->message.empty())
            named += " (" + result->error->message + ")";
    }
    return named;
}

ImmediateMeasurementConsole::ImmediateMeasurementConsole(std::ostream& out, std::ostream& errors)
    : out_(out), errors_(errors) {}

void ImmediateMeasurementConsole::onState(const MeasurementControllerState& state) {
    using K = MeasurementStateKind;
    switch (state.kind()) {
        case K::measurementError:
            sawError_ = true;
            errorMessage_ = state.message;
            break;
        case K::measurementControllerCancelled:
            cancelled_ = true;
            break;
        case K::measurementControllerCompleted:
            completed_ = true;
            break;
        default:
            break;
    }
    // A state without a context must not erase the one kept earlier, which finish() needs.
    if (state.measurementContext)
        context_ = state.measurementContext;
    if (!state.isInProgress() && !state.isCompleted())
        return;
    const QString phase = GaugeText::captionOf(state, 0).trimmed();
    // Only a repeat of the phase printed last is dropped; a phase that returns after another one
    // is printed again.
    if (phase == lastPhase_ || phase == QStringLiteral("Velocímetro"))
        return;
    lastPhase_ = phase;
    // Flushed at once, so a reader of the pipe sees each phase as it begins.
    out_ << phase.toStdString() << std::endl;
}

// Values go to standard output, reasons to standard error. A start that did not run ends here
// before any state is looked at.
int ImmediateMeasurementConsole::finish(ImmediateStart start, const std::string& reason) {
    switch (start) {
        case ImmediateStart::serverListFailed:
        case ImmediateStart::startFailed:
            errors_ << reason << std::endl;
            return kNoMeasurement;
        case ImmediateStart::alreadyRunning:
            errors_ << "Medição em andamento." << std::endl;
            return kNoMeasurement;
        case ImmediateStart::ran:
            break;
    }
    // Cancellation wins even when a completed state was seen too.
    if (cancelled_ || !completed_) {
        errors_ << (cancelled_ ? "A medição foi cancelada." : "A medição não terminou.")
                << std::endl;
        return kNoMeasurement;
    }
    const bool stored = context_ && context_->storedMeasurementId.has_value();
    // A run that failed before it stored anything (no server list, no agent identity) took
    // no measurement, however far its states went; one whose row the store refused did.
    if (context_ && !(sawError_ && !stored))
        printResults(*context_);
    if (sawError_)
        errors_ << errorMessage_ << std::endl;
    // The store's own reason comes first; the general sentence appears only when no error message
    // was printed above.
    if (!stored) {
        if (context_ && context_->saveFailure)
            errors_ << "Não foi possível salvar a medição: " << *context_->saveFailure << std::endl;
        else if (!sawError_)
            errors_ << "Não foi possível salvar a medição." << std::endl;
        return kNoMeasurement;
    }
    // From here the context is certain to exist, because a stored id was found in it.
    const std::string failed = failedTests(*context_);
    if (!failed.empty())
        errors_ << "Testes que terminaram com erro: " << failed << std::endl;
    if (reportFailure_)
        errors_ << *reportFailure_ << std::endl;
    if (!context_->reportSent)
        errors_ << "O relatório ficou pendente e será enviado após a próxima medição." << std::endl;
    // A report still waiting to be sent does not count: with every test measured the code stays 0,
    // while one failed DNS test makes it 2.
    return sawError_ || !failed.empty() || reportFailure_ ? kCompletedWithError : kCompleted;
}

QCoro::Task<void> ImmediateMeasurementConsole::awaitReportFile(std::chrono::milliseconds limit) {
    // Context and file are held in locals across the wait, so a context replaced meanwhile does
    // not change which file is reported.
    const MeasurementContextPtr context = context_;
    if (!context || !context->reportFile)
        co_return;
    const MeasurementContext::ReportFile file = *context->reportFile;
    const std::string failure = "Não foi possível gravar o relatório em " + file.path + ": ";
    try {
        // An empty result means the limit ran out. A failed write arrives as an exception and
        // becomes a message, so the caller can still go on to finish().
        if ((co_await file.written.wait(limit)).has_value())
            reportWritten_ = file.path;
        else
            reportFailure_ = failure + "o disco não respondeu a tempo";
    } catch (...) {
        reportFailure_ = failure + describeException(std::current_exception());
    }
}

// Prints the five values in a fixed order, then the report's path, which is known only if
// awaitReportFile() ran before and succeeded.
void ImmediateMeasurementConsole::printResults(const MeasurementContext& context) {
    // As the result cells show them; a value without a unit leaves no blank at the line's end.
    const auto line = [this](const char* name, const MetricValue& metric) {
        out_ << name << ": "
             << QString::fromStdString(metric.displayValue()).trimmed().toStdString() << '\n';
    };
    line("Download", context.downloadMetric());
    line("Upload", context.uploadMetric());
    line("Latência", context.latencyMetric());
    line("Jitter", context.jitterMetric());
    line("Perda", context.packetLossMetric());
    if (reportWritten_)
        out_ << "Relatório: " << *reportWritten_ << '\n';
    out_ << std::flush;
}

}  // namespace tavri

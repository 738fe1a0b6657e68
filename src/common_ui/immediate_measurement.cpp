/*
 * Runs the console side of a measurement: it prints each phase as the states arrive, then the
 * results, and picks the exit code. onState() gathers what happened into flags, the last error
 * message and the last context. finish() must come after the last state, because it judges the run
 * from these alone once the start itself succeeded.
 */
#include "common_ui/immediate_measurement.h"

#include "common_ui/live_display.h"
#include "tavri_common/settings.h"
#include "tavri_core/result_processor_service.h"

namespace tavri {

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
    // A state without a context leaves the earlier one in place, so the results remain available
    // to finish().
    if (state.measurementContext)
        context_ = state.measurementContext;
    // Such states print no phase, but their flags and context have already been recorded above.
    if (!state.isInProgress() && !state.isCompleted())
        return;
    const QString phase = GaugeText::captionOf(state, 0).trimmed();
    // Prints a phase once however many states it spans. The "Velocímetro" caption is skipped
    // without being remembered, so Download, Velocímetro, Download gives a single line.
    if (phase == lastPhase_ || phase == QStringLiteral("Velocímetro"))
        return;
    lastPhase_ = phase;
    out_ << phase.toStdString() << std::endl;
}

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
    // Cancellation outweighs completion: a run that reported both still counts as no measurement.
    if (cancelled_ || !completed_) {
        errors_ << (cancelled_ ? "A medição foi cancelada." : "A medição não terminou.")
                << std::endl;
        return kNoMeasurement;
    }
    // A run that failed before it stored anything (no server list, no agent identity) took
    // no measurement, however far its states went.
    const bool stored = context_ && context_->measurementEntity.has_value();
    if (sawError_ && !stored) {
        errors_ << errorMessage_ << std::endl;
        return kNoMeasurement;
    }
    // Reached with an error only if a measurement was stored, so partial results are printed
    // before the message below.
    if (context_)
        printResults(*context_);
    // A completed run can still carry an error from one of its states; its own exit code tells it
    // apart from a run without one.
    if (sawError_) {
        errors_ << errorMessage_ << std::endl;
        return kCompletedWithError;
    }
    return kCompleted;
}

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
    const std::string report = setting(ResultProcessorService::dumpReportSetting);
    if (!report.empty())
        out_ << "Relatório: " << report << '\n';
    // The lines above end in plain newlines, so one flush here pushes out the whole block before
    // finish() writes to the error stream.
    out_ << std::flush;
}

}  // namespace tavri

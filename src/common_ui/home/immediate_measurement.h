// common_ui/home/immediate_measurement: what a measurement started at opening with the immediate
// flag tells a console, and the exit code it ends the program with. Scripts rely on both: one
// line per phase, then the five values and the path of the report file once it was written on
// standard output; on standard error the reason for a failure, the tests that ended in error,
// a report file that could not be written, and a report left for a later upload.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include <QCoroTask>
#include <QString>

#include "tavri_core/measurement_controller_state.h"

namespace tavri {

// How the start of the immediate run went, before its states are weighed.
enum class ImmediateStart { ran, serverListFailed, alreadyRunning, startFailed };

class ImmediateMeasurementConsole {
  public:
    // Every test of the run measured, and its row was stored (an upload refused only leaves
    // the report pending).
    static constexpr int kCompleted = 0;
    // Nothing stored: no server list, a start that failed, a cancelled run, a run that failed
    // before it had an identity, or a store that did not take the row.
    static constexpr int kNoMeasurement = 1;
    // The row was stored, but the run passed through an error state, a test ended in error or
    // the report file could not be written.
    static constexpr int kCompletedWithError = 2;
    // How long the end of the run waits for the report file: the disk worker writes it after
    // the run, and a disk that hangs must not keep the program from ending.
    static constexpr std::chrono::milliseconds kReportFileLimit{10'000};

    ImmediateMeasurementConsole(std::ostream& out, std::ostream& errors);

    // Prints the phase when it changed; remembers how the run went.
    void onState(const MeasurementControllerState& state);
    // After the run, before `finish`: waits at most `limit` for the run's report file, so that
    // only a file that is there is named.
    QCoro::Task<void> awaitReportFile(std::chrono::milliseconds limit = kReportFileLimit);
    // After the run: the values or the reason, and the exit code. `reason` is the failure's
    // text for the starts that failed.
    int finish(ImmediateStart start, const std::string& reason = {});

    // The tests of the run that ended in error or measured nothing, with their family and
    // cause, "; " between them; empty when every test measured. Without `causes` the engines'
    // own error texts are left out (they are for the log, not for a user).
    static std::string failedTests(const MeasurementContext& context, bool causes = true);

  private:
    void printResults(const MeasurementContext& context);

    std::ostream& out_;
    std::ostream& errors_;
    QString lastPhase_;
    bool sawError_ = false;
    std::string errorMessage_;
    bool cancelled_ = false;
    bool completed_ = false;
    MeasurementContextPtr context_;
    std::optional<std::string> reportWritten_;  // its path
    std::optional<std::string> reportFailure_;  // the line that says why
};

}  // namespace tavri

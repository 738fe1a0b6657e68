// common_ui/immediate_measurement: what a measurement started at opening with the immediate
// flag tells a console, and the exit code it ends the program with. Scripts rely on both: one
// line per phase, then the five values and the report file's path on standard output, the
// reason for a failure on standard error.
#pragma once

#include <ostream>
#include <string>

#include <QString>

#include "tavri_core/measurement_controller_state.h"

namespace tavri {

// How the start of the immediate run went, before its states are weighed.
enum class ImmediateStart { ran, serverListFailed, alreadyRunning, startFailed };

class ImmediateMeasurementConsole {
  public:
    // Completed without an error state.
    static constexpr int kCompleted = 0;
    // Nothing measured: no server list, a start that failed, a cancelled run, or an error
    // state before the run stored its row.
    static constexpr int kNoMeasurement = 1;
    // An error state in a run that still stored (and uploaded) what it gathered.
    static constexpr int kCompletedWithError = 2;

    ImmediateMeasurementConsole(std::ostream& out, std::ostream& errors);

    // Prints the phase when it changed; remembers how the run went.
    void onState(const MeasurementControllerState& state);
    // After the run: the values or the reason, and the exit code. `reason` is the failure's
    // text for the starts that failed.
    int finish(ImmediateStart start, const std::string& reason = {});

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
};

}  // namespace tavri

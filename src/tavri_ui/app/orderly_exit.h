// tavri_ui/app/orderly_exit: the one path every exit of the program takes (requestAppExit, the
// window's close, SIGINT and SIGTERM): a running measurement is asked to stop, the window's
// place stored, the database closed, the root view taken down, telemetry's last batch sent,
// every process-wide service stopped and the log file closed, in that order and within 5 s,
// before the event loop ends with the code.
#pragma once

#include <chrono>
#include <functional>

#include <QCoroTask>

#include "tavri_ui_base/app_exit.h"

namespace tavri {

struct OrderlyExitSteps {
    // Asks a running measurement to stop; not awaited.
    std::function<void()> cancelMeasurement;
    // Stores where the window is, for the next start.
    std::function<QCoro::Task<void>()> rememberWindow;
    // Closes the database when it was opened.
    std::function<QCoro::Task<void>()> closeDatabase;
    // Takes the root view down.
    std::function<void()> disposeRoot;
    // Sends what telemetry still holds, within the limit.
    std::function<QCoro::Task<void>(std::chrono::milliseconds limit)> sendLastTelemetry;
    // The process's shutdown (shutdownProcess by default).
    std::function<bool(std::chrono::milliseconds budget)> shutdown;
    // closeLogFile by default.
    std::function<void()> closeLog;
    // Ends the event loop with the code. By default the loop's executors take no more posts
    // from here on, and QCoreApplication::exit ends it.
    std::function<void(int code)> leaveLoop;
};

class OrderlyExit final : public AppExitState {
  public:
    static constexpr std::chrono::milliseconds windowLimit{250};
    static constexpr std::chrono::milliseconds databaseLimit{1000};
    static constexpr std::chrono::milliseconds telemetryLimit{1000};
    static constexpr std::chrono::milliseconds shutdownBudget{3000};
    // How long the waiters woken by the root's going and by the shutdown may still run.
    static constexpr std::chrono::milliseconds wokenWaitersLimit{200};

    explicit OrderlyExit(OrderlyExitSteps steps);
    OrderlyExit(const OrderlyExit&) = delete;
    OrderlyExit& operator=(const OrderlyExit&) = delete;

    // Starts the exit with `code`; a request while one runs, or after, is ignored. UI thread.
    void request(int code);
    bool exitStarted() const override { return started_; }

    // Makes requestAppExit take this path; the object must outlive the program's loop.
    void install();

  private:
    static QCoro::Task<void> run(OrderlyExitSteps steps, int code);

    OrderlyExitSteps steps_;
    bool started_ = false;
};

// The exit code of an ending signal: 128 + its number (130 for SIGINT, 143 for SIGTERM).
int signalExitCode(int signalNumber);

// Turns SIGINT and SIGTERM into requestAppExit(128 + the signal) on the UI loop. Once, after
// the application object exists; the handlers stay for the process.
void installExitSignalHandlers();

}  // namespace tavri

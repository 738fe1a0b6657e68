#include "tavri_ui/app/orderly_exit.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <utility>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include "tavri_common/async/deadline.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/async/loop_executor.h"
#include "tavri_common/log_file.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/shutdown.h"
#include "tavri_ui_base/app_exit.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("Main");
}

QCoro::Task<void> settleWhenDone(QCoro::Task<void> step, Deadline<> done, std::string what) {
    try {
        co_await step;
    } catch (...) {
        logger().warning("The exit could not " + what, std::current_exception());
    }
    done.settle();
}

// Waits for `step` at most `limit`; one that takes longer goes on alone, and the exit with it.
QCoro::Task<void> awaitWithin(QCoro::Task<void> step, std::chrono::milliseconds limit,
                              std::string what) {
    const Deadline<> done;
    detachTask(settleWhenDone(std::move(step), done, what), what);
    if (!co_await done.wait(limit))
        logger().warning("The exit did not " + what + " within " +
                         number::integerText(limit.count()) + " ms");
}

// Taking the root down settles what waited on its screens and dialogs, and the shutdown what
// waited on the workers. Those waiters resume on the loop, so they get its turns now, within a
// bound, rather than being left suspended when it ends.
void runWokenWaiters(std::chrono::milliseconds limit) {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (dispatcher != nullptr && std::chrono::steady_clock::now() < end &&
           dispatcher->processEvents(QEventLoop::ExcludeUserInputEvents)) {
    }
}

void runStep(const std::function<void()>& step, const std::string& what) {
    if (!step)
        return;
    try {
        step();
    } catch (...) {
        logger().warning("The exit could not " + what, std::current_exception());
    }
}

OrderlyExitSteps withDefaults(OrderlyExitSteps steps) {
    if (!steps.shutdown)
        steps.shutdown = [](std::chrono::milliseconds budget) { return shutdownProcess(budget); };
    if (!steps.closeLog)
        steps.closeLog = [] { closeLogFile(); };
    if (!steps.leaveLoop) {
        steps.leaveLoop = [](int code) {
            LoopExecutor::closeThisThreadsLoop();
            QCoreApplication::exit(code);
        };
    }
    return steps;
}

int signalPipe[2] = {-1, -1};

void onExitSignal(int signalNumber) {
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // Nothing else is safe in a signal handler; a full pipe already holds a request.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
}

}  // namespace

OrderlyExit::OrderlyExit(OrderlyExitSteps steps) : steps_(withDefaults(std::move(steps))) {}

void OrderlyExit::request(int code) {
    if (started_) {
        logger().info("An exit is already under way; exit code " + number::integerText(code) +
                      " ignored");
        return;
    }
    started_ = true;
    detachTask(run(steps_, code), "orderly exit");
}

void OrderlyExit::install() {
    setAppExitHandler([this](int code) { request(code); });
}

QCoro::Task<void> OrderlyExit::run(OrderlyExitSteps steps, int code) {
    logger().info("Exiting with code " + number::integerText(code));
    // A step that fails is logged and the exit goes on: the program must end.
    runStep(steps.cancelMeasurement, "ask the measurement to stop");
    if (steps.rememberWindow)
        co_await awaitWithin(steps.rememberWindow(), windowLimit, "store the window's place");
    if (steps.closeDatabase)
        co_await awaitWithin(steps.closeDatabase(), databaseLimit, "close the database");
    runStep(steps.disposeRoot, "take the root view down");
    runWokenWaiters(wokenWaitersLimit);
    if (steps.sendLastTelemetry) {
        co_await awaitWithin(steps.sendLastTelemetry(telemetryLimit), telemetryLimit,
                             "send telemetry's last batch");
    }
    steps.shutdown(shutdownBudget);
    runWokenWaiters(wokenWaitersLimit);
    steps.closeLog();
    steps.leaveLoop(code);
}

int signalExitCode(int signalNumber) {
    return 128 + signalNumber;
}

void installExitSignalHandlers() {
    if (signalPipe[0] >= 0)
        return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logger().warning("SIGINT and SIGTERM end the program at once: no pipe for them");
        return;
    }
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char number = 0;
        while (::read(signalPipe[0], &number, 1) == 1)
            requestAppExit(signalExitCode(number));
    });
    struct sigaction action {};
    action.sa_handler = onExitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tavri

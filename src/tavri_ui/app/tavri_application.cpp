/*
 * Catches failures at two levels. An exception leaving an event handler is reported and the loop
 * continues, while std::terminate logs, sends a crash item and aborts.
 */
#include "tavri_ui/app/tavri_application.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"
#include "tavri_common/telemetry.h"

namespace tavri {
namespace {

// Set once, before any other thread runs: the terminating thread may be any.
std::shared_ptr<TelemetryClient>* gTerminateTelemetry = nullptr;

[[noreturn]] void onTerminate() {
    std::exception_ptr error = std::current_exception();
    if (!error)
        error = std::make_exception_ptr(std::runtime_error("std::terminate without an exception"));
    Logger::get("Main").severe(uncaughtErrorLine(error, "terminate"));
    if (gTerminateTelemetry && *gTerminateTelemetry)
        (*gTerminateTelemetry)->crash(describeException(error), "<terminate>");
    std::abort();
}

}  // namespace

TavriApplication::TavriApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TavriApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportUncaughtError(std::current_exception(), "event handler");
        return false;
    }
}

void installTerminateHandler(std::shared_ptr<TelemetryClient> telemetry) {
    // The holder is never freed, so a terminate during static destruction still finds it alive. A
    // later call only replaces the client inside.
    if (!gTerminateTelemetry)
        gTerminateTelemetry = new std::shared_ptr<TelemetryClient>;
    *gTerminateTelemetry = std::move(telemetry);
    std::set_terminate(onTerminate);
}

}  // namespace tavri

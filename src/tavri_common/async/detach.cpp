/*
 * Runs a task inside a watching coroutine that catches whatever escapes it. The caught failure
 * becomes one log line and one telemetry crash, both built from the same description and trace.
 */
#include "tavri_common/async/detach.h"

#include <utility>

#include "tavri_common/exceptions.h"
#include "tavri_common/logging.h"
#include "tavri_common/telemetry.h"

namespace tavri {
namespace {

// Parameters are taken by value so that they live in this coroutine's frame after detachTask() has
// returned.
QCoro::Task<void> watch(QCoro::Task<void> task, std::string what) {
    try {
        co_await task;
    } catch (...) {
        reportUncaughtError(std::current_exception(), what);
    }
}

// Rethrowing is how the failure's type is found, so `error` must not be null. Another type, or an
// empty stack, leaves just "<what>".
std::string uncaughtTrace(const std::exception_ptr& error, const std::string& what) {
    std::string trace = "<" + what + ">";
    try {
        std::rethrow_exception(error);
    } catch (const TavriBaseException& failure) {
        if (failure.stackTrace() && !failure.stackTrace()->empty())
            trace += "\n" + failure.stackTrace()->toString();
    } catch (...) {
    }
    return trace;
}

}  // namespace

std::string uncaughtErrorLine(const std::exception_ptr& error, const std::string& what) {
    return "error " + describeException(error) + " stackTrace " + uncaughtTrace(error, what);
}

void reportUncaughtError(const std::exception_ptr& error, const std::string& what) {
    Logger::get("Main").severe(uncaughtErrorLine(error, what));
    telemetryClient()->crash(describeException(error), uncaughtTrace(error, what));
}

void detachTask(QCoro::Task<void> task, std::string what) {
    // The watching task owns `task`; QCoro keeps a dropped task's frame until it ends.
    watch(std::move(task), std::move(what));
}

}  // namespace tavri

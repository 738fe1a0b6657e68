// Starts a task that nobody awaits. QCoro drops the failure of such a task without a word;
// here it is logged instead, as the program's handler of uncaught failures logs them.
#pragma once

#include <exception>
#include <string>

#include <QCoroTask>

namespace tavri {

// A failure that escapes `task` is reported as reportUncaughtError() reports it; `what` names
// the task in the trace.
void detachTask(QCoro::Task<void> task, std::string what);

// The line of that log: the failure's text and the trace it carries ("<what>" leads it).
std::string uncaughtErrorLine(const std::exception_ptr& error, const std::string& what);

// What the program does with a failure nothing else handled: logs it at SEVERE through
// "Main" as "error <text> stackTrace <trace>" and hands it to the telemetry client as a
// crash. Used on the UI thread.
void reportUncaughtError(const std::exception_ptr& error, const std::string& what);

}  // namespace tavri

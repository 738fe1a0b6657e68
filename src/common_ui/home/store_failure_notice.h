// common_ui/home/store_failure_notice: how the user learns that the store let a measurement down:
// an error toast over the window and, for whoever started the program from a console, one
// line on standard error. The cause itself goes to the log; the user's file is left as it is.
#pragma once

#include <iosfwd>
#include <string>

#include <QPointer>
#include <QWidget>

#include "common_ui/services/toaster.h"

// After the Qt headers: moc fails to parse <coroutine> when it comes first.
#include <QCoroTask>

namespace tavri {

class TavriDatabase;

// The toast of a run whose row the store did not take.
Toast unsavedMeasurementToast();
// The toast of a run some of whose tests ended in error or measured nothing; `failed` names
// them.
Toast failedTestsToast(const std::string& failed);

// When `database` cannot be opened as a store of ours: one error toast on `window`'s window and
// one line on `errors`, both naming the file. Nothing when it opens. `database` outlives the
// task (its closing waits for the opening this awaits).
QCoro::Task<void> reportAStoreThatCannotOpen(QPointer<QWidget> window, TavriDatabase& database,
                                             std::ostream& errors);

}  // namespace tavri

/*
 * Polls a condition while running this thread's Qt events between checks.
 */
#include "support/wait_until.h"

#include "support/run_task.h"

#include <QCoreApplication>

namespace tavri::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    ensureCoreApplication();
    return pollUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return done();
        },
        limit);
}

void settle(std::chrono::milliseconds period) {
    // The condition never holds, so the full period passes with events processed.
    waitUntil([] { return false; }, period);
}

}  // namespace tavri::test

// tavri_ui/app/tavri_application: the program's application object and the top-level handler of
// failures that nothing else handles: in an event handler, in a detached task (detachTask) and
// at std::terminate. Each is logged at SEVERE on "Main" and sent to telemetry as a crash.
#pragma once

#include <QApplication>

#include <memory>

#include "tavri_common/telemetry.h"

namespace tavri {

class TavriApplication final : public QApplication {
  public:
    TavriApplication(int& argc, char** argv);

    // An exception out of an event handler is reported and the event counts as unhandled; the
    // loop goes on.
    bool notify(QObject* receiver, QEvent* event) override;
};

// Reports the failure that ends the process (an exception nobody caught, a noexcept function
// that threw), then aborts. The crash item goes to `telemetry`, the program's one client, handed
// over at start-up before it is installed for the rest, so that no failure goes unsent.
void installTerminateHandler(std::shared_ptr<TelemetryClient> telemetry);

}  // namespace tavri

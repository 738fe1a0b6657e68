// tavri_ui_base/app_exit: the program's one way out. Every exit (the menu's "Sair", the end
// of an immediate measurement, an update's launch, closing the window, SIGINT and SIGTERM)
// asks here; the program's start-up installs the orderly exit, tests a recorder.
#pragma once

#include <functional>

namespace tavri {

using AppExitHandler = std::function<void(int code)>;

// Asks the program to end with `code`. Without a handler installed, leaves the Qt event loop
// with that code. Used on the UI thread.
void requestAppExit(int code);

// Replaces the handler; an empty one brings the default back. Returns the previous handler.
AppExitHandler setAppExitHandler(AppExitHandler handler);

// Whether an exit was asked for since the handler was last set: work that would start
// something new, or resume after a wait, stops once the program is on its way out.
bool appExitRequested();

}  // namespace tavri

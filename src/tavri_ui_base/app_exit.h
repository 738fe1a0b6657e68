// tavri_ui_base/app_exit: the program's one way out. Every exit (the menu's "Sair", the end
// of an immediate measurement, an update's launch, closing the window, SIGINT and SIGTERM)
// asks here; the program's start-up installs the orderly exit, tests a recorder. Whether the
// exit has begun is the exit's own to say: the root provides it as an AppExitState.
#pragma once

#include <functional>

class QWidget;

namespace tavri {

using AppExitHandler = std::function<void(int code)>;

// Asks the program to end with `code`. Without a handler installed, leaves the Qt event loop
// with that code. Used on the UI thread.
void requestAppExit(int code);

// Replaces the handler; an empty one brings the default back. Returns the previous handler.
AppExitHandler setAppExitHandler(AppExitHandler handler);

// Whether the program is on its way out: work that would start something new, or resume after
// a wait, stops once it is.
class AppExitState {
  public:
    virtual ~AppExitState() = default;
    virtual bool exitStarted() const = 0;

    // The state provided on `widget` or an ancestor, or null: no exit to watch there.
    static const AppExitState* of(const QWidget* widget);
};

}  // namespace tavri

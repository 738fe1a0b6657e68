/*
 * Sends exit requests to one process-wide handler, or to the Qt event loop while that handler is
 * empty.
 */
#include "tavri_ui_base/app_exit.h"

#include <utility>

#include <QCoreApplication>

#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

// Built on first use, so a call during static initialization still finds it constructed.
AppExitHandler& installed() {
    static AppExitHandler handler;
    return handler;
}

}  // namespace

void requestAppExit(int code) {
    if (auto& handler = installed())
        handler(code);
    else
        QCoreApplication::exit(code);
}

AppExitHandler setAppExitHandler(AppExitHandler handler) {
    return std::exchange(installed(), std::move(handler));
}

const AppExitState* AppExitState::of(const QWidget* widget) {
    return widget ? Provided<AppExitState>::of(widget) : nullptr;
}

}  // namespace tavri

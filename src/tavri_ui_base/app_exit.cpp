#include "tavri_ui_base/app_exit.h"

#include <utility>

#include <QCoreApplication>

namespace tavri {
namespace {

AppExitHandler& installed() {
    static AppExitHandler handler;
    return handler;
}

bool requested = false;

}  // namespace

void requestAppExit(int code) {
    requested = true;
    if (auto& handler = installed())
        handler(code);
    else
        QCoreApplication::exit(code);
}

AppExitHandler setAppExitHandler(AppExitHandler handler) {
    requested = false;
    return std::exchange(installed(), std::move(handler));
}

bool appExitRequested() {
    return requested;
}

}  // namespace tavri

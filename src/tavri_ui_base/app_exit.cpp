#include "tavri_ui_base/app_exit.h"

#include <utility>

#include <QCoreApplication>

namespace tavri {
namespace {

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

}  // namespace tavri

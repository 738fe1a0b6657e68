// tavri_ui/app/app_services: the app-wide services the screens find above them (the timers, the
// toasts, the wake lock, the URL launcher, the share sheet), provided once on the root. Only the
// root and the tests' stand-ins for it provide them this way.
#pragma once

#include <QWidget>

#include "common_ui/report/share_report.h"
#include "common_ui/services/screen_wake_lock.h"
#include "common_ui/services/toaster.h"
#include "common_ui/services/ui_scheduler.h"
#include "common_ui/services/url_launcher.h"
#include "tavri_ui_base/provided.h"

namespace tavri {

// The desktop's own, on `root` and what lies below it.
inline void provideAppServices(QWidget* root) {
    Provided<UiScheduler>::provide(root, &UiScheduler::system());
    Provided<Toaster>::provide(root, &Toaster::system());
    Provided<ScreenWakeLock>::provide(root, &ScreenWakeLock::system());
    Provided<UrlLauncher>::provide(root, &DesktopUrlLauncher::instance());
    Provided<ShareSheet>::provide(root, &DialogShareSheet::instance());
}

}  // namespace tavri

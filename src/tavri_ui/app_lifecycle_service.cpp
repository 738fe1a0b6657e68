/*
 * Turns the application's return to the foreground into an update check, and opens the splash page
 * when one is due. QtAppLifecycleSource emits resumed, onResumed() lets one run through at a time,
 * and handleResume() awaits the updater and then navigates. initialize() must come first, since
 * without an updater a resume is ignored.
 */
#include "tavri_ui/app_lifecycle_service.h"

#include <exception>
#include <utility>

#include <QGuiApplication>

#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"
#include "tavri_ui_base/app_navigator.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {

QtAppLifecycleSource::QtAppLifecycleSource(QObject* parent) : AppLifecycleSource(parent) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    emit resumed();
            });
}

AppLifecycleService& AppLifecycleService::instance() {
    // Never destroyed: it lives as long as the program; dispose() lets go of what it holds.
    static auto* service = new AppLifecycleService(new QtAppLifecycleSource(qGuiApp));
    return *service;
}

AppLifecycleService::AppLifecycleService(AppLifecycleSource* source, TavriUpdater* updater)
    : source_(source), givenUpdater_(updater) {}

void AppLifecycleService::initialize(AppNavigator* router) {
    router_ = router;
    updater_ = givenUpdater_ ? givenUpdater_ : &TavriUpdater::instance();
    if (source_) {
        // The unique connection lets initialize() be called again without a resume being handled
        // twice.
        connect(source_, &AppLifecycleSource::resumed, this, &AppLifecycleService::onResumed,
                Qt::UniqueConnection);
    }
}

void AppLifecycleService::dispose() {
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    router_ = nullptr;
    updater_ = nullptr;
}

void AppLifecycleService::onResumed() {
    if (!updater_)
        return;
    // Two quick returns would both open the splash: the second is left out.
    if (handling_) {
        Logger::get("AppLifecycleService").fine("A resume while the last one is handled");
        return;
    }
    // Set before the coroutine is called, because a QCoro task runs at once up to its first
    // suspension and may clear the flag by itself.
    handling_ = true;
    detachTask(handleResume(this, updater_), "app resume");
}

QCoro::Task<void> AppLifecycleService::handleResume(QPointer<AppLifecycleService> self,
                                                    TavriUpdater* updater) {
    bool openSplash = false;
    try {
        // Read ahead of the check: afterwards even a first check would have left a time behind.
        const std::optional<int64_t> lastCheck = co_await updater->getLastUpdate();
        const bool due = co_await updater->checkForUpdates();
        // The very first check only stores its time.
        openSplash = due && lastCheck.has_value();
    } catch (...) {
        if (self)
            self->handling_ = false;
        throw;
    }
    // The service may have gone, or dispose() may have cleared router_, during the awaits, so both
    // are looked at only now.
    if (!self)
        co_return;
    self->handling_ = false;
    if (openSplash && self->router_)
        self->router_->pushNamed("Splash");
}

}  // namespace tavri

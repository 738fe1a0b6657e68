#include "tavri_ui/app/app_lifecycle_service.h"

#include <exception>
#include <utility>

#include <QGuiApplication>

#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"
#include "tavri_common/telemetry.h"
#include "tavri_ui/navigation/routes.h"
#include "tavri_ui/navigation/tavri_router.h"
#include "tavri_ui/update/custom_update_alert.h"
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

void AppLifecycleService::initialize(TavriRouter* router) {
    router_ = router;
    updater_ = givenUpdater_ ? givenUpdater_ : &TavriUpdater::instance();
    if (source_) {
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
    // Two quick returns would both read the feed and ask: the second is left out.
    if (handling_) {
        Logger::get("AppLifecycleService").fine("A resume while the last one is handled");
        return;
    }
    handling_ = true;
    detachTask(handleResume(this, updater_), "app resume");
}

namespace {

// The splash screen asks for itself, and the update screen is the update under way.
bool promptsOfItsOwn(const TavriRouter& router) {
    const RouteState* state = router.topState();
    return state && (state->route == Routes::splash || state->route == Routes::update);
}

// The splash screen's answers, less its way home: the page under the prompt stays.
CustomUpdateAlertCallbacks returnCallbacks(QPointer<TavriRouter> router) {
    CustomUpdateAlertCallbacks callbacks;
    callbacks.onUpdate = [router] {
        telemetryClient()->event("update_button_tapped", {});
        if (router)
            router->pushNamed(Routes(Routes::update).name());
    };
    callbacks.onLater = [] { telemetryClient()->event("later_update_button_tapped", {}); };
    callbacks.onIgnore = [] { telemetryClient()->event("ignore_update_button_tapped", {}); };
    return callbacks;
}

}  // namespace

QCoro::Task<void> AppLifecycleService::handleResume(QPointer<AppLifecycleService> self,
                                                    TavriUpdater* updater) {
    try {
        const std::optional<int64_t> lastCheck = co_await updater->getLastUpdate();
        const bool due = co_await updater->checkForUpdates();
        // The very first check only stores its time: the splash has just asked.
        if (due && lastCheck.has_value()) {
            co_await updater->checker().readAgain();
            QPointer<TavriRouter> router;
            if (self)
                router = self->router_;
            if (router && !promptsOfItsOwn(*router)) {
                const QPointer<QWidget> page = router->view();
                CustomUpdateAlertCallbacks callbacks = returnCallbacks(router);
                co_await CustomUpdateAlert::promptOver(page, std::move(callbacks), *updater);
            }
        }
    } catch (...) {
        if (self)
            self->handling_ = false;
        throw;
    }
    if (self)
        self->handling_ = false;
}

}  // namespace tavri

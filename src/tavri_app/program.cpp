#include "tavri_app/program.h"

#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include "tavri_app_host/native_plugin_host.h"
#include "tavri_common/allocator.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/http_client.h"
#include "tavri_common/logging.h"
#include "tavri_common/settings.h"
#include "tavri_core/platform_parts.h"
#include "tavri_core/preference_store.h"
#include "tavri_design_system/design_system.h"
#include "tavri_measurement_common/tavri_measurement_common.h"
#include "tavri_platform_linux/linux_package_launcher.h"
#include "tavri_platform_linux/linux_platform.h"
#include "tavri_telemetry/http_batch_telemetry_client.h"
#include "tavri_telemetry/telemetry_setup.h"
#include "tavri_ui/app/my_app.h"
#include "tavri_ui/app/orderly_exit.h"
#include "tavri_ui/app/startup_reads.h"
#include "tavri_ui/app/tavri_application.h"
#include "tavri_ui/app/window_placement.h"
#include "tavri_ui/instance/app_links.h"
#include "tavri_ui_base/app_exit.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

// A roomy window, never larger than what the desktop leaves free (a laptop's 768 lines).
QSize openingSize() {
    QSize size(1280, 800);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    return size;
}

QCoro::Task<void> closeDatabase(QPointer<MyApp> root) {
    if (root)
        co_await root->closeDatabase();
}

QCoro::Task<void> lastBatch(std::shared_ptr<TelemetryClient> telemetry,
                            std::chrono::milliseconds limit) {
    if (auto batch = std::dynamic_pointer_cast<HttpBatchTelemetryClient>(telemetry))
        co_await batch->lastBatch(limit);
}

}  // namespace

Program::Program(TavriApplication& application, std::shared_ptr<TelemetryClient> telemetry,
                 OrderlyExitSteps processSteps)
    : application_(application),
      telemetry_(std::move(telemetry)),
      exit_(exitSteps(std::move(processSteps))) {
    exit_.install();
}

Program::~Program() = default;

QCoro::Task<void> Program::start(Program* self, std::optional<std::string> link) {
    const bool immediate = setting("TAVRI_IMMEDIATE_MEASUREMENT") == "true";
    // An immediate measurement is a run of its own, alone or beside the user's window.
    if (immediate) {
        Logger::get("Main").info(
            "Immediate measurement: links are neither taken nor handed "
            "over");
    } else {
        // A folder or a listener of another user's is left alone: this one goes without.
        InstanceClaim claim = co_await claimInstance(link);
        // The exit has taken down what it found; what is made after it would outlive it.
        if (self->exit_.started())
            co_return;
        if (claim.handover == Handover::delivered) {
            Logger::get("Main").info("Handed over to the running instance");
            requestAppExit(0);
            co_return;
        }
        self->instance_ = std::move(claim.server);
    }
    // Asked for together, the three reads are one round trip to the preference thread, not
    // three, on the way to the first frame. None of them throws.
    QCoro::Task<std::optional<ThemeMode>> themeRead = readStartupThemeMode();
    QCoro::Task<bool> expertRead = readStartupExpertFlag();
    QCoro::Task<std::optional<WindowPlacement>> placementRead = readWindowPlacement();
    const std::optional<ThemeMode> themeMode = co_await themeRead;
    const bool expert = co_await expertRead;
    const std::optional<WindowPlacement> placement = co_await placementRead;
    if (self->exit_.started())
        co_return;
    self->startTelemetry();
    self->root_ = bootstrap(themeMode, expert);
    // The home card needs about 425 px; narrower, it would be cut off.
    self->root_->setMinimumWidth(kMinimumWindowWidth);
    if (placement)
        applyPlacement(*self->root_, *placement);
    else
        self->root_->resize(openingSize());
    self->root_->show();
    Logger::get("Main").info("The window opens at " + placementText(placementOf(*self->root_)));
    if (link)
        AppLinks::instance().deliver(*link);
}

void Program::startTelemetry() {
    HttpOverrides::install(trackHttpRequests(telemetry_));
    installTelemetryClient(telemetry_);
    if (auto* batch = dynamic_cast<HttpBatchTelemetryClient*>(telemetry_.get()))
        batch->start();
    new InteractionTracker(application_, telemetry_);
}

OrderlyExitSteps Program::exitSteps(OrderlyExitSteps processSteps) {
    OrderlyExitSteps steps = std::move(processSteps);
    steps.cancelMeasurement = [this] {
        if (root_)
            root_->stopMeasurementIfAnyIsRunning();
    };
    steps.rememberWindow = [this] { return storeWindowPlacement(root_.get()); };
    steps.closeDatabase = [this] { return closeDatabase(root_.get()); };
    steps.disposeRoot = [this] {
        root_.reset();
        instance_.reset();
    };
    steps.sendLastTelemetry = [this](std::chrono::milliseconds limit) {
        return lastBatch(telemetry_, limit);
    };
    return steps;
}

namespace {

// The link the desktop hands over ("tavri_app %u"): the first argument Qt left.
std::optional<std::string> commandLineLink() {
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return std::nullopt;
    return arguments.at(1).toStdString();
}

}  // namespace

int runProgram(int argc, char** argv) {
    limitAllocatorArenas();
    setWorkerName("main");
    const std::shared_ptr<TelemetryClient> telemetry = makeTelemetryClient();
    setupLogging(telemetry);
    logTelemetryState();
    // Here, so that a plug-in that fails to load is in the log file.
    const NativePluginHost plugins;
    TavriMeasurementCommon::registerWith();
    installTerminateHandler(telemetry);

    TavriApplication application(argc, argv);
    // Every way out is the orderly exit, which takes the window down itself.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QString::fromStdString(setting("TAVRI_APP_ID")));
    initialiseDesignSystem(application);
    // The video player's library refuses any other numeric locale; it is loaded when a video
    // first plays.
    std::setlocale(LC_NUMERIC, "C");
    installProgramLocale();
    PreferenceStore::setPrefix(std::string(PreferenceStore::defaultPrefix));
    TavriUpdaterOptions updater;
    updater.exit = [](int code) { requestAppExit(code); };
    updater.exitRequested = [] { return appExitRequested(); };
    updater.launcher = std::make_shared<LinuxPackageLauncher>();
    TavriUpdater::setInstanceOptions(std::move(updater));
    installPlatform(linuxPlatformParts());
    installExitSignalHandlers();

    Program program(application, telemetry);
    const std::optional<std::string> link = commandLineLink();
    QTimer::singleShot(0, &application, [&program, link] {
        detachTask(Program::start(&program, link), "start-up");
    });
    return application.exec();
}

}  // namespace tavri

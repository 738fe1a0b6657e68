#include "tavri_app/program.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include "common_ui/settings/software_version_widget.h"
#include "common_ui/state/theme_mode_holder.h"
#include "tavri_app_host/native_plugin_host.h"
#include "tavri_common/allocator.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/http_client.h"
#include "tavri_common/log_file.h"
#include "tavri_common/logging.h"
#include "tavri_common/settings.h"
#include "tavri_core/platform_parts.h"
#include "tavri_core/preference_store.h"
#include "tavri_design_system/setup/design_system.h"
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
#include "tavri_ui_base/provided.h"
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
        if (self->exit_.exitStarted())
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
    QCoro::Task<std::optional<ThemeMode>> themeRead = ThemeModeHolder::readStoredMode();
    QCoro::Task<bool> expertRead = readStartupExpertFlag();
    QCoro::Task<std::optional<WindowPlacement>> placementRead = readWindowPlacement();
    const std::optional<ThemeMode> themeMode = co_await themeRead;
    const bool expert = co_await expertRead;
    const std::optional<WindowPlacement> placement = co_await placementRead;
    if (self->exit_.exitStarted())
        co_return;
    self->startTelemetry();
    self->root_ = bootstrap(themeMode, expert);
    Provided<AppExitState>::provide(self->root_.get(), &self->exit_);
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

constexpr std::string_view kUsage =
    "Uso: tavri [link]\n"
    "     tavri --help | --version\n"
    "\n"
    "Abre a janela do Tavri, que mede a latência, o jitter, a perda de pacotes e as\n"
    "velocidades de download e upload da conexão e guarda o histórico das medições.\n"
    "\n"
    "  link       um link da forma tavri://open#/historico abre essa página; quando o\n"
    "             programa já está aberto, o link vai para a janela aberta\n"
    "  --help     mostra esta ajuda e termina\n"
    "  --version  mostra a versão e termina\n"
    "\n"
    "Sem tela, o programa roda sem janela com QT_QPA_PLATFORM=offscreen; com\n"
    "TAVRI_IMMEDIATE_MEASUREMENT=true, mede uma vez ao abrir, escreve os resultados na\n"
    "saída padrão e termina.\n";

constexpr std::string_view kNoDisplay =
    "tavri: nenhuma tela encontrada (nem WAYLAND_DISPLAY nem DISPLAY); para rodar sem janela, "
    "use QT_QPA_PLATFORM=offscreen\n";

// The answer to "--help" or "--version", wherever it stands among the arguments: the program
// then opens nothing.
std::optional<std::string> optionAnswer(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--help")
            return std::string(kUsage);
        if (argument == "--version")
            return "tavri " + SoftwareVersionWidget::versionText().toStdString() + '\n';
    }
    return std::nullopt;
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Whether Qt has somewhere to open the window: a platform named for it, or a desktop's
// display. Without one it would abort the process.
bool displayFound(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "-platform" || argument == "--platform")
            return true;
    }
    return isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY") || isSet("DISPLAY");
}

// No window can open, but a running instance can still take the link or raise its own
// window.
int withoutDisplay(int argc, char** argv) {
    int code = 1;
    if (setting("TAVRI_IMMEDIATE_MEASUREMENT") != "true") {
        const QCoreApplication application(argc, argv);
        if (QCoro::waitFor(forwardToRunningInstance(commandLineLink())) == Handover::delivered) {
            Logger::get("Main").info("Handed over to the running instance");
            code = 0;
        }
    }
    if (code != 0)
        std::fwrite(kNoDisplay.data(), 1, kNoDisplay.size(), stderr);
    closeLogFile();
    return code;
}

}  // namespace

int runProgram(int argc, char** argv) {
    if (const std::optional<std::string> answer = optionAnswer(argc, argv)) {
        std::fwrite(answer->data(), 1, answer->size(), stdout);
        return 0;
    }
    limitAllocatorArenas();
    setWorkerName("main");
    const std::shared_ptr<TelemetryClient> telemetry = makeTelemetryClient();
    setupLogging(telemetry);
    logTelemetryState();
    if (!displayFound(argc, argv))
        return withoutDisplay(argc, argv);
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
    Program program(application, telemetry);
    TavriUpdaterOptions updater;
    updater.exit = [](int code) { requestAppExit(code); };
    updater.exitRequested = [&program] { return program.exitState().exitStarted(); };
    updater.launcher = std::make_shared<LinuxPackageLauncher>();
    TavriUpdater::setInstanceOptions(std::move(updater));
    installPlatform(linuxPlatformParts());
    installExitSignalHandlers();

    const std::optional<std::string> link = commandLineLink();
    QTimer::singleShot(0, &application, [&program, link] {
        detachTask(Program::start(&program, link), "start-up");
    });
    return application.exec();
}

}  // namespace tavri

/*
 * Builds the main window and ties the life of the program's services to it. The constructor
 * settles locale, text scale and theme, provides the services on the window, and only then makes
 * the router whose pages look them up. Database, repository and controller are made at their first
 * lookup, each asking for the one below it, and the destructor takes them down the other way
 * round, after the views. Links from outside go to the router at once, or wait until the splash or
 * update screen has gone.
 */
#include "tavri_ui/app/my_app.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "common_ui/home/store_failure_notice.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"
#include "tavri_core/state_holder.h"
#include "tavri_design_system/controls/after_first_paint.h"
#include "tavri_design_system/tokens/motion.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/text_style.h"
#include "tavri_platform_linux/linux_platform.h"
#include "tavri_ui/app/app_lifecycle_service.h"
#include "tavri_ui/app/app_services.h"
#include "tavri_ui/app/freed_memory.h"
#include "tavri_ui/app/qt_translation.h"
#include "tavri_ui/chrome/portal_color_scheme.h"
#include "tavri_ui/instance/app_links.h"
#include "tavri_ui/pages/page_builders.h"
#include "tavri_ui/pages/route_tree.h"
#include "tavri_ui_base/app_exit.h"
#include "tavri_ui_base/provided.h"
#include "tavri_updater/tavri_updater.h"

namespace tavri {
namespace {

constexpr int kThemeFadeMs = 200;

// The last look of the window before a theme change, fading out over the new one.
class ThemeFade final : public QWidget {
  public:
    // An overlay that is a child of the window and deletes itself when the animation ends, so
    // nobody keeps a pointer to it. Clicks pass through to the new look beneath.
    ThemeFade(QWidget* window, QPixmap before) : QWidget(window), before_(std::move(before)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(window->rect());
        auto* animation = new QVariantAnimation(this);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        animation->setDuration(Motion::duration(kThemeFadeMs));
        animation->setEasingCurve(Motion::linear());
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            opacity_ = value.toDouble();
            update();
        });
        connect(animation, &QVariantAnimation::finished, this, &QObject::deleteLater);
        // A child added to a window already on the screen stays hidden until it is shown itself.
        show();
        raise();
        animation->start();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Opacity falls evenly from 1 to 0: 50 ms into a full 200 ms fade the old look is painted
        // at 0.75.
        painter.setOpacity(opacity_);
        painter.drawPixmap(rect(), before_);
    }

  private:
    QPixmap before_;
    double opacity_ = 1.0;
};

// The parameter lives in the coroutine's frame, which keeps the database alive until its close has
// finished, even when the window that owned it is gone.
QCoro::Task<void> closeAndRelease(std::unique_ptr<TavriDatabase> database) {
    co_await database->close();
}

}  // namespace

double clampedTextScale(double systemScale) {
    // Text may shrink but not grow: 72 dpi gives 0.75 and stays, 144 dpi gives 1.5 and becomes
    // 1.0.
    return std::min(1.0, systemScale);
}

void installProgramLocale() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    const QLocale brazilian(QLocale::Portuguese, QLocale::Brazil);
    QLocale::setDefault(brazilian);
    // Translations hang on the application object; without one only the default locale is set.
    if (QCoreApplication::instance() == nullptr)
        return;
    if (!installQtTranslation())
        Logger::get("Main").warning("Qt's Portuguese texts could not be loaded");
}

MyApp::MyApp(BuildFlavor flavor, bool expertActive, std::optional<ThemeMode> themeMode,
             MyAppOptions options)
    : flavor_(flavor),
      expertActive_(expertActive),
      options_(std::move(options)),
      chrome_(programChromeBuilders()) {
    installProgramLocale();
    setWindowTitle(QStringLiteral("Tavri"));
    // Some panels and task switchers read the window's own icon, not the desktop file's.
    setWindowIcon(QIcon(QStringLiteral(":/assets/images/tavri_logo.svg")));
    // A given value wins over the screen's; with neither, 96 makes the scale exactly 1.0.
    const double dpi = options_.logicalDpi ? *options_.logicalDpi
                       : QGuiApplication::primaryScreen()
                           ? QGuiApplication::primaryScreen()->logicalDotsPerInch()
                           : 96.0;
    TextStyle::setTextScale(clampedTextScale(dpi / 96.0));

    SystemColorScheme* desktop = options_.desktopColorScheme;
    if (!desktop) {
        // Made only when no scheme was handed in. The holder gets a plain pointer, so portal_
        // keeps the object alive.
        portal_ = std::make_unique<PortalColorScheme>();
        desktop = portal_.get();
    }
    themeHolder_ = std::make_unique<ThemeModeHolder>(themeMode, desktop);
    // The first look is applied directly; only later changes come through the signal and fade.
    applyBrightness(themeHolder_->brightness());
    connect(themeHolder_.get(), &ThemeModeHolder::brightnessChanged, this,
            [this](Brightness brightness) {
                // The picture must be taken before the new colours go in, or the new look would
                // fade over itself.
                crossFade();
                applyBrightness(brightness);
            });

    // Has to come before the router, so that the pages find the services on the window above them.
    provide();
    router_ = tavri::router();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router_->view());

    connect(&AppLinks::instance(), &AppLinks::received, this, &MyApp::showLink);
    connect(router_.get(), &TavriRouter::changed, this, &MyApp::openPendingLink);
    connect(&AppLinks::instance(), &AppLinks::raiseRequested, this, &MyApp::bringForward);
    lifecycle_ = options_.lifecycle ? options_.lifecycle : &AppLifecycleService::instance();
    // Once the first frame is on the screen: the first frame shows neither.
    afterFirstPaint(this, [this] {
        // The feed is read once per process; the splash screen's prompt joins that read.
        TavriUpdater& updater = options_.updater ? *options_.updater : TavriUpdater::instance();
        detachTask(updater.checker().initialize(), "update checker");
        if (lifecycle_)
            lifecycle_->initialize(router_.get());
    });
}

MyApp::~MyApp() {
    // AppLinks outlives the window: a link arriving during the teardown must not reach showLink.
    disconnect(&AppLinks::instance(), nullptr, this, nullptr);
    if (lifecycle_)
        lifecycle_->dispose();
    // The views go first: they hold the controller and the repository.
    delete layout();
    // Deleting the layout leaves its widgets alive. Left to the base class destructor, they would
    // go only after the members they use.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    router_.reset();
    controller_.reset();
    repository_.reset();
    expert_.reset();
    // Null when nothing ever looked the database up; when closeDatabase has been called, no second
    // close is started.
    if (database_ && !databaseClosed_)
        detachTask(closeAndRelease(std::move(database_)), "close the database");
}

void MyApp::provide() {
    provideAppServices(this);
    Provided<ChromeBuilders>::provide(this, &chrome_);
    Provided<DraggableFABScreenProvider>::provide(this, &sideTab_);
    Provided<UpdateDialogKey>::provide(this, &updateDialog_);
    Provided<ThemeModeHolder>::provide(this, themeHolder_.get());
    // The lazily made members stay null until someone asks. Code that only wants to stop or close
    // them tests the member and does no lookup, which would create them.
    Provided<TavriDatabase>::provideLazily(this, [this] {
        database_ = std::make_unique<TavriDatabase>(options_.database);
        // Told once, when the database is made; the file is left as it is.
        detachTask(reportAStoreThatCannotOpen(QPointer<QWidget>(this), *database_,
                                              options_.errors ? *options_.errors : std::cerr),
                   "database opening");
        return database_.get();
    });
    Provided<TavriDatabaseRepository>::provideLazily(this, [this] {
        repository_ = std::make_unique<TavriDatabaseRepository>(*Provided<TavriDatabase>::of(this));
        return repository_.get();
    });
    Provided<InterfaceMeasurementController>::provideLazily(
        this, [this]() -> InterfaceMeasurementController* {
            // The first lookup of the controller pulls in the whole chain: it asks for the
            // repository, which asks for the database.
            controller_ = buildProductionController(*Provided<TavriDatabaseRepository>::of(this),
                                                    controllerParts());
            returnFreedMemoryAfterBursts(controller_.get(), this);
            return controller_.get();
        });
    Provided<TavriExpertController>::provideLazily(this, [this] {
        expert_ = std::make_unique<TavriExpertController>(expertActive_);
        return expert_.get();
    });
}

ProductionControllerParts MyApp::controllerParts() const {
    if (options_.controllerParts)
        return *options_.controllerParts;
    ProductionControllerParts parts;
    // A logic_error is taken to mean that no platform is installed, and the Linux parts step in;
    // any other exception goes on to whoever looked the controller up.
    try {
        parts.platform = installedPlatform();
    } catch (const std::logic_error&) {
        parts.platform = linuxPlatformParts();
    }
    return parts;
}

void MyApp::applyBrightness(Brightness brightness) {
    const bool dark = brightness == Brightness::dark;
    // The casts give both branches one type, which the conditional operator needs.
    TavriColors::install(this, dark ? static_cast<const FigmaThemeVariables&>(darkColors())
                                    : static_cast<const FigmaThemeVariables&>(lightColors()));
    applyTheme(this, dark ? darkTheme() : lightTheme());
}

void MyApp::crossFade() {
    // A hidden window has no old look to show, and a duration of 0 means no animation is wanted.
    if (!isVisible() || Motion::duration(kThemeFadeMs) == 0)
        return;
    new ThemeFade(this, grab());
}

void MyApp::stopMeasurementIfAnyIsRunning() {
    if (controller_)
        controller_->stopMeasurementIfAnyIsRunning();
}

QCoro::Task<void> MyApp::closeDatabase() {
    if (!database_ || databaseClosed_)
        co_return;
    // Set before the wait, so that a second call, or the destructor, does not close again while
    // this close is under way. The window still owns the database here and must outlive the task.
    databaseClosed_ = true;
    co_await database_->close();
}

void MyApp::closeEvent(QCloseEvent* event) {
    // Closing the window is one more way out, and takes the one orderly path.
    event->ignore();
    requestAppExit(0);
}

void MyApp::showLink(const QUrl& link) {
    // Comes before any check, so even a link that opens no page brings the window up.
    bringForward();
    std::optional<std::string> location = linkLocation(link);
    if (!location)
        return;
    // Only a known route that is no link target is stopped here; a location without a known route
    // goes on like an allowed one.
    if (const std::optional<Routes> route = router_->routeAt(*location);
        route && !route->linkTarget()) {
        Logger::get("MyApp").warning("A link may not open the page " + route->name() +
                                     "; staying where we are.");
        return;
    }
    // The splash (with its update prompt) and the update flow keep the window; the page
    // opens as they leave it.
    if (onStartScreen()) {
        // One place only: a later link takes over from one still waiting.
        pendingLink_ = std::move(location);
        return;
    }
    router_->replace(*location);
}

void MyApp::openPendingLink() {
    if (!pendingLink_ || !router_ || onStartScreen())
        return;
    // Emptied before the router is told, so a change announced from within replace() finds nothing
    // pending and cannot open the link twice.
    const std::string location = *std::exchange(pendingLink_, std::nullopt);
    router_->replace(location);
}

bool MyApp::onStartScreen() const {
    const RouteState* top = router_->topState();
    return top && (top->route == Routes::splash || top->route == Routes::update);
}

void MyApp::bringForward() {
    show();
    // Clears just the minimized bit, so a maximized window comes back maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

std::unique_ptr<MyApp> bootstrap(std::optional<ThemeMode> themeMode, bool expertActive,
                                 MyAppOptions options) {
    // Installed first, so that the observer is in place while the window's constructor runs.
    installStateObserver(std::make_shared<TavriStateObserver>());
    return std::make_unique<MyApp>(BuildFlavor::production, expertActive, themeMode,
                                   std::move(options));
}

}  // namespace tavri

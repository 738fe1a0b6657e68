// tavri_ui/app/my_app: the composition root. The program's window, where the long-lived objects are
// made and handed down the widget tree: the router, the theme holder, the database and its
// repository, the measurement controller and the expert-mode state.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "common_ui/state/tavri_expert_controller.h"
#include "common_ui/state/theme_mode_holder.h"
#include "tavri_core/measurement_controller_builder.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_database/tavri_database.h"
#include "tavri_ui/chrome/chrome_builders.h"
#include "tavri_ui/navigation/tavri_router.h"
#include "tavri_ui/update/custom_update_alert.h"
#include "tavri_ui_base/draggable_fab_screen_provider.h"

namespace tavri {

enum class BuildFlavor { production };

class AppLifecycleService;
class TavriUpdater;

// What the root takes besides the Part's three values; tests give their own.
struct MyAppOptions {
    // The measurement controller's parts: the installed platform's, else this machine's.
    std::optional<ProductionControllerParts> controllerParts;
    // Where the process's database opens; its default file unless set.
    TavriDatabaseOptions database;
    // What the system theme mode follows (not owned): the desktop portal's when none.
    SystemColorScheme* desktopColorScheme = nullptr;
    // The window's lifecycle observer (not owned): the process's when none.
    AppLifecycleService* lifecycle = nullptr;
    // The self-updater whose feed the root starts reading once its first frame is out (not
    // owned): the process's when none.
    TavriUpdater* updater = nullptr;
    // The screen's logical DPI, whose ratio to 96 is the desktop's text scale: the primary
    // screen's when none.
    std::optional<double> logicalDpi;
    // Where a database that cannot be opened is named for a console: standard error when none.
    std::ostream* errors = nullptr;
};

// The desktop's text scale as every screen gets it: never above 1.
double clampedTextScale(double systemScale);

// pt-BR as the default locale, with Qt's own texts in Portuguese (installQtTranslation). Start-up
// calls it before the first widget and the first number format; later calls do nothing.
void installProgramLocale();

class MyApp final : public QWidget {
    Q_OBJECT

  public:
    MyApp(BuildFlavor flavor, bool expertActive, std::optional<ThemeMode> themeMode,
          MyAppOptions options = {});
    // Disposal: the app links and the lifecycle observer let go; the controller and the
    // repository go, then the database closes (on its own when nobody awaited closeDatabase).
    ~MyApp() override;

    BuildFlavor flavor() const { return flavor_; }
    TavriRouter& router() const { return *router_; }
    ThemeModeHolder& themeModeHolder() const { return *themeHolder_; }

    // What the providers made so far; null before the first lookup.
    TavriDatabase* openedDatabase() const { return database_.get(); }
    InterfaceMeasurementController* madeController() const { return controller_.get(); }

    // The orderly exit's step: asks a running measurement to stop, without waiting.
    void stopMeasurementIfAnyIsRunning();
    // The orderly exit's step: closes the database when it was opened.
    QCoro::Task<void> closeDatabase();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void provide();
    ProductionControllerParts controllerParts() const;
    void applyBrightness(Brightness brightness);
    void crossFade();
    void showLink(const QUrl& link);
    void openPendingLink();
    bool onStartScreen() const;
    void bringForward();

    const BuildFlavor flavor_;
    const bool expertActive_;
    MyAppOptions options_;
    // What the frames, the bars and the screens share below the root.
    ChromeBuilders chrome_;
    DraggableFABScreenProvider sideTab_;
    UpdateDialogKey updateDialog_;
    std::unique_ptr<SystemColorScheme> portal_;
    std::unique_ptr<ThemeModeHolder> themeHolder_;
    std::unique_ptr<TavriRouter> router_;
    AppLifecycleService* lifecycle_ = nullptr;
    // A link that came while the splash or the update screen had the window.
    std::optional<std::string> pendingLink_;

    std::unique_ptr<TavriDatabase> database_;
    bool databaseClosed_ = false;
    std::unique_ptr<TavriDatabaseRepository> repository_;
    std::unique_ptr<MeasurementControllerProduction> controller_;
    std::unique_ptr<TavriExpertController> expert_;
};

// Installs TavriStateObserver as every state holder's observer and makes the root in the
// production flavour. The router always reflects pushed pages in its location, which is the
// option the Part has bootstrap set.
std::unique_ptr<MyApp> bootstrap(std::optional<ThemeMode> themeMode, bool expertActive,
                                 MyAppOptions options = {});

}  // namespace tavri

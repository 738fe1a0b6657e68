// common_ui/home/measurement_layout_screen: the home page. The user starts a measurement here and
// watches it run; it loads the server list on opening and on a change of connection type,
// measures at once or automatically when the route asks, answers every state of the
// measurement controller (toasts, the return to idle, the report of a finished run) and shows
// the no-connection overlay.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "common_ui/home/immediate_measurement.h"
#include "tavri_common/async/subscription.h"
#include "tavri_core/measurement_controller.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/tokens/breakpoints.h"

// After the Qt headers: moc fails to parse <coroutine> when it comes first.
#include <QCoroTask>

#include "tavri_common/async/replay_stream.h"

class QVBoxLayout;

namespace tavri {

class LocationService;
class MeasurementContentLayout;
class NetworkConnectionTypeService;
class TavriDatabaseRepository;
class TavriExpertController;
class TavriText;
class HyperlinkText;

using OpenReport = std::function<void(std::optional<TavriMeasurementEntity>)>;
// Builds the report of a row ahead of showing it; the action returned shows it.
using PrepareReport = std::function<std::function<void()>(std::optional<TavriMeasurementEntity>)>;

// What the home route hands the screen.
struct MeasurementLayoutScreenArgs {
    // What the screen works with, the window's; they outlive the screen. Without a controller
    // the screen stays empty; without a store the wide layout has no side panel.
    InterfaceMeasurementController* controller = nullptr;
    TavriExpertController* expert = nullptr;
    TavriDatabaseRepository* repository = nullptr;
    bool immediateMeasurement = false;
    bool autoMeasure = false;
    // The width of the window the page opens in, when its builder knows it: the layout for
    // it is then the first one built.
    int windowWidth = 0;
    // Passed by the route; the screen reads nothing through it.
    TavriStorageRepository storage;
    std::function<void()> onOpenHistory;
    // After a completed run, and from the latest-measurement list.
    OpenReport onOpenReport;
    OpenReport onOpenReportFromList;
    // When given, the report after a run is built while the run's end shows, and opened by
    // the action it returns in place of onOpenReport.
    PrepareReport onPrepareReport;
    // The router's one-page back, for the server-list dialog and for the period picker. Both
    // dialogs lie in the window's overlay layer, not on the router's stack, and close
    // themselves: a page back would leave the home page, so the screen keeps these unused.
    std::function<void()> onBackFromServerList;
    std::function<void()> onBackFromPeriodPicker;
    // True while another page (the developer menu) answers the controller's states.
    std::function<bool(QWidget* context)> statesHandledElsewhere;

    // The process's when not given; they outlive the screen.
    NetworkConnectionTypeService* connectionTypes = nullptr;
    const LocationService* location = nullptr;
    // Standard output and standard error when not given.
    std::ostream* console = nullptr;
    std::ostream* errors = nullptr;
};

// The veil over the screen while no connection was found: the message, "Fechar" and
// "Medir mesmo assim". It takes the focus, and Escape closes it.
class MeasurementConnectionErrorOverlayWidget final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kVeilAlpha = 209;
    static constexpr double kBlurSigma = 2;

    MeasurementConnectionErrorOverlayWidget(std::function<void()> onClose,
                                            std::function<void()> onMeasureAnyway,
                                            QWidget* parent = nullptr);

    HyperlinkText* closeAction() const { return close_; }
    HyperlinkText* measureAnywayAction() const { return measureAnyway_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    std::function<void()> onClose_;
    HyperlinkText* close_;
    HyperlinkText* measureAnyway_;
};

class MeasurementLayoutScreen final : public QWidget {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kReportDelay{1500};
    static constexpr std::chrono::milliseconds kInProgressToastDuration{5000};
    // The slow server list's notices: the second replaces the first, and the list's end
    // closes whichever shows.
    static inline const QString kServerListNoticeKey = QStringLiteral("serverListNotice");

    explicit MeasurementLayoutScreen(MeasurementLayoutScreenArgs args, QWidget* parent = nullptr);
    ~MeasurementLayoutScreen() override;

    bool isOverlayShown() const { return overlayShown_; }
    MeasurementConnectionErrorOverlayWidget* overlay() const { return overlay_; }
    // The wide or narrow layout shown now.
    MeasurementContentLayout* content() const { return content_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    using Self = QPointer<MeasurementLayoutScreen>;

    // Once the builder has placed the screen: the first loads and the start-up.
    void open();
    void followConnectionType();
    void onState(const MeasurementControllerState& state);
    void onCompleted(const MeasurementControllerState& state);
    void rebuild();
    void buildContent();
    void setOverlay(bool shown);
    bool isExpert() const;
    void measureAnyway();
    // Starts a run that nobody waits for.
    static void startDetached(Self self);
    static QCoro::Task<void> runToItsEnd(Self self, InterfaceMeasurementController* controller);

    static QCoro::Task<void> startUp(Self self);
    static QCoro::Task<void> measureImmediately(Self self);
    static QCoro::Task<ImmediateStart> attemptToAutoMeasure(Self self, bool isImmediateMeasurement,
                                                            std::string* reason);
    static QCoro::Task<void> onStartMeasurement(Self self);
    static QCoro::Task<ImmediateStart> attemptToStartMeasurement(
        Self self, InterfaceMeasurementController* controller);
    void showMeasurementInProgressToast();
    MeasurementConnectionErrorOverlayWidget* createErrorScreenOverlay();

    MeasurementLayoutScreenArgs args_;
    std::ostream* console_;
    std::ostream* errors_;
    bool overlayShown_ = false;
    InterfaceMeasurementController* controller_ = nullptr;
    TavriExpertController* expert_ = nullptr;
    // The server-list load of the opening: true once done, a failure once failed.
    std::shared_ptr<AsyncResult<bool>> serverListLoad_;
    Subscription connectionTypeSubscription_;
    std::shared_ptr<ImmediateMeasurementConsole> immediateConsole_;
    std::optional<bool> contentIsMobile_;
    QVBoxLayout* layout_;
    MeasurementContentLayout* content_ = nullptr;
    MeasurementConnectionErrorOverlayWidget* overlay_;
};

}  // namespace tavri

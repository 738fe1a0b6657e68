// common_ui/developer/developer_menu: the page for testing, reached by an app link only: it runs a
// chain of measurements with a pause between them, shows their progress, and erases the stored
// agent identity so that the next run registers a new agent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include "common_ui/home/measurement_layouts.h"
#include "tavri_common/peer_records.h"
#include "tavri_core/tavri_storage_repository.h"

// After the Qt headers: moc fails to parse <coroutine> when it comes first.
#include "tavri_common/async/replay_stream.h"

class QLineEdit;

namespace tavri {

class AppExitState;
class CircularProgressIndicator;
class IdMedidor;
class InterfaceMeasurementController;
class LocationService;
class NetworkConnectionTypeService;
class PeerSelection;
class TavriButton;
class TavriText;
class UiScheduler;
class ScreenWakeLock;

struct DeveloperMenuOptions {
    // The page shows no server and starts nothing without a controller.
    InterfaceMeasurementController* controller = nullptr;
    // The process's when null.
    LocationService* location = nullptr;
    // The server card's connection type: the process's when null.
    NetworkConnectionTypeService* connectionTypes = nullptr;
    // Makes the server list the card opens in its dialog, fed from `controller`; `mobile` on
    // mobile widths. Without one the card shows the server and opens nothing.
    std::function<QWidget*(InterfaceMeasurementController* controller, bool mobile)> serverList;
    TavriStorageRepository storage;
};

class DeveloperMenu final : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kNotANumber = "Esse campo necessita de um valor numérico válido";
    static constexpr const char* kNegativeInterval = "O intervalo deve ser 0 s no mínimo.";
    static constexpr const char* kErrorsSeen = "Um ou mais testes terminaram com erros!";
    static constexpr QRgb kWaitColor = 0xFFF44336;
    static constexpr int kServerCardWidth = 335;
    static constexpr int kServerCardHeight = 70;

    // `onBack` is the router's back action; the server list closes its own dialog.
    explicit DeveloperMenu(std::function<void()> onBack, DeveloperMenuOptions options = {},
                           QWidget* parent = nullptr);
    // Ends a pending pause at once; a run in progress goes on (it is the controller's).
    ~DeveloperMenu() override;

    // Validates the fields and runs the chain; completes when the chain has ended.
    QCoro::Task<void> startMeasurement();
    // Sets or clears the two error texts; whether a chain may start.
    bool areChainedMeasurementFieldsValid(std::optional<int64_t> count,
                                          std::optional<int64_t> interval);
    // The pause between two runs; ends early when the page goes.
    QCoro::Task<void> waitBetweenMeasurements(int64_t seconds);
    // Removes "agentId", then "agentToken".
    QCoro::Task<void> eraseAgentId();

    // A field's text read as a whole number, none when it is not one (or does not fit).
    static std::optional<int64_t> wholeNumber(const QString& text);
    // Whether a developer page of this process has asked for the location permission.
    static bool locationRequested();
    // The longest pause a timer can wait, in seconds.
    static constexpr int64_t kLongestPauseSeconds = 2'147'483;

    QLineEdit* countField() const { return countField_; }
    QLineEdit* intervalField() const { return intervalField_; }
    std::optional<QString> countError() const { return countError_; }
    std::optional<QString> intervalError() const { return intervalError_; }
    TavriButton* startButton() const { return startButton_; }
    TavriButton* eraseButton() const { return eraseButton_; }
    bool isRunning() const { return running_; }
    int current() const { return current_; }
    int64_t total() const { return total_; }
    // What the lines under the start button show now; empty when hidden.
    QString progressText() const;
    QString waitText() const;
    QString errorsText() const;
    QString statusText() const;
    CircularProgressIndicator* waitIndicator() const { return waitIndicator_; }
    bool eraseCardShown() const;
    IdMedidor* idMedidor() const { return idMedidor_; }
    PeerSelection* serverCard() const { return serverCard_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    static QCoro::Task<void> runChain(QPointer<DeveloperMenu> page,
                                      QPointer<InterfaceMeasurementController> controller,
                                      ScreenWakeLock* wakeLock, const AppExitState* exit);
    void attach();
    void rebuild();
    void rebuildServerCard();
    UiScheduler& scheduler() const;

    std::function<void()> onBack_;
    DeveloperMenuOptions options_;
    InterfaceMeasurementController* controller_ = nullptr;

    QLineEdit* countField_;
    QLineEdit* intervalField_;
    TavriText* countErrorText_;
    TavriText* intervalErrorText_;
    QWidget* serverSlot_;
    PeerSelection* serverCard_ = nullptr;
    // What the card shows, and in which width; it is made again only when one changes, so an
    // open server list stays open through the states of a run.
    std::optional<ServerCardInputs> serverCardInputs_;
    bool serverCardMobile_ = false;
    TavriButton* startButton_;
    QWidget* progressLine_;
    TavriText* progressText_;
    QWidget* waitLine_;
    CircularProgressIndicator* waitIndicator_;
    TavriText* waitText_;
    TavriText* errorsText_;
    TavriText* statusText_;
    QWidget* eraseCard_;
    IdMedidor* idMedidor_;
    TavriButton* eraseButton_;

    std::optional<QString> countError_;
    std::optional<QString> intervalError_;
    bool running_ = false;
    bool errorsSeen_ = false;
    int current_ = 0;
    int64_t total_ = 0;
    int64_t interval_ = 0;
    std::optional<int64_t> waitStart_;
    std::optional<AsyncResult<bool>> waitCompleter_;
};

}  // namespace tavri

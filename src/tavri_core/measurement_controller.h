// tavri_core/measurement_controller: the one object through which the screens load the server
// lists, choose a server, start and cancel a measurement and follow it. It holds no
// measurement logic: it sequences a run through the orchestrator, the context metrics and the
// result processor, and turns progress and failures into states.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "tavri_common/async/replay_stream.h"
#include "tavri_common/clock.h"
#include "tavri_common/measurement_records.h"
#include "tavri_core/context_metrics_service.h"
#include "tavri_core/measurement_controller_state.h"
#include "tavri_core/measurement_orchestrator_service.h"
#include "tavri_core/result_processor_service.h"
#include "tavri_core/state_holder.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {

// What the screens see of the controller. Everything is called and announced on the UI thread.
class InterfaceMeasurementController : public QObject,
                                       public StateHolder<MeasurementControllerState> {
    Q_OBJECT

  public:
    explicit InterfaceMeasurementController(QObject* parent = nullptr);

    // Loads the server lists; a failure reaches the caller.
    virtual QCoro::Task<void> populateAvailableLocalities() = 0;
    // The user's choice of one server for both families.
    virtual void setLocality(MeasurementPeerPtr peer) = 0;
    // Back to the automatic choice.
    virtual void setAutomaticLocality() = 0;
    virtual bool isMeasurementRunning() const = 0;
    // One whole measurement; completes when the run has ended; ignored while one runs.
    virtual QCoro::Task<void> startMeasure() = 0;
    // Views of the current run's live streams; a run started later replaces them.
    virtual ReplayStream<InstantBandwidthMeasure> bandwidthStream() const = 0;
    virtual ReplayStream<TestPacket> packetTrainStream() const = 0;
    // Asks for cancellation when the current state is one in progress.
    virtual void stopMeasurementIfAnyIsRunning() = 0;
    // The screen has shown the end of a run: back to MeasurementInitial.
    virtual void notifyUiCompleted() = 0;

  signals:
    void stateChanged(MeasurementControllerState state);

  protected:
    void onStateEmitted(const MeasurementControllerState& state) override;
};

class MeasurementControllerProduction final : public InterfaceMeasurementController {
  public:
    // The length of the train under load, the length of the bandwidth test.
    static constexpr std::chrono::milliseconds underLoadDuration{22'500};

    // `connectionTypeService` and `clock`: the run contexts' service and clock; the process's
    // when none is given.
    MeasurementControllerProduction(
        std::shared_ptr<InterfaceContextMetricsService> contextMetricsService,
        std::shared_ptr<InterfaceMeasurementOrchestratorService> orchestrator,
        std::shared_ptr<InterfaceResultProcessorService> resultProcessor,
        TavriStorageRepository storage = TavriStorageRepository(),
        NetworkConnectionTypeService* connectionTypeService = nullptr,
        const Clock* clock = nullptr);

    QCoro::Task<void> populateAvailableLocalities() override;
    void setLocality(MeasurementPeerPtr peer) override;
    void setAutomaticLocality() override;
    bool isMeasurementRunning() const override { return running_; }
    QCoro::Task<void> startMeasure() override;
    ReplayStream<InstantBandwidthMeasure> bandwidthStream() const override;
    ReplayStream<TestPacket> packetTrainStream() const override;
    void stopMeasurementIfAnyIsRunning() override;
    void notifyUiCompleted() override;

  private:
    // What a step of the controller holds while it waits: the services it awaits, which must
    // outlive its wait, and whether the controller is still there. The program's exit takes
    // the controller down without awaiting a list load or a cancelled run; such a step ends
    // when it resumes, announcing and storing nothing.
    struct Hold {
        QPointer<const QObject> controller;
        std::shared_ptr<InterfaceContextMetricsService> contextMetrics;
        std::shared_ptr<InterfaceMeasurementOrchestratorService> orchestrator;
        std::shared_ptr<InterfaceResultProcessorService> resultProcessor;

        bool gone() const { return controller.isNull(); }
        // Ends a run whose controller went, as a cancellation.
        void stopIfGone() const;
    };
    Hold hold() const;
    // `this` for callbacks that may run after the controller went.
    QPointer<MeasurementControllerProduction> guard() { return this; }

    // A new state of the kind, the current lists and selections carried over; its status is
    // written to the preferences (not awaited), whether it is announced or not.
    MeasurementControllerState makeState(MeasurementStateKind kind) const;
    void writeStatus(MeasurementStatus status) const;
    void emitTimeoutState(std::string message, std::chrono::milliseconds duration);
    void emitTimeoutCompletedState();
    void logAndEmitErrorState(const std::exception_ptr& error, const std::string& logMessage,
                              const std::string& userMessage,
                              std::optional<std::string> stackTrace);
    // Turns a failure of the run's steps into its log line and state.
    void handleRunFailure(const std::exception_ptr& error);
    // The first set-up state, the running flag and the run's live streams.
    void enterSetup();
    // A new run's context, carrying `selection`.
    MeasurementContextPtr makeRunContext(
        const std::shared_ptr<PeerSelectionResult>& selection) const;
    // The steps of a run from the choice of its servers on.
    QCoro::Task<void> runSteps(MeasurementContextPtr context);
    // Stores, uploads and announces a run that was not cancelled; without a context (the run
    // failed before it existed) nothing is stored.
    QCoro::Task<void> finishRun(MeasurementContextPtr context,
                                std::shared_ptr<PeerSelectionResult> selection);
    QCoro::Task<void> storeAndUpload(MeasurementContextPtr context);
    void onMeasurementEnd();
    void stopMeasurement();
    bool shouldCancel() const { return orchestrator_->shouldCancel(); }

    std::shared_ptr<InterfaceContextMetricsService> contextMetrics_;
    std::shared_ptr<InterfaceMeasurementOrchestratorService> orchestrator_;
    std::shared_ptr<InterfaceResultProcessorService> resultProcessor_;
    TavriStorageRepository storage_;
    NetworkConnectionTypeService* connectionTypeService_;
    const Clock* clock_;
    bool running_ = false;
};

}  // namespace tavri

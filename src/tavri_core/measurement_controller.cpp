/*
 * Drives a measurement run as a series of emitted states: setup, packet trains, bandwidth,
 * storing, completion. startMeasure is the spine: it prepares the run, awaits runSteps, turns a
 * failure into a log entry or an error state, ends the services and goes on to finishRun or to the
 * cancelled state. Server choice lives in the current state and is handed from one state to the
 * next. The controller may be destroyed while a coroutine is suspended, so the coroutines keep the
 * services in a Hold and ask gone() before they touch a member again.
 */
#include "tavri_core/measurement_controller.h"

#include <utility>

#include "tavri_common/async/detach.h"
#include "tavri_common/async/join.h"
#include "tavri_common/clock.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/http_client.h"
#include "tavri_common/logging.h"
#include "tavri_database/sql.h"

namespace tavri {
namespace {

using K = MeasurementStateKind;

Logger& logger() {
    return Logger::get("ControllerProdLogger");
}

constexpr std::string_view kStatusKey = "measurement_status";

// The head of a list is the automatic choice; an empty list gives null, meaning no server for that
// family.
MeasurementPeerPtr firstOf(const std::vector<MeasurementPeerPtr>& peers) {
    return peers.empty() ? nullptr : peers.front();
}

std::string httpUserMessage(HttpErrorKind kind) {
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // kind is added. Such a kind would still get the general text below.
    switch (kind) {
        case HttpErrorKind::connectTimeout:
        case HttpErrorKind::sendTimeout:
        case HttpErrorKind::receiveTimeout:
            return "O medidor não recebeu uma resposta do servidor!";
        case HttpErrorKind::badCertificate:
            return "Não foi possível estabelecer uma conexão segura com o servidor.";
        case HttpErrorKind::badResponse:
            return "O servidor respondeu de forma inesperada.";
        case HttpErrorKind::cancelled:
            return "Uma requisição de rede foi cancelada...";
        case HttpErrorKind::connectionError:
            return "Sem conexão com o servidor de medição.";
        case HttpErrorKind::bodyTooLarge:
        case HttpErrorKind::unknown:
            break;
    }
    return "Um erro desconhecido de rede ocorreu.";
}

// What a user can be shown of why storing failed: the program's own text for its failures,
// the store's cause without the statement it ran.
std::string failureText(const std::exception_ptr& error) {
    // An exception_ptr cannot be inspected, so it is thrown again to let the handlers sort it by
    // type.
    try {
        std::rethrow_exception(error);
    } catch (const TavriBaseException& failure) {
        return failure.userMessage().empty() ? failure.message() : failure.userMessage();
    } catch (...) {
        return sql::failureCause(error);
    }
}

std::optional<std::string> traceOf(const TavriBaseException& error) {
    if (!error.stackTrace())
        return std::nullopt;
    return error.stackTrace()->toString();
}

}  // namespace

InterfaceMeasurementController::InterfaceMeasurementController(QObject* parent)
    : QObject(parent),
      StateHolder("MeasurementControllerProduction",
                  MeasurementControllerState(K::measurementInitial)) {}

// Passes the state on as a Qt signal, so receivers can connect to stateChanged and need not know
// StateHolder.
void InterfaceMeasurementController::onStateEmitted(const MeasurementControllerState& state) {
    emit stateChanged(state);
}

// A null clock is replaced here, while a null connection type service is kept as it is:
// MeasurementContext puts the process's service in its place.
MeasurementControllerProduction::MeasurementControllerProduction(
    std::shared_ptr<InterfaceContextMetricsService> contextMetricsService,
    std::shared_ptr<InterfaceMeasurementOrchestratorService> orchestrator,
    std::shared_ptr<InterfaceResultProcessorService> resultProcessor,
    TavriStorageRepository storage, NetworkConnectionTypeService* connectionTypeService,
    const Clock* clock)
    : contextMetrics_(std::move(contextMetricsService)),
      orchestrator_(std::move(orchestrator)),
      resultProcessor_(std::move(resultProcessor)),
      storage_(storage),
      connectionTypeService_(connectionTypeService),
      clock_(clock != nullptr ? clock : &Clock::system()) {
    // The initial state was made before the storage was at hand.
    writeStatus(state().status);
}

// Meant for the line after a co_await. The exception it raises unwinds to a catch that keeps it,
// and gone() is asked again there before any handling, so a vanished controller is not logged as a
// user's cancel.
void MeasurementControllerProduction::Hold::stopIfGone() const {
    if (gone())
        CancelMeasurementException::raise();
}

// Holds the services next to the guarded controller, so a coroutine that resumes after the
// controller went can still end them, as startMeasure does.
MeasurementControllerProduction::Hold MeasurementControllerProduction::hold() const {
    return Hold{this, contextMetrics_, orchestrator_, resultProcessor_};
}

// Carries over the four locality fields and nothing else. Context, message, selection result and
// the manual mark have to be set by the caller whenever they should survive the change of state.
// The status is handed to storage here, before the caller emits the state.
MeasurementControllerState MeasurementControllerProduction::makeState(K kind) const {
    MeasurementControllerState next(kind);
    next.availableLocalitiesV4 = state().availableLocalitiesV4;
    next.availableLocalitiesV6 = state().availableLocalitiesV6;
    next.selectedLocalityV4 = state().selectedLocalityV4;
    next.selectedLocalityV6 = state().selectedLocalityV6;
    writeStatus(next.status);
    return next;
}

void MeasurementControllerProduction::writeStatus(MeasurementStatus status) const {
    // Nothing reads the key back; a failing write only reaches the log.
    detachTask(storage_.addStringValueByKey(std::string(kStatusKey),
                                            std::string(measurementStatusName(status))),
               "measurement_status write");
}

QCoro::Task<void> MeasurementControllerProduction::populateAvailableLocalities() {
    // Built without makeState so that the old lists and the old choice are dropped while new ones
    // are fetched. That is why the status is written by hand.
    MeasurementControllerState loading(K::measurementInitial);
    loading.isLoadingServiceList = true;
    writeStatus(loading.status);
    emitState(std::move(loading));

    const Hold held = hold();
    std::optional<PeerSelectionResult> result;
    std::exception_ptr failure;
    // The callbacks are made outside the co_await: GCC 12 destroys temporaries with
    // destructors inside one wrongly.
    QCoro::Task<PeerSelectionResult> fetch = held.orchestrator->fetchAvailablePeerList(
        [self = guard()] {
            // The fetch can outlive the controller; the guard then tests false and the notice is
            // dropped.
            if (self)
                self->emitTimeoutCompletedState();
        },
        [self = guard()](std::string message, std::chrono::milliseconds duration) {
            if (self)
                self->emitTimeoutState(std::move(message), duration);
        });
    // The failure is kept and thrown again below so that the gone() check comes first. A living
    // caller gets it as an exception, not as a state.
    try {
        result.emplace(co_await std::move(fetch));
    } catch (...) {
        failure = std::current_exception();
    }
    // Whoever asked went with the controller (the program is ending): nobody to tell.
    if (held.gone())
        co_return;
    if (failure)
        std::rethrow_exception(failure);
    // Shared because later states and the next run pass this same object along; makeRunContext
    // reads it when a run starts.
    auto selection = std::make_shared<PeerSelectionResult>(std::move(*result));
    MeasurementControllerState loaded = makeState(K::measurementInitial);
    loaded.availableLocalitiesV4 = selection->peersV4;
    loaded.availableLocalitiesV6 = selection->peersV6;
    loaded.selectedLocalityV4 = firstOf(selection->peersV4);
    loaded.selectedLocalityV6 = firstOf(selection->peersV6);
    loaded.peerSelectionResult = selection;
    loaded.peerManuallySelected = false;
    emitState(std::move(loaded));
}

void MeasurementControllerProduction::emitTimeoutState(std::string message,
                                                       std::chrono::milliseconds duration) {
    // running_ tells a server list fetched on its own from one fetched during a run's setup, and
    // so picks the kind of notice.
    MeasurementControllerState notice = makeState(
        running_ ? K::measurementTimeoutStatePerformingSetup : K::measurementTimeoutStateInitial);
    notice.message = std::move(message);
    notice.duration = duration;
    // makeState does not copy the count, so it is read from the state being replaced. Notices in a
    // row count on, 1, 2, 3, while a state of another kind in between starts the count over.
    notice.timeoutAttempts = state().timeoutAttempts + 1;
    notice.peerManuallySelected = state().peerManuallySelected;
    notice.isLoadingServiceList = true;
    emitState(std::move(notice));
}

void MeasurementControllerProduction::emitTimeoutCompletedState() {
    // The notice's message, duration and attempt count are left behind, as makeState does not copy
    // them.
    MeasurementControllerState closed =
        makeState(running_ ? K::measurementTimeoutCompletedStatePerformingSetup
                           : K::measurementTimeoutCompletedStateInitial);
    closed.peerManuallySelected = state().peerManuallySelected;
    closed.peerSelectionResult = state().peerSelectionResult;
    emitState(std::move(closed));
}

void MeasurementControllerProduction::setLocality(MeasurementPeerPtr peer) {
    // The one chosen server stands for both families. The manual mark set here reaches the run
    // through enterSetup and makeRunContext.
    MeasurementControllerState chosen = makeState(K::measurementInitial);
    chosen.selectedLocalityV4 = peer;
    chosen.selectedLocalityV6 = peer;
    chosen.peerManuallySelected = true;
    chosen.peerSelectionResult = state().peerSelectionResult;
    emitState(std::move(chosen));
}

void MeasurementControllerProduction::setAutomaticLocality() {
    // Returns to the head of each list already at hand, the same choice
    // populateAvailableLocalities makes, without a new fetch.
    MeasurementControllerState automatic = makeState(K::measurementInitial);
    automatic.selectedLocalityV4 = firstOf(automatic.availableLocalitiesV4);
    automatic.selectedLocalityV6 = firstOf(automatic.availableLocalitiesV6);
    automatic.peerSelectionResult = state().peerSelectionResult;
    emitState(std::move(automatic));
}

void MeasurementControllerProduction::notifyUiCompleted() {
    // Lets go of the finished run's context but keeps the selection result, which the next
    // startMeasure takes from the state.
    MeasurementControllerState initial = makeState(K::measurementInitial);
    initial.peerSelectionResult = state().peerSelectionResult;
    emitState(std::move(initial));
}

ReplayStream<InstantBandwidthMeasure> MeasurementControllerProduction::bandwidthStream() const {
    return orchestrator_->bandwidthStream();
}

ReplayStream<TestPacket> MeasurementControllerProduction::packetTrainStream() const {
    return orchestrator_->packetTrainStream();
}

void MeasurementControllerProduction::stopMeasurementIfAnyIsRunning() {
    if (!state().isInProgress())
        return;
    logger().info("* Attempting to cancel measurement in progress.");
    // This only asks for the stop. The run's own coroutine notices it later, and startMeasure then
    // emits the cancelled state, so the state has not changed when this returns.
    orchestrator_->cancelMeasurements();
}

void MeasurementControllerProduction::logAndEmitErrorState(const std::exception_ptr& error,
                                                           const std::string& logMessage,
                                                           const std::string& userMessage,
                                                           std::optional<std::string> stackTrace) {
    // logMessage goes to the log alone and userMessage to the state alone, so technical detail
    // stays off the screen.
    logger().log(LogLevel::severe, "Aborting measurement due to error: " + logMessage,
                 describeException(error), std::move(stackTrace));
    MeasurementControllerState failed = makeState(K::measurementError);
    failed.message = userMessage;
    emitState(std::move(failed));
}

// Only reports; it does not end the run. After an error state startMeasure still goes on to
// finishRun, so results gathered before the failure can be stored. A cancel emits nothing here,
// because startMeasure emits its state. The cancel handler stands first so that no broader handler
// takes it.
void MeasurementControllerProduction::handleRunFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelMeasurementException&) {
        logger().warning("Aborting measurement due to user cancelation.");
    } catch (const TavriBaseException& failure) {
        logAndEmitErrorState(error, failure.message(), failure.userMessage(), traceOf(failure));
    } catch (const HttpError& failure) {
        // The trace is taken at this point, so it shows the handling and not the place of the
        // throw.
        logAndEmitErrorState(
            error, "HTTP client error (" + std::string(httpErrorKindName(failure.kind())) + ")",
            httpUserMessage(failure.kind()), StackTrace::current().toString());
    } catch (...) {
        logAndEmitErrorState(error, "Untreated exception at startMeasure.",
                             "Um erro ocorreu durante a medição...",
                             StackTrace::current().toString());
    }
}

QCoro::Task<void> MeasurementControllerProduction::runSteps(MeasurementContextPtr context) {
    const Hold held = hold();
    // The chosen servers are read from the state now. The callback brings back the lists and the
    // servers settled on, and a second setup state shows them.
    QCoro::Task<void> preparing = held.orchestrator->prepareMeasurementEnvironment(
        context, state().selectedLocalityV4, state().selectedLocalityV6,
        [this, self = guard()](std::vector<MeasurementPeerPtr> v4,
                               std::vector<MeasurementPeerPtr> v6, MeasurementPeerPtr peerV4,
                               MeasurementPeerPtr peerV6) {
            // `this` is captured only to reach the members, and is used only after the guard has
            // shown that the controller still exists.
            if (!self)
                return;
            MeasurementControllerState chosen = makeState(K::measurementControllerPerformingSetup);
            chosen.availableLocalitiesV4 = std::move(v4);
            chosen.availableLocalitiesV6 = std::move(v6);
            chosen.selectedLocalityV4 = std::move(peerV4);
            chosen.selectedLocalityV6 = std::move(peerV6);
            chosen.peerManuallySelected = state().peerManuallySelected;
            chosen.peerSelectionResult = state().peerSelectionResult;
            emitState(std::move(chosen));
        });
    co_await std::move(preparing);
    // Must come directly after the await: makeState, state() and shouldCancel() below all read the
    // controller.
    held.stopIfGone();

    MeasurementControllerState trains = makeState(K::measurementControllerPacketTrainInProgress);
    // The first state of the run that carries the context, from which a screen can read results as
    // they are appended.
    trains.measurementContext = context;
    trains.peerManuallySelected = state().peerManuallySelected;
    emitState(std::move(trains));
    // Catches a stop asked for during setup, or by a receiver of the state just emitted, before
    // the trains start.
    if (shouldCancel())
        CancelMeasurementException::raise();

    // Both tasks get this same signal and the same context; the DNS measurement is started
    // alongside the latency tests and not after them.
    LatencyPhaseSignal signal;
    co_await awaitBoth<void, void>(held.orchestrator->runLatencyTests(context, signal),
                                   held.orchestrator->runDnsMeasurement(context, signal));
    held.stopIfGone();

    MeasurementControllerState trainsDone = makeState(K::measurementControllerPacketTrainCompleted);
    trainsDone.measurementContext = context;
    trainsDone.peerManuallySelected = state().peerManuallySelected;
    emitState(std::move(trainsDone));

    // The callback emits a bandwidth state each time it is called, with the direction it is given,
    // so the screen can follow the change from one direction to the other.
    QCoro::Task<void> loaded = held.orchestrator->startBandwidthAndLatencyMeasurements(
        context, underLoadDuration,
        [this, self = guard()](Direction direction, MeasurementContextPtr run) {
            if (!self)
                return;
            MeasurementControllerState bandwidth =
                makeState(K::measurementControllerBandwidthInProgress);
            bandwidth.direction = direction;
            bandwidth.measurementContext = std::move(run);
            bandwidth.peerManuallySelected = state().peerManuallySelected;
            emitState(std::move(bandwidth));
        });
    co_await std::move(loaded);
    held.stopIfGone();
    // The phase may return normally although a stop was asked for. Raising here gives that case
    // the same path and log entry as a cancel that threw.
    if (shouldCancel())
        CancelMeasurementException::raise();
}

void MeasurementControllerProduction::enterSetup() {
    MeasurementControllerState setup = makeState(K::measurementControllerPerformingSetup);
    setup.peerManuallySelected = state().peerManuallySelected;
    setup.peerSelectionResult = state().peerSelectionResult;
    emitState(std::move(setup));
    // Set without a co_await since startMeasure tested it, so a call arriving later from the event
    // loop finds it true and returns at once.
    running_ = true;
    orchestrator_->resetStreams();
}

MeasurementContextPtr MeasurementControllerProduction::makeRunContext(
    const std::shared_ptr<PeerSelectionResult>& selection) const {
    // A run's timestamps come from the process clock: bring it back to the wall clock
    // between runs, never during one.
    clock_->reanchorIfDrifted();
    auto context = std::make_shared<MeasurementContext>(state().peerManuallySelected,
                                                        connectionTypeService_, *clock_);
    // Null when no server list was loaded, and the context's fields then stay empty. The context
    // gets a copy, so the run cannot change the object the states share.
    if (selection) {
        context->peerSelectionResult = *selection;
        context->autonomousSystemV4 = selection->autonomousSystemV4;
        context->autonomousSystemV6 = selection->autonomousSystemV6;
    }
    return context;
}

QCoro::Task<void> MeasurementControllerProduction::startMeasure() {
    if (running_)
        co_return;
    // Held apart from the context: a run that fails before its context exists still hands
    // the server lists on to the next run.
    const std::shared_ptr<PeerSelectionResult> selection = state().peerSelectionResult;
    // Stays null when enterSetup or makeRunContext throws; finishRun then skips storing and goes
    // straight to the completed state.
    MeasurementContextPtr context;
    std::exception_ptr failure;
    const Hold held = hold();
    try {
        enterSetup();
        context = makeRunContext(selection);
        contextMetrics_->initialize();
        co_await runSteps(context);
    } catch (...) {
        // Only kept here, because a handler may not contain a co_await and the run has more to
        // await. It also lets gone() be asked before the failure is handled.
        failure = std::current_exception();
    }
    if (held.gone()) {
        // Nothing is stored for a run whose controller went; its services end it.
        held.contextMetrics->onMeasurementEnd();
        held.orchestrator->onMeasurementEnd();
        held.orchestrator->stopMeasurement();
        co_return;
    }
    if (failure)
        handleRunFailure(failure);

    onMeasurementEnd();
    // The request to stop decides the ending, not the kind of failure: a run that broke with
    // another error after a stop was asked for still ends cancelled, and nothing of it is stored.
    if (shouldCancel()) {
        MeasurementControllerState cancelled = makeState(K::measurementControllerCancelled);
        cancelled.peerSelectionResult = context ? selection : nullptr;
        emitState(std::move(cancelled));
    } else {
        co_await finishRun(context, selection);
        if (held.gone()) {
            held.orchestrator->stopMeasurement();
            co_return;
        }
    }
    // running_ stays true until here, so no new run can begin while this one is still being stored
    // and uploaded.
    stopMeasurement();
}

QCoro::Task<void> MeasurementControllerProduction::finishRun(
    MeasurementContextPtr context, std::shared_ptr<PeerSelectionResult> selection) {
    MeasurementControllerState finishing = makeState(K::measurementControllerFinishingMeasurement);
    finishing.measurementContext = context;
    finishing.peerManuallySelected = state().peerManuallySelected;
    emitState(std::move(finishing));

    // The finishing state is emitted either way; without a context there is nothing to store.
    if (context) {
        const Hold held = hold();
        co_await storeAndUpload(context);
        if (held.gone())
            co_return;
    }

    // Reached by failed runs as well. The context's storedMeasurementId and saveFailure tell the
    // screens whether the run was kept.
    MeasurementControllerState completed = makeState(K::measurementControllerCompleted);
    completed.measurementContext = context;
    completed.peerSelectionResult = std::move(selection);
    // The manual mark lasts for one run: enterSetup reads it from the state, so setLocality has to
    // set it again.
    completed.peerManuallySelected = false;
    emitState(std::move(completed));
}

QCoro::Task<void> MeasurementControllerProduction::storeAndUpload(MeasurementContextPtr context) {
    // Both are meant to handle their own failures; should one fail all the same, the run
    // still completes. The result processor writes to the database of the controller's
    // owner: once the controller went, the run goes no further.
    const Hold held = hold();
    std::exception_ptr failure;
    try {
        // The order matters: the context metrics must be in the list before standardizeResults
        // goes over it, and the save has to see the standardized results.
        co_await held.contextMetrics->appendContextMetrics(context);
        held.stopIfGone();
        held.resultProcessor->standardizeResults(context);
        std::exception_ptr saving;
        // Has a try of its own so that a failed save does not skip sendPendingReports, which still
        // gets its turn.
        try {
            co_await held.resultProcessor->saveMeasurementAndReport(context);
        } catch (...) {
            saving = std::current_exception();
        }
        held.stopIfGone();
        if (saving) {
            logger().severe("Encountered an error while trying to save measurement to DB.", saving);
            context->saveFailure = failureText(saving);
        }
        co_await held.resultProcessor->sendPendingReports(context);
    } catch (...) {
        // Also takes the exception stopIfGone raises; the gone() check below then leaves without a
        // log entry.
        failure = std::current_exception();
    }
    if (held.gone())
        co_return;
    if (failure) {
        logger().severe("Finishing the measurement failed; the run completes all the same.",
                        failure);
        // The failure goes out as an error beside the states, as finishRun still emits the
        // completed state.
        addError(failure);
        // Failing before its save, the run stored nothing; the screens say so all the same.
        if (!context->storedMeasurementId && !context->saveFailure)
            context->saveFailure = failureText(failure);
    }
}

// For a living controller; startMeasure makes the same two calls through its Hold when the
// controller is gone.
void MeasurementControllerProduction::onMeasurementEnd() {
    contextMetrics_->onMeasurementEnd();
    orchestrator_->onMeasurementEnd();
}

void MeasurementControllerProduction::stopMeasurement() {
    // From here on startMeasure accepts a new run.
    running_ = false;
    orchestrator_->stopMeasurement();
}

}  // namespace tavri

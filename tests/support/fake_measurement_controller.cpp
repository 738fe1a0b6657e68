/*
 * Logs the operations called on it by name, then runs the script the test gave for the operation,
 * if any. Scripts get the controller itself, so one can announce states in the middle of an
 * operation; an asynchronous operation finishes only when its script does. States go out through
 * emitState() of the base class, whether a test or a script sets them.
 */
#include "support/fake_measurement_controller.h"

#include <algorithm>
#include <utility>

namespace tavri::test {

FakeMeasurementController::FakeMeasurementController(QObject* parent)
    : InterfaceMeasurementController(parent) {}

void FakeMeasurementController::setState(MeasurementControllerState state) {
    emitState(std::move(state));
}

void FakeMeasurementController::setKind(MeasurementStateKind kind) {
    setState(MeasurementControllerState(kind));
}

int FakeMeasurementController::count(const std::string& operation) const {
    // Whole names are compared, so a misspelt one counts 0.
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), operation));
}

QCoro::Task<void> FakeMeasurementController::populateAvailableLocalities() {
    calls_.push_back("populateAvailableLocalities");
    if (onPopulate)
        co_await onPopulate(*this);
}

void FakeMeasurementController::setLocality(MeasurementPeerPtr peer) {
    calls_.push_back("setLocality");
    lastLocality = std::move(peer);
}

void FakeMeasurementController::setAutomaticLocality() {
    calls_.push_back("setAutomaticLocality");
}

QCoro::Task<void> FakeMeasurementController::startMeasure() {
    calls_.push_back("startMeasure");
    if (onStartMeasure)
        co_await onStartMeasure(*this);
}

void FakeMeasurementController::stopMeasurementIfAnyIsRunning() {
    calls_.push_back("stopMeasurementIfAnyIsRunning");
    if (onStop)
        onStop(*this);
}

void FakeMeasurementController::notifyUiCompleted() {
    calls_.push_back("notifyUiCompleted");
    if (onNotifyUiCompleted)
        return onNotifyUiCompleted(*this);
    // Starts from a default state and takes over just the locality lists, the selections and the
    // peer selection result, so that anything else the finished measurement left is dropped.
    MeasurementControllerState next;
    next.availableLocalitiesV4 = state().availableLocalitiesV4;
    next.availableLocalitiesV6 = state().availableLocalitiesV6;
    next.selectedLocalityV4 = state().selectedLocalityV4;
    next.selectedLocalityV6 = state().selectedLocalityV6;
    next.peerSelectionResult = state().peerSelectionResult;
    setState(std::move(next));
}

}  // namespace tavri::test

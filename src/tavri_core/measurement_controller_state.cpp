/*
 * Derives a state's starting status, direction and loading flag from its kind, names kinds and
 * statuses as text, and compares states. The family tests read nothing but kind_, which is set
 * before the constructor's body runs, so the constructor can build on them. Fields changed later
 * do not move a state to another family.
 */
#include "tavri_core/measurement_controller_state.h"

#include <algorithm>

namespace tavri {
namespace {

using K = MeasurementStateKind;

// Null equals null and nothing else. Two pointers to one object are equal without a comparison by
// value.
bool samePeer(const MeasurementPeerPtr& a, const MeasurementPeerPtr& b) {
    if (!a || !b)
        return !a && !b;
    return a == b || *a == *b;
}

// The four-iterator form makes lists of different lengths unequal instead of reading past the
// shorter one. Order counts: the same servers in another order are another list.
bool samePeers(const std::vector<MeasurementPeerPtr>& a, const std::vector<MeasurementPeerPtr>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), samePeer);
}

}  // namespace

std::string_view measurementStatusName(MeasurementStatus status) {
    switch (status) {
        case MeasurementStatus::initial:
            return "initial";
        case MeasurementStatus::inProgress:
            return "inProgress";
        case MeasurementStatus::done:
            return "done";
        case MeasurementStatus::error:
            return "error";
    }
    // Reached just by a value outside the enumerators, such as one cast from an integer.
    return "initial";
}

std::string_view stateKindName(MeasurementStateKind kind) {
    switch (kind) {
        case K::measurementInitial:
            return "MeasurementInitial";
        case K::measurementTimeoutStateInitial:
            return "MeasurementTimeoutStateInitial";
        case K::measurementTimeoutCompletedStateInitial:
            return "MeasurementTimeoutCompletedStateInitial";
        case K::measurementControllerPerformingSetup:
            return "MeasurementControllerPerformingSetup";
        case K::measurementTimeoutStatePerformingSetup:
            return "MeasurementTimeoutStatePerformingSetup";
        case K::measurementTimeoutCompletedStatePerformingSetup:
            return "MeasurementTimeoutCompletedStatePerformingSetup";
        case K::measurementControllerPacketTrainInProgress:
            return "MeasurementControllerPacketTrainInProgress";
        case K::measurementControllerPacketTrainCompleted:
            return "MeasurementControllerPacketTrainCompleted";
        case K::measurementControllerBandwidthInProgress:
            return "MeasurementControllerBandwidthInProgress";
        case K::measurementControllerFinishingMeasurement:
            return "MeasurementControllerFinishingMeasurement";
        case K::measurementControllerCompleted:
            return "MeasurementControllerCompleted";
        case K::measurementControllerCancelled:
            return "MeasurementControllerCancelled";
        case K::measurementError:
            return "MeasurementError";
    }
    return "MeasurementInitial";
}

// Kinds outside these branches keep the initial status. For example,
// measurementControllerPacketTrainCompleted is still inProgress, because the run goes on after its
// trains, while measurementControllerFinishingMeasurement already counts as done.
MeasurementControllerState::MeasurementControllerState(MeasurementStateKind kind) : kind_(kind) {
    if (isInProgress())
        status = MeasurementStatus::inProgress;
    else if (isCompleted())
        status = MeasurementStatus::done;
    else if (kind == K::measurementControllerCancelled || kind == K::measurementError)
        status = MeasurementStatus::error;
    // The remaining kinds leave the direction empty, which differs from Direction::initial: an
    // error state has the latter, a cancelled one has no direction.
    if (kind == K::measurementControllerPacketTrainInProgress ||
        kind == K::measurementControllerPacketTrainCompleted)
        direction = Direction::packetTrain;
    else if (kind == K::measurementError)
        direction = Direction::initial;
    else if (kind == K::measurementControllerBandwidthInProgress)
        direction = Direction::download;  // until the run names the samples' direction
    // The two timeout-completed kinds keep the flag false, so passing from a notice to its
    // completion ends the loading mark.
    if (kind == K::measurementTimeoutStateInitial ||
        kind == K::measurementTimeoutStatePerformingSetup)
        isLoadingServiceList = true;
}

bool MeasurementControllerState::isInitial() const {
    return kind_ == K::measurementInitial || kind_ == K::measurementTimeoutStateInitial ||
           kind_ == K::measurementTimeoutCompletedStateInitial;
}

bool MeasurementControllerState::isPerformingSetup() const {
    return kind_ == K::measurementControllerPerformingSetup ||
           kind_ == K::measurementTimeoutStatePerformingSetup ||
           kind_ == K::measurementTimeoutCompletedStatePerformingSetup;
}

// The finishing kind is not included: a test for a run in progress turns false there, before
// measurementControllerCompleted.
bool MeasurementControllerState::isInProgress() const {
    return isPerformingSetup() || kind_ == K::measurementControllerPacketTrainInProgress ||
           kind_ == K::measurementControllerPacketTrainCompleted ||
           kind_ == K::measurementControllerBandwidthInProgress;
}

bool MeasurementControllerState::isCompleted() const {
    return kind_ == K::measurementControllerFinishingMeasurement ||
           kind_ == K::measurementControllerCompleted;
}

// peerSelectionResult is compared by pointer, so two separate results with equal contents make the
// states differ. Two notices of one kind that differ just in text or duration are equal;
// timeoutAttempts can still tell them apart.
bool MeasurementControllerState::operator==(const MeasurementControllerState& other) const {
    return kind_ == other.kind_ && samePeers(availableLocalitiesV4, other.availableLocalitiesV4) &&
           samePeers(availableLocalitiesV6, other.availableLocalitiesV6) &&
           samePeer(selectedLocalityV4, other.selectedLocalityV4) &&
           samePeer(selectedLocalityV6, other.selectedLocalityV6) && status == other.status &&
           direction == other.direction && timeoutAttempts == other.timeoutAttempts &&
           peerManuallySelected == other.peerManuallySelected &&
           peerSelectionResult == other.peerSelectionResult &&
           isLoadingServiceList == other.isLoadingServiceList;
}

}  // namespace tavri

// tavri_core/measurement_controller_state: the states the measurement controller announces,
// one immutable value per phase of loading the server list and of a run, read by the screens.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer_selection/peer_selection_service.h"
#include "tavri_common/enums.h"
#include "tavri_common/peer_records.h"
#include "tavri_core/measurement_context.h"

namespace tavri {

// Its names are also its stored texts.
enum class MeasurementStatus { initial, inProgress, done, error };

std::string_view measurementStatusName(MeasurementStatus status);

// The thirteen kinds. The families: MeasurementInitial (the first three), MeasurementInProgress
// (PerformingSetup to BandwidthInProgress; the three PerformingSetup kinds derive from
// MeasurementControllerPerformingSetup) and MeasurementCompleted (Finishing, Completed).
enum class MeasurementStateKind {
    measurementInitial,
    measurementTimeoutStateInitial,
    measurementTimeoutCompletedStateInitial,
    measurementControllerPerformingSetup,
    measurementTimeoutStatePerformingSetup,
    measurementTimeoutCompletedStatePerformingSetup,
    measurementControllerPacketTrainInProgress,
    measurementControllerPacketTrainCompleted,
    measurementControllerBandwidthInProgress,
    measurementControllerFinishingMeasurement,
    measurementControllerCompleted,
    measurementControllerCancelled,
    measurementError,
};

// "MeasurementInitial", "MeasurementControllerPerformingSetup", ...
std::string_view stateKindName(MeasurementStateKind kind);

class MeasurementControllerState {
  public:
    // A state of the kind with every field at its default; status and direction are the
    // kind's.
    explicit MeasurementControllerState(
        MeasurementStateKind kind = MeasurementStateKind::measurementInitial);

    MeasurementStateKind kind() const { return kind_; }
    std::string_view kindName() const { return stateKindName(kind_); }

    // The family tests.
    bool isInitial() const;     // a MeasurementInitial
    bool isInProgress() const;  // one of the six kinds of MeasurementInProgress
    bool isCompleted() const;   // a MeasurementCompleted
    // A MeasurementControllerPerformingSetup (of the three kinds).
    bool isPerformingSetup() const;

    // The eleven fields, in order.
    std::vector<MeasurementPeerPtr> availableLocalitiesV4;  // IPv4 servers in priority order
    std::vector<MeasurementPeerPtr> availableLocalitiesV6;
    MeasurementPeerPtr selectedLocalityV4;  // null: none
    MeasurementPeerPtr selectedLocalityV6;
    MeasurementStatus status = MeasurementStatus::initial;
    std::optional<Direction> direction;
    MeasurementContextPtr measurementContext;
    int timeoutAttempts = 0;
    bool peerManuallySelected = false;
    // Carried from state to state, never copied: states compare it as the same object.
    std::shared_ptr<PeerSelectionResult> peerSelectionResult;
    bool isLoadingServiceList = false;

    // Of the two notice kinds: the text to show and for how long; of MeasurementError: the
    // text for the user.
    std::string message;
    std::chrono::milliseconds duration{0};

    // Same kind and equal fields, the run context, the message and the duration left out;
    // servers compare by value.
    bool operator==(const MeasurementControllerState& other) const;

  private:
    MeasurementStateKind kind_;
};

}  // namespace tavri

/*
 * Pins down two properties of the controller's state object. The first test builds a state from
 * its kind alone and checks the status, direction and predicates that follow from it. The second
 * starts from equal states and changes one part at a time, which shows what equality looks at; the
 * controller tests rely on this, since a state equal to the current one is not announced again.
 */
#include "tavri_core/measurement_controller_state.h"

#include "orchestrator_fakes.h"

#include <gtest/gtest.h>

namespace tavri {
namespace {

using K = MeasurementStateKind;
using S = MeasurementStatus;

TEST(MeasurementControllerState, EachKindHasItsStatusDirectionAndFamily) {
    struct Row {
        K kind;
        S status;
        std::optional<Direction> direction;
        bool initial, inProgress, completed;
    };
    // Some rows are easy to get wrong: a completed packet train is still in progress, and
    // finishing already counts as done. Cancelled and failed runs share the error status and
    // answer false to all three predicates, but only the failed one has a direction,
    // Direction::initial.
    const Row rows[] = {
        {K::measurementInitial, S::initial, std::nullopt, true, false, false},
        {K::measurementTimeoutStateInitial, S::initial, std::nullopt, true, false, false},
        {K::measurementTimeoutCompletedStateInitial, S::initial, std::nullopt, true, false, false},
        {K::measurementControllerPerformingSetup, S::inProgress, std::nullopt, false, true, false},
        {K::measurementTimeoutStatePerformingSetup, S::inProgress, std::nullopt, false, true,
         false},
        {K::measurementTimeoutCompletedStatePerformingSetup, S::inProgress, std::nullopt, false,
         true, false},
        {K::measurementControllerPacketTrainInProgress, S::inProgress, Direction::packetTrain,
         false, true, false},
        {K::measurementControllerPacketTrainCompleted, S::inProgress, Direction::packetTrain, false,
         true, false},
        {K::measurementControllerBandwidthInProgress, S::inProgress, Direction::download, false,
         true, false},
        {K::measurementControllerFinishingMeasurement, S::done, std::nullopt, false, false, true},
        {K::measurementControllerCompleted, S::done, std::nullopt, false, false, true},
        {K::measurementControllerCancelled, S::error, std::nullopt, false, false, false},
        {K::measurementError, S::error, Direction::initial, false, false, false},
    };
    for (const Row& row : rows) {
        const MeasurementControllerState state(row.kind);
        EXPECT_EQ(state.status, row.status) << state.kindName();
        EXPECT_EQ(state.direction, row.direction) << state.kindName();
        EXPECT_EQ(state.isInitial(), row.initial) << state.kindName();
        EXPECT_EQ(state.isInProgress(), row.inProgress) << state.kindName();
        EXPECT_EQ(state.isCompleted(), row.completed) << state.kindName();
    }
    // Nobody sets the loading flag here, so it has to come from the kind given to the constructor.
    EXPECT_TRUE(MeasurementControllerState(K::measurementTimeoutStateInitial).isLoadingServiceList);
    EXPECT_EQ(measurementStatusName(S::inProgress), "inProgress");
}

TEST(MeasurementControllerState, EqualityComparesServersByValueAndTheSelectionAsOneObject) {
    auto selection = std::make_shared<PeerSelectionResult>();
    MeasurementControllerState a(K::measurementInitial);
    a.availableLocalitiesV4 = {test::makePeer("ipv4.rj.test", IpFamily::ipv4)};
    a.selectedLocalityV4 = test::makePeer("ipv4.rj.test", IpFamily::ipv4);
    a.peerSelectionResult = selection;
    MeasurementControllerState b = a;
    // New peer objects with the same values replace the copied pointers; comparing pointers
    // instead of servers would make the two states differ.
    b.availableLocalitiesV4 = {test::makePeer("ipv4.rj.test", IpFamily::ipv4)};
    b.selectedLocalityV4 = test::makePeer("ipv4.rj.test", IpFamily::ipv4);
    // Neither the run context nor the message takes part.
    b.measurementContext =
        std::make_shared<MeasurementContext>(false, &NetworkConnectionTypeService::instance());
    b.message = "other";
    EXPECT_EQ(a, b);

    MeasurementControllerState copied = a;
    // The contents are the same and only the object is new, so the inequality can come only from
    // comparing the selection by identity.
    copied.peerSelectionResult = std::make_shared<PeerSelectionResult>(*selection);
    EXPECT_NE(a, copied);
    MeasurementControllerState otherServer = a;
    otherServer.selectedLocalityV4 = test::makePeer("ipv4.sp.test", IpFamily::ipv4);
    EXPECT_NE(a, otherServer);
    // This kind has the same initial status as the one in the first state, and the servers and
    // selection are copied over, which leaves the kind itself as the only difference.
    MeasurementControllerState otherKind(K::measurementTimeoutCompletedStateInitial);
    otherKind.availableLocalitiesV4 = a.availableLocalitiesV4;
    otherKind.selectedLocalityV4 = a.selectedLocalityV4;
    otherKind.peerSelectionResult = selection;
    EXPECT_NE(a, otherKind);
    MeasurementControllerState attempts = a;
    attempts.timeoutAttempts = 1;
    EXPECT_NE(a, attempts);
}

}  // namespace
}  // namespace tavri

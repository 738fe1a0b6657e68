// When the root gives the allocator's freed memory back: at the end of the start's work and of
// each measurement, never while one runs.
#include "tavri_ui/app/freed_memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "support/fake_measurement_controller.h"
#include "support/run_task.h"
#include "tavri_core/measurement_controller_state.h"

namespace tavri {
namespace {

// The host is the one thing that differs between peers here; the other values are fixed because no
// step depends on them.
MeasurementPeerPtr peer(const std::string& host) {
    return std::make_shared<MeasurementPeer>(host, "Rio de Janeiro", PeersGroups::ixPeers,
                                             IpFamily::ipv4, 0, 10.0, Json(), PeerServices{});
}

// A null server stands for a start that has read its lists but has not chosen yet.
MeasurementControllerState initialWith(MeasurementPeerPtr server) {
    MeasurementControllerState state(MeasurementStateKind::measurementInitial);
    state.selectedLocalityV4 = std::move(server);
    return state;
}

TEST(FreedMemoryTest, ReturnedOnceTheStartsServerIsChosenAndAfterEachRun) {
    test::ensureCoreApplication();
    test::FakeMeasurementController controller;
    QObject context;
    int returns = 0;
    // The callback takes the place of the real release of memory, so the test can count calls.
    returnFreedMemoryAfterBursts(&controller, &context, [&returns] { ++returns; });

    struct Step {
        std::string what;
        MeasurementControllerState state;
        int returnsAfter;
    };
    // The counts are running totals. The first state with a server raises 0 to 1, and a later
    // choice leaves it at 1, because the start is over by then. Setup adds nothing, completion
    // raises it to 2, and going back to the initial state does not count again.
    const std::vector<Step> steps{
        {"the lists are read, no server yet", initialWith(nullptr), 0},
        {"the start's server choice", initialWith(peer("ipv4.rj.test")), 1},
        {"the user picks another server", initialWith(peer("ipv4.sp.test")), 1},
        {"a run's setup",
         MeasurementControllerState(MeasurementStateKind::measurementControllerPerformingSetup), 1},
        {"the run completes",
         MeasurementControllerState(MeasurementStateKind::measurementControllerCompleted), 2},
        {"back between runs", initialWith(peer("ipv4.sp.test")), 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        controller.setState(step.state);
        // Checked straight after setState with no event loop in between, so the callback has to
        // run within the state change.
        EXPECT_EQ(returns, step.returnsAfter);
    }
}

}  // namespace
}  // namespace tavri

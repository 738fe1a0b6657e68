/*
 * Watches the measurement controller's states for the end of a burst of work and then has the
 * allocator trimmed on a pool thread.
 */
#include "tavri_ui/app/freed_memory.h"

#include <malloc.h>

#include <utility>

#include <QThreadPool>

#include "tavri_core/measurement_controller.h"
#include "tavri_core/measurement_controller_state.h"

namespace tavri {

void returnFreedMemory() {
    // The 0 asks for no spare room to be kept at the top of the heap.
    QThreadPool::globalInstance()->start([] { malloc_trim(0); });
}

void returnFreedMemoryAfterBursts(InterfaceMeasurementController* controller, QObject* context,
                                  std::function<void()> returnMemory) {
    QObject::connect(
        controller, &InterfaceMeasurementController::stateChanged, context,
        [returnMemory = std::move(returnMemory),
         startDone = false](const MeasurementControllerState& state) mutable {
            const bool serverChosen = state.isInitial() && !state.isLoadingServiceList &&
                                      (state.selectedLocalityV4 || state.selectedLocalityV6);
            // The mutable lambda keeps startDone between states, so returning to an initial state
            // with a server chosen triggers nothing more.
            if (serverChosen && !startDone) {
                startDone = true;
                returnMemory();
            } else if (state.kind() == MeasurementStateKind::measurementControllerCompleted) {
                returnMemory();
            }
        });
}

}  // namespace tavri

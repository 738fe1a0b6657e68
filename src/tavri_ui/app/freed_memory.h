// tavri_ui/app/freed_memory: gives what the allocator holds freed back to the system once a burst
// of work is over: the start's (the service lists, the latency pretest, the splash) when its
// server choice is made, and each measurement's when it completes. glibc keeps freed memory in
// its per-thread arenas for the process: without this the idle window holds the start's peak,
// and the resident size climbs from run to run.
#pragma once

#include <functional>

class QObject;

namespace tavri {

class InterfaceMeasurementController;

// malloc_trim on a pool thread: it walks every arena, which is no work for the UI thread.
void returnFreedMemory();

// Calls `returnMemory` as `controller` announces the end of a burst, for as long as `context`
// lives: once, at the first state between runs with a server chosen, and at each Completed.
void returnFreedMemoryAfterBursts(InterfaceMeasurementController* controller, QObject* context,
                                  std::function<void()> returnMemory = returnFreedMemory);

}  // namespace tavri

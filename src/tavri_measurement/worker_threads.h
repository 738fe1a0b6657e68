// tavri_measurement/worker_threads: the threads the test workers run on.
// The UI side never joins one: a worker's thread is joined by one small
// process-wide reaper thread once its body has returned, so a worker stuck
// in a call that can not be interrupted (a name lookup) never holds up the
// UI loop. The process waits for what is still running only when it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace tavri::worker {

// Runs `body` on a new thread of its own. What the body throws is dropped:
// a worker reports its own failures. Throws std::system_error when no
// thread can be started.
void startWorkerThread(std::function<void()> body);

// The worker threads started and not yet joined.
std::size_t workerThreadCount();

// For the program's exit path, once the last controller is gone: waits at
// most `limit` for every worker thread to end and be joined, then ends the
// reaper as well. True when nothing is left running; false when a worker is
// still busy after the limit, which is then left to the end of the process.
// A worker started later brings a new reaper along.
bool waitForWorkers(std::chrono::milliseconds limit);

}  // namespace tavri::worker

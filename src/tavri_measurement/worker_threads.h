// tavri_measurement/worker_threads: the threads the test workers run on.
// They are kept once started and take the next run's workers, so a run
// starts no thread of its own. The UI side never waits for one: a worker
// stuck in a call that can not be interrupted (a name lookup) only keeps its
// thread busy, and the process waits for what is still running when it ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace tavri::worker {

// Runs `body` on a thread of its own: an idle kept one, or a new one. What
// the body throws is dropped: a worker reports its own failures. Throws
// std::system_error when no thread can be started.
void startWorkerThread(std::function<void()> body);

// The workers whose body has not returned yet.
std::size_t workerThreadCount();

// For the program's exit path, once the last controller is gone: waits at
// most `limit` for every worker to end, then ends the kept threads and joins
// them. True when nothing is left running; false when a worker is still busy
// after the limit, which is then left to the end of the process. A worker
// started later starts threads anew.
bool waitForWorkers(std::chrono::milliseconds limit);

}  // namespace tavri::worker

#include "tavri_measurement/worker_threads.h"

#include "tavri_common/reused_threads.h"
#include "tavri_common/shutdown.h"

namespace tavri::worker {
namespace {

using namespace std::chrono_literals;

ReusedThreads& threads() {
    // Never destroyed: a worker still running when the process ends must find it intact.
    static ReusedThreads* const instance = new ReusedThreads("test worker");
    // Whatever still runs at the end of the process gets a last, bounded wait.
    static struct AtExit {
        ~AtExit() { instance->stop(5s); }
    } atExit;
    static const bool registered =
        registerShutdownStep("measurement workers", ShutdownLayer::measurement, 2s,
                             [](std::chrono::milliseconds limit) { return instance->stop(limit); });
    (void)registered;
    return *instance;
}

}  // namespace

void startWorkerThread(std::function<void()> body) {
    threads().run(std::move(body));
}

std::size_t workerThreadCount() {
    return threads().pending();
}

bool waitForWorkers(std::chrono::milliseconds limit) {
    return threads().stop(limit);
}

}  // namespace tavri::worker

// tavri_database/detail/store_threads: every thread of the store (the workers and the openers
// that find or start them) in one process-wide list, so that the program's exit path can wait
// for all of them with a limit, and a connection never has to wait for one itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tavri::store::detail {

struct StoreThreadHooks {
    // Asked once when a shutdown begins (any thread): finish what is queued, then end.
    std::function<void()> stop;
    // Asked when the shutdown's limit has passed (any thread): end as soon as possible.
    std::function<void()> abandon;
};

using StoreThreadId = uint64_t;

// Runs `body` on a new thread of the store. Throws StoreOpenError while a shutdown runs.
StoreThreadId startStoreThread(std::function<void()> body, StoreThreadHooks hooks = {});

// Waits until the thread has ended; returns at once for an unknown id or on the thread itself.
void joinStoreThread(StoreThreadId id);

// Whether a shutdown is running: openers give up instead of looking for a worker.
bool storeShutdownRunning();

}  // namespace tavri::store::detail

#include "tavri_database/detail/store_threads.h"

#include "tavri_common/logging.h"
#include "tavri_common/shutdown.h"
#include "tavri_database/port_registry.h"
#include "tavri_database/tavri_database.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavri::store {
namespace detail {
namespace {

// A thread given up by a shutdown may still run while the program ends, so nothing of this
// list is ever destroyed.
struct Slot {
    std::thread thread;
    bool finished = false;
    StoreThreadHooks hooks;
};

struct Threads {
    std::mutex mutex;
    std::condition_variable finished;
    std::map<StoreThreadId, std::shared_ptr<Slot>> entries;
    StoreThreadId nextId = 1;
    int shutdowns = 0;
};

Threads& threads() {
    static auto* instance = new Threads;
    return *instance;
}

// Takes the threads that have ended out of the list; the caller joins them unlocked.
std::vector<std::thread> takeFinished(Threads& t) {
    std::vector<std::thread> ended;
    for (auto it = t.entries.begin(); it != t.entries.end();) {
        if (it->second->finished) {
            ended.push_back(std::move(it->second->thread));
            it = t.entries.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

void joinAll(std::vector<std::thread>& ended) {
    for (auto& thread : ended) {
        if (thread.joinable())
            thread.join();
    }
}

// An abandoned worker is told to stop at its next statement; this is how long it gets.
constexpr std::chrono::milliseconds kAbandonGrace{100};

}  // namespace

StoreThreadId startStoreThread(std::function<void()> body, StoreThreadHooks hooks) {
    static const bool registered = registerShutdownStep(
        "store worker", ShutdownLayer::database, std::chrono::seconds(3),
        [](std::chrono::milliseconds limit) { return shutdownStoreWorkers(limit); });
    (void)registered;
    auto& t = threads();
    std::vector<std::thread> ended;
    StoreThreadId id = 0;
    {
        std::lock_guard lock(t.mutex);
        if (t.shutdowns > 0)
            throw StoreOpenError("The store is shutting down");
        ended = takeFinished(t);
        id = t.nextId++;
        auto slot = std::make_shared<Slot>();
        slot->hooks = std::move(hooks);
        slot->thread = std::thread([slot, body = std::move(body)]() mutable {
            setWorkerName("StoreWorker");
            body();
            body = nullptr;  // what the body held goes before the thread counts as ended
            auto& t = threads();
            {
                std::lock_guard lock(t.mutex);
                slot->finished = true;
            }
            t.finished.notify_all();
        });
        t.entries.emplace(id, std::move(slot));
    }
    joinAll(ended);
    return id;
}

void joinStoreThread(StoreThreadId id) {
    auto& t = threads();
    std::thread thread;
    {
        std::unique_lock lock(t.mutex);
        auto it = t.entries.find(id);
        if (it == t.entries.end())
            return;
        auto slot = it->second;
        if (slot->thread.get_id() == std::this_thread::get_id())
            return;
        t.finished.wait(lock, [&] { return slot->finished; });
        thread = std::move(slot->thread);
        t.entries.erase(id);
    }
    if (thread.joinable())
        thread.join();
}

bool storeShutdownRunning() {
    auto& t = threads();
    std::lock_guard lock(t.mutex);
    return t.shutdowns > 0;
}

}  // namespace detail

bool shutdownStoreWorkers(std::chrono::milliseconds limit) {
    using namespace detail;
    auto& t = threads();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::shared_ptr<Slot>> entries;
    {
        std::lock_guard lock(t.mutex);
        ++t.shutdowns;  // from here on no store thread starts
        for (const auto& [id, slot] : t.entries)
            entries.push_back(slot);
    }
    auto allFinished = [&] {
        for (const auto& slot : entries) {
            if (!slot->finished)
                return false;
        }
        return true;
    };
    // Hooks take the workers' own locks: never called with the list locked.
    for (const auto& slot : entries) {
        if (slot->hooks.stop)
            slot->hooks.stop();
    }
    bool ended = false;
    {
        std::unique_lock lock(t.mutex);
        ended = t.finished.wait_until(lock, deadline, allFinished);
    }
    if (!ended) {
        for (const auto& slot : entries) {
            if (slot->hooks.abandon)
                slot->hooks.abandon();
        }
        std::unique_lock lock(t.mutex);
        ended = t.finished.wait_for(lock, kAbandonGrace, allFinished);
    }
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(t.mutex);
        for (auto it = t.entries.begin(); it != t.entries.end();) {
            if (it->second->finished) {
                finished.push_back(std::move(it->second->thread));
            } else {
                // Still inside work it cannot leave: it ends with the process.
                it->second->thread.detach();
            }
            it = t.entries.erase(it);
        }
        --t.shutdowns;
    }
    joinAll(finished);
    return ended;
}

}  // namespace tavri::store

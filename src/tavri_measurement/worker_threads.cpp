#include "tavri_measurement/worker_threads.h"

#include "tavri_common/shutdown.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tavri::worker {
namespace {

using namespace std::chrono_literals;

class Reaper {
  public:
    void start(std::function<void()> body) {
        std::lock_guard lock(mutex_);
        if (!reaper_.joinable())
            reaper_ = std::jthread([this](std::stop_token stop) { reap(stop); });
        const auto entry = workers_.emplace(workers_.end());
        try {
            // The lock is held until the handle is stored, so the thread can not
            // be marked finished, and joined, before it has one.
            entry->thread = std::thread([this, entry, body = std::move(body)] {
                try {
                    body();
                } catch (...) {
                }
                markFinished(entry);
            });
        } catch (...) {
            workers_.erase(entry);
            throw;
        }
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return workers_.size();
    }

    bool waitForAll(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return workers_.empty(); }))
            return false;
        // Asked under the lock: a reaper started after this one never meets a
        // stopping one at the same entries.
        reaper_.request_stop();
        std::jthread idle = std::move(reaper_);
        lock.unlock();
        return true;  // `idle` is joined here; it has nothing left to do
    }

  private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };
    using Entry = std::list<Worker>::iterator;

    void markFinished(Entry entry) {
        std::lock_guard lock(mutex_);
        entry->finished = true;
        changed_.notify_all();
    }

    bool anyFinished() const {
        for (const Worker& worker : workers_) {
            if (worker.finished)
                return true;
        }
        return false;
    }

    void reap(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, stop, [this] { return anyFinished(); });
            if (stop.stop_requested())
                return;
            for (auto entry = workers_.begin(); entry != workers_.end();) {
                if (!entry->finished) {
                    ++entry;
                    continue;
                }
                // The body has returned: the join only waits for the thread's last steps.
                std::thread thread = std::move(entry->thread);
                lock.unlock();
                thread.join();
                lock.lock();
                // Still listed while it was joined, so that waitForAll did not see it gone.
                entry = workers_.erase(entry);
            }
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::list<Worker> workers_;
    std::jthread reaper_;
};

Reaper& reaper() {
    // Never destroyed: a worker still running when the process ends must find it intact.
    static Reaper* const instance = new Reaper;
    // Whatever still runs at the end of the process gets a last, bounded wait.
    static struct AtExit {
        ~AtExit() { instance->waitForAll(5s); }
    } atExit;
    static const bool registered = registerShutdownStep(
        "measurement workers", ShutdownLayer::measurement, 2s,
        [](std::chrono::milliseconds limit) { return instance->waitForAll(limit); });
    (void)registered;
    return *instance;
}

}  // namespace

void startWorkerThread(std::function<void()> body) {
    reaper().start(std::move(body));
}

std::size_t workerThreadCount() {
    return reaper().count();
}

bool waitForWorkers(std::chrono::milliseconds limit) {
    return reaper().waitForAll(limit);
}

}  // namespace tavri::worker

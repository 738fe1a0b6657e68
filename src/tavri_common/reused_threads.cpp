#include "tavri_common/reused_threads.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavri {
namespace {

// Each thread marks its own end here: the pool joins only threads whose loop has returned.
struct Slot {
    bool ended = false;
};

}  // namespace

// Shared with every thread, so that a thread left inside a job by stop() or the destructor
// still finds it.
struct ReusedThreads::State {
    std::string name;
    std::size_t limit;
    mutable std::mutex mutex;
    std::condition_variable work;     // a job queued, or the threads asked to end
    std::condition_variable changed;  // a job or a thread ended
    std::deque<std::function<void()>> queue;
    struct Thread {
        std::thread handle;
        std::shared_ptr<Slot> slot;
    };
    std::list<Thread> threads;
    std::size_t live = 0;  // threads of the current generation
    std::size_t idle = 0;  // of those, the ones waiting for a job
    std::size_t running = 0;
    std::size_t started = 0;
    // Raised by stop(): a thread of an older generation takes what is queued, then ends.
    unsigned generation = 0;

    void loop(const std::shared_ptr<Slot>& slot, unsigned mine) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (!queue.empty()) {
                std::function<void()> job = std::move(queue.front());
                queue.pop_front();
                ++running;
                lock.unlock();
                try {
                    job();
                } catch (...) {
                }
                job = nullptr;  // what the job held goes before it counts as ended
                lock.lock();
                --running;
                changed.notify_all();
                continue;
            }
            if (generation != mine)
                break;
            ++idle;
            work.wait(lock);
            // Counted only while waiting in the generation that still wants it.
            if (generation == mine)
                --idle;
        }
        slot->ended = true;
        changed.notify_all();
    }
};

ReusedThreads::ReusedThreads(std::string name, std::size_t limit)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->limit = limit == 0 ? 1 : limit;
}

ReusedThreads::~ReusedThreads() {
    stop(std::chrono::seconds(5));
}

void ReusedThreads::run(std::function<void()> job) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(job));
    if (state_->queue.size() <= state_->idle) {
        state_->work.notify_all();
        return;
    }
    if (state_->live >= state_->limit)
        return;  // taken by the next thread that comes free
    try {
        startThread();
    } catch (...) {
        state_->queue.pop_back();
        throw;
    }
}

// Called with the lock held.
void ReusedThreads::startThread() {
    State& state = *state_;
    auto slot = std::make_shared<Slot>();
    const unsigned generation = state.generation;
    std::thread handle([state = state_, slot, generation] {
        ::pthread_setname_np(::pthread_self(), state->name.substr(0, 15).c_str());
        state->loop(slot, generation);
    });
    state.threads.push_back({std::move(handle), std::move(slot)});
    ++state.live;
    ++state.started;
}

std::size_t ReusedThreads::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size() + state_->running;
}

std::size_t ReusedThreads::threadsStarted() const {
    std::lock_guard lock(state_->mutex);
    return state_->started;
}

bool ReusedThreads::stop(std::chrono::milliseconds limit) {
    State& state = *state_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::list<State::Thread> ending;
    bool ended = false;
    {
        std::unique_lock lock(state.mutex);
        const bool drained = state.changed.wait_until(
            lock, deadline, [&state] { return state.queue.empty() && state.running == 0; });
        ++state.generation;
        state.live = 0;
        state.idle = 0;
        state.work.notify_all();
        const auto allEnded = [&state] {
            for (const auto& thread : state.threads) {
                if (!thread.slot->ended)
                    return false;
            }
            return true;
        };
        ended = state.changed.wait_until(lock, deadline, allEnded) && drained;
        ending.splice(ending.end(), state.threads);
    }
    for (auto& thread : ending) {
        // A thread that has not ended by now is left to end on its own.
        bool done = false;
        {
            std::lock_guard lock(state.mutex);
            done = thread.slot->ended;
        }
        if (done)
            thread.handle.join();
        else
            thread.handle.detach();
    }
    return ended;
}

}  // namespace tavri

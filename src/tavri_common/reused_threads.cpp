#include "tavri_common/reused_threads.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace tavri {
namespace {

// What the pool knows of each thread, read and written under its lock.
struct Slot {
    bool busy = false;   // inside a job
    bool leave = false;  // to end without taking another job: stop() joins it at once
    bool ended = false;  // its loop has returned, so joining it waits for nothing
};

}  // namespace

// Shared with every thread, so that a thread left inside a job by stop() or the destructor
// still finds it.
struct ReusedThreads::State {
    std::string name;
    std::size_t keep;
    mutable std::mutex mutex;
    std::condition_variable work;     // a job queued, or the threads asked to end
    std::condition_variable changed;  // a job or a thread ended
    std::deque<std::function<void()>> queue;
    struct Thread {
        std::thread handle;
        std::shared_ptr<Slot> slot;
    };
    std::list<Thread> threads;
    std::size_t live = 0;      // threads of the current generation
    std::size_t idle = 0;      // of those, the ones waiting for a job
    std::size_t starting = 0;  // and the ones started that have not looked at the queue yet
    std::size_t running = 0;
    std::size_t started = 0;
    // Raised by stop(): a thread of an older generation takes what is queued, then ends.
    unsigned generation = 0;

    void loop(const std::shared_ptr<Slot>& slot, unsigned mine) {
        std::unique_lock lock(mutex);
        if (generation == mine)
            --starting;
        while (!slot->leave) {
            if (!queue.empty()) {
                std::function<void()> job = std::move(queue.front());
                queue.pop_front();
                ++running;
                slot->busy = true;
                lock.unlock();
                try {
                    job();
                } catch (...) {
                }
                job = nullptr;  // what the job held goes before it counts as ended
                lock.lock();
                slot->busy = false;
                --running;
                changed.notify_all();
                continue;
            }
            if (generation != mine)
                break;
            // Enough are waiting for the next burst; this one was started for a busy spell.
            if (idle >= keep) {
                --live;
                break;
            }
            ++idle;
            work.wait(lock);
            // Counted only while waiting in the generation that still wants it.
            if (generation == mine)
                --idle;
        }
        slot->ended = true;
        changed.notify_all();
    }

    // Called with the lock held: the threads that ended on their own, to be joined without it.
    std::list<Thread> takeEnded() {
        std::list<Thread> ended;
        for (auto it = threads.begin(); it != threads.end();) {
            const auto next = std::next(it);
            if (it->slot->ended)
                ended.splice(ended.end(), threads, it);
            it = next;
        }
        return ended;
    }
};

ReusedThreads::ReusedThreads(std::string name, std::size_t keep)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->keep = keep;
}

ReusedThreads::~ReusedThreads() {
    stop(std::chrono::seconds(5));
}

void ReusedThreads::run(std::function<void()> job) {
    std::list<State::Thread> ended;
    std::exception_ptr failure;
    {
        std::lock_guard lock(state_->mutex);
        ended = state_->takeEnded();
        State& state = *state_;
        state.queue.push_back(std::move(job));
        if (state.idle > 0)
            state.work.notify_all();
        // One thread for each job that no waiting or starting thread will take, so that no job
        // waits behind another, not even behind one left queued by stop().
        try {
            while (state.queue.size() > state.idle + state.starting)
                startThread();
        } catch (...) {
            state.queue.pop_back();
            failure = std::current_exception();
        }
    }
    for (auto& thread : ended)
        thread.handle.join();
    if (failure)
        std::rethrow_exception(failure);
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
    ++state.starting;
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
    bool drained = false;
    {
        std::unique_lock lock(state.mutex);
        drained = state.changed.wait_until(
            lock, deadline, [&state] { return state.queue.empty() && state.running == 0; });
        ++state.generation;
        state.live = 0;
        state.idle = 0;
        state.starting = 0;
        // A thread outside a job ends as soon as it is woken, so it is joined below however
        // short the limit: left detached, it could still be running when the process ends.
        for (auto& thread : state.threads) {
            if (!thread.slot->busy)
                thread.slot->leave = true;
        }
        state.work.notify_all();
        const auto allEnded = [&state] {
            for (const auto& thread : state.threads) {
                if (!thread.slot->ended)
                    return false;
            }
            return true;
        };
        state.changed.wait_until(lock, deadline, allEnded);
        ending.splice(ending.end(), state.threads);
    }
    bool allJoined = true;
    for (auto& thread : ending) {
        // A thread still inside its job is left to end on its own.
        bool joins = false;
        {
            std::lock_guard lock(state.mutex);
            joins = thread.slot->ended || thread.slot->leave;
        }
        if (joins) {
            thread.handle.join();
        } else {
            thread.handle.detach();
            allJoined = false;
        }
    }
    return drained && allJoined;
}

}  // namespace tavri

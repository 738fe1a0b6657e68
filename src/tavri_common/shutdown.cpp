/*
 * Stops the process's long-lived threads in a fixed order and within a time budget. Components add
 * named steps to a registry; run() takes the whole list once, orders it and gives each step a
 * share of the time left. After that add() refuses, and stopAtShutdown() runs a refused step on
 * the spot. ServiceThread supplies the timed join that such a step needs.
 */
#include "tavri_common/shutdown.h"

#include <algorithm>

#include "tavri_common/logging.h"
#include "tavri_common/number.h"

namespace tavri {
namespace {

Logger& log() {
    return Logger::get("Shutdown");
}

std::string millisText(std::chrono::milliseconds value) {
    return number::integerText(value.count()) + " ms";
}

}  // namespace

// The checks and the insertion share one lock, so a step is either in the list run() takes or
// refused with false.
bool ShutdownRegistry::add(std::string name, ShutdownLayer layer, std::chrono::milliseconds bound,
                           ShutdownStep step) {
    std::lock_guard lock(mutex_);
    if (started_)
        return false;
    const bool known = std::any_of(entries_.begin(), entries_.end(),
                                   [&name](const Entry& entry) { return entry.name == name; });
    if (known)
        return false;
    entries_.push_back({std::move(name), layer, bound, std::move(step)});
    return true;
}

// A second caller gets true at once, even while the first is still running the steps.
bool ShutdownRegistry::run(std::chrono::milliseconds budget) {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        if (started_)
            return true;
        started_ = true;
        // Taken out under the lock and run without it, so a step may itself call add() or
        // started() without a deadlock.
        entries.swap(entries_);
    }
    // Latest added first within a layer: reverse, then keep that order.
    std::reverse(entries.begin(), entries.end());
    // Added as A (common), B (database), C (common), the list is C, B, A after the reversal and
    // runs as B, C, A.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return static_cast<int>(a.layer) > static_cast<int>(b.layer);
    });

    using std::chrono::milliseconds;
    const Stopwatch sinceStart(*clock_);
    bool allInTime = true;
    for (Entry& entry : entries) {
        // With a budget of 1000 ms, 700 ms gone and a bound of 500 ms, the limit is 300 ms. Once
        // the budget is spent, the remaining steps still run, with a limit of 0.
        const milliseconds left =
            std::max(milliseconds(0), budget - milliseconds(sinceStart.elapsedMillis()));
        const milliseconds limit = std::min(entry.bound, left);
        const Stopwatch stepTime(*clock_);
        bool stopped = false;
        try {
            stopped = entry.step(limit);
        } catch (...) {
            log().warning("Shutdown step " + entry.name + " failed", std::current_exception());
        }
        const milliseconds took(stepTime.elapsedMillis());
        // A step that threw counts as not stopped, and one that returned true too late counts as
        // overrun.
        if (!stopped || took > limit) {
            allInTime = false;
            log().warning("Shutdown step " + entry.name + " overran its " + millisText(limit) +
                          " (took " + millisText(took) + ")");
        }
    }
    return allInTime;
}

bool ShutdownRegistry::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

ShutdownRegistry& ShutdownRegistry::process() {
    // Never destroyed: a component may still look at it while statics go away.
    static auto* registry = new ShutdownRegistry;
    return *registry;
}

bool registerShutdownStep(std::string name, ShutdownLayer layer, std::chrono::milliseconds bound,
                          ShutdownStep step) {
    return ShutdownRegistry::process().add(std::move(name), layer, bound, std::move(step));
}

// The step is passed on as a copy, because it is still needed here when the registry refuses it.
void stopAtShutdown(std::string name, ShutdownLayer layer, std::chrono::milliseconds bound,
                    ShutdownStep step) {
    if (!registerShutdownStep(std::move(name), layer, bound, step))
        step(bound);
}

bool shutdownProcess(std::chrono::milliseconds budget) {
    return ShutdownRegistry::process().run(budget);
}

bool processShutdownStarted() {
    return ShutdownRegistry::process().started();
}

ServiceThread::ServiceThread(std::function<void()> body) {
    std::promise<void> ended;
    ended_ = ended.get_future();
    thread_ = std::thread([body = std::move(body), ended = std::move(ended)]() mutable {
        body();
        // What the body held goes first, so the join after `ended` only waits
        // for the thread's exit. Not set_value_at_thread_exit: libstdc++ then
        // drops the shared state from its own, uninstrumented code, which the
        // thread checker sees as a free racing the waiter's release.
        body = nullptr;
        ended.set_value();
    });
}

bool ServiceThread::joinWithin(std::chrono::milliseconds limit) {
    if (!ended_.valid())
        return true;
    // After a time-out the thread is detached, but the future stays valid, so a later call can
    // still wait for the body's end and then skips the join.
    if (ended_.wait_for(limit) != std::future_status::ready) {
        if (thread_.joinable())
            thread_.detach();
        return false;
    }
    if (thread_.joinable())
        thread_.join();
    return true;
}

}  // namespace tavri

// The one ordered stop of what runs on threads of its own for the whole
// process: the store worker, the measurement workers, DNS lookups in flight,
// the HTTP engine. A component registers its step when it first starts such a
// thread; the program's exit path calls shutdownProcess() once, while the
// application object still exists, so that no static destructor is left with
// anything to stop.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tavri_common/clock.h"

namespace tavri {

// A component's place in the build's component order, lowest first. Higher
// components stop first: they may still be using the lower ones.
enum class ShutdownLayer : int {
    common = 0,       // the HTTP engine and its cancel timers
    dnsClient = 1,    // lookups in flight
    measurement = 2,  // test workers
    database = 3,     // the stores' workers: measurements, preferences
    platform = 4,     // the run's services over the installed platform (location)
};

// Stops its part, waiting at most `limit` for it; true when it stopped in time.
using ShutdownStep = std::function<bool(std::chrono::milliseconds limit)>;

class ShutdownRegistry {
  public:
    // `clock` times the steps and must outlive the registry.
    explicit ShutdownRegistry(const Clock& clock = Clock::system()) : clock_(&clock) {}

    // Keeps the step under its name. A second step under a name already kept is
    // ignored, and so is every step once the shutdown has begun; false then.
    bool add(std::string name, ShutdownLayer layer, std::chrono::milliseconds bound,
             ShutdownStep step);

    // Runs every step once, the highest layer first and, within a layer, the
    // latest added first. Each may wait its bound or what is left of the budget,
    // whichever is less; a step that did not stop in that time is logged and the
    // next one runs. True when every step stopped in time. Later calls do nothing.
    bool run(std::chrono::milliseconds budget);

    bool started() const;

    // The registry of the process.
    static ShutdownRegistry& process();

  private:
    struct Entry {
        std::string name;
        ShutdownLayer layer;
        std::chrono::milliseconds bound;
        ShutdownStep step;
    };

    const Clock* clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool started_ = false;
};

// The process registry's add(), run() and started().
bool registerShutdownStep(std::string name, ShutdownLayer layer, std::chrono::milliseconds bound,
                          ShutdownStep step);
// Registers `step` of a process-wide service; once the shutdown has begun it runs the step
// at once, so a service first used after the shutdown starts stopped.
void stopAtShutdown(std::string name, ShutdownLayer layer, std::chrono::milliseconds bound,
                    ShutdownStep step);
bool shutdownProcess(std::chrono::milliseconds budget);
bool processShutdownStarted();

// A thread of a process-wide service, whose end can be waited for with a time
// limit: one that does not end in time is left to finish on its own, so its
// owner must outlive it (process-wide services are never destroyed).
class ServiceThread {
  public:
    ServiceThread() = default;
    explicit ServiceThread(std::function<void()> body);
    ServiceThread(ServiceThread&&) = default;
    ServiceThread& operator=(ServiceThread&&) = default;

    // Waits at most `limit` for the body to return and joins the thread then;
    // true when it ended (or never ran). May be called again after a time-out.
    bool joinWithin(std::chrono::milliseconds limit);

  private:
    std::thread thread_;
    std::future<void> ended_;
};

}  // namespace tavri

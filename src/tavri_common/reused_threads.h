// tavri_common/reused_threads: a few threads kept for jobs that come in bursts (name lookups,
// test workers), so that a run does not start and end a thread per job. Each thread that
// allocates and then goes leaves the allocator an arena it keeps for the process: with threads
// kept, their arenas are reused run after run and the resident size stays flat. Starting a job
// costs the caller a queue push, not a thread's start.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace tavri {

class ReusedThreads {
  public:
    static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

    // Threads named `name` (at most 15 characters show), of which at most `keep` are kept
    // waiting for the next job. A job never waits for a thread: with none idle it gets a new
    // one, and a thread that comes free with `keep` others already idle ends. A job that takes
    // long (a lookup the system cannot cancel) thus never holds up the ones after it.
    explicit ReusedThreads(std::string name, std::size_t keep = kNoLimit);
    // Waits a few seconds for the jobs still running (stop); a thread still busy after that
    // keeps what it needs and ends on its own.
    ~ReusedThreads();
    ReusedThreads(const ReusedThreads&) = delete;
    ReusedThreads& operator=(const ReusedThreads&) = delete;

    // Runs `job` on an idle thread, or on a new one when none is idle.
    // What the job throws is dropped: a job reports its own failures. Throws
    // std::system_error, the job not taken, when a thread is needed and none can be started.
    void run(std::function<void()> job);

    // Jobs queued or running.
    std::size_t pending() const;
    // Threads started over the pool's life.
    std::size_t threadsStarted() const;

    // Waits at most `limit` (a finite one) for every job to end, then ends the threads and joins
    // them, the idle ones however short the limit. True when nothing is left running or queued;
    // a thread still inside a job after the limit is left to end on its own, and a job still
    // queued waits for the next run(). A job run afterwards starts threads anew.
    bool stop(std::chrono::milliseconds limit);

  private:
    struct State;
    void startThread();

    std::shared_ptr<State> state_;
};

}  // namespace tavri

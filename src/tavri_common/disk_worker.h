// tavri_common/disk_worker: one thread for file work that nobody waits for (the report dump),
// so that a slow or full disk never holds up the UI thread. Jobs run one after the other, in
// the order they were posted; an orderly exit waits for those posted before it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "tavri_common/shutdown.h"

namespace tavri {

class DiskWorker {
  public:
    using Job = std::function<void()>;

    DiskWorker();
    // Runs what is queued first.
    ~DiskWorker();
    DiskWorker(const DiskWorker&) = delete;
    DiskWorker& operator=(const DiskWorker&) = delete;

    // Runs `job` on the worker after the jobs posted before it; once the worker stopped, on
    // the caller's thread at once. A job handles its own failures: one that escapes is logged.
    void post(Job job);
    // Waits at most `limit` until every job posted before the call has run; true when they
    // all did.
    bool waitUntilIdle(std::chrono::milliseconds limit);
    // Runs what is queued and ends the thread, waiting at most `limit`; true when it ended.
    bool stop(std::chrono::milliseconds limit);

    // The process's worker, never destroyed; its stop is a step of the shutdown registry.
    static DiskWorker& process();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable ran_;
    std::deque<Job> jobs_;
    uint64_t posted_ = 0;
    uint64_t done_ = 0;
    bool stopping_ = false;
    ServiceThread thread_;  // last: it starts after the members above exist
};

}  // namespace tavri

/*
 * Runs queued file jobs one at a time on a single thread. post() appends under mutex_ and wakes
 * run(), which runs each job with the lock released and then counts it in done_. stop() sets a
 * flag that run() obeys only once the queue is empty, so earlier jobs still get their turn.
 */
#include "tavri_common/disk_worker.h"

#include <exception>
#include <utility>

#include "tavri_common/logging.h"

namespace tavri {
namespace {

void runCaught(const DiskWorker::Job& job) {
    try {
        job();
    } catch (...) {
        Logger::get("DiskWorker").severe("A file job failed", std::current_exception());
    }
}

}  // namespace

DiskWorker::DiskWorker() : thread_([this] { run(); }) {}

DiskWorker::~DiskWorker() {
    stop(std::chrono::hours(1));
}

void DiskWorker::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            jobs_.push_back(std::move(job));
            ++posted_;
            wake_.notify_one();
            return;
        }
    }
    runCaught(job);
}

bool DiskWorker::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Fixed at the call, so later posts do not prolong the wait: with 5 posted and 3 done, it ends
    // at 5 even if a sixth arrives.
    const uint64_t target = posted_;
    return ran_.wait_for(lock, limit, [&] { return done_ >= target; });
}

bool DiskWorker::stop(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    return thread_.joinWithin(limit);
}

void DiskWorker::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
            return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        runCaught(job);
        // Destroys the job's captures before it counts as done, and outside the lock, so their
        // destructors may call post().
        job = nullptr;
        lock.lock();
        ++done_;
        ran_.notify_all();
    }
}

DiskWorker& DiskWorker::process() {
    static DiskWorker* const worker = [] {
        auto* made = new DiskWorker;
        stopAtShutdown("disk worker", ShutdownLayer::common, std::chrono::seconds(2),
                       [made](std::chrono::milliseconds limit) { return made->stop(limit); });
        return made;
    }();
    return *worker;
}

}  // namespace tavri

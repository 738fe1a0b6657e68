/*
 * Connects the loop side to a database worker without blocking the loop, and holds jobs until the
 * outcome is known. create() posts startOpening(), which runs the search for a worker on a store
 * thread; the result comes back through the executor to finishOpening(), which submits the held
 * jobs or fails them. The connection's own members are used without a lock, while Opening is
 * shared with the thread under its mutex. If the connection goes away first, that thread passes on
 * the remaining jobs and releases the link.
 */
#include "tavri_database/store_connection.h"

#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_database/detail/store_threads.h"

#include <future>
#include <mutex>
#include <utility>

namespace tavri::store {
namespace {

std::exception_ptr closedError() {
    return std::make_exception_ptr(StoreOpenError("The store connection is closed"));
}

void failJob(Job& job, const std::exception_ptr& error) {
    if (job.fail)
        job.fail(error);
}

// What a connection that is gone still had: the worker runs it (its discardable jobs are
// dropped) and ends the session; without a link the jobs fail with `error`.
void handOver(const std::shared_ptr<WorkerLink>& link, std::deque<Job> jobs,
              const std::exception_ptr& error) {
    for (auto& job : jobs) {
        if (!link || job.discardable) {
            failJob(job, link ? closedError() : error);
        } else {
            link->submit(std::move(job));
        }
    }
    // Comes after the submits, so the worker's queue holds the jobs ahead of the end of the
    // session.
    if (link)
        link->release();
}

// The opening sequence: finds the process's worker by its name, or starts one. Runs on a
// thread of its own (it waits on other threads, with time limits) and touches nothing of the
// connection, which may be gone before it ends.
std::shared_ptr<WorkerLink> runOpeningSequence(const StoreOptions& options,
                                               const ConnectRequest& request) {
    auto& registry = PortRegistry::instance();
    const std::string controlName = options.workerName + "/control";
    // Each `continue` below costs one retry. With maxRetries = 10 the passes numbered 0 to 10 run,
    // eleven in all, and the next one throws.
    for (int retries = 0;; ++retries) {
        if (detail::storeShutdownRunning())
            throw StoreOpenError("The store is shutting down");
        if (retries > options.maxRetries) {
            throw StoreOpenError("Unable to reach the database worker \"" + options.workerName +
                                 "\" after " + number::integerText(options.maxRetries) +
                                 " retries");
        }
        auto found = registry.lookup(options.workerName);
        if (!found) {
            WorkerStart start =
                startStoreWorker(options.workerName, request.databasePath, options.openStrategy);
            if (start.port.wait_for(options.workerStartLimit) != std::future_status::ready) {
                throw StoreOpenError("The database worker did not start");
            }
            auto port = start.port.get();
            // A null port is the reply of a worker that lost the race for the name. Its thread
            // returns right after replying, so this join is short.
            if (!port) {
                // Another worker registered first; connect to that one.
                start.join();
                continue;
            }
            // Even a worker just started can stop accepting before this call, when a shutdown
            // begins; WorkerGone then leads to another pass, which checks for that shutdown.
            try {
                if (auto link = port->connect(request, options.workerStartLimit))
                    return link;
            } catch (const WorkerGone&) {
            }
            continue;
        }
        // The registry hands out ports of different kinds under plain names, so the cast verifies
        // that this one accepts connections.
        auto port = std::dynamic_pointer_cast<WorkerPort>(found);
        if (!port)
            throw StoreOpenError("\"" + options.workerName + "\" is not a database worker");
        std::shared_ptr<WorkerLink> link;
        try {
            link = port->connect(request, options.connectLimit);
        } catch (const WorkerGone&) {
            continue;
        }
        if (link)
            return link;
        // No link and no exception counts as no answer in time. The control port tells a busy
        // worker from a dead one, since its ping does not pass through the job queue.
        auto control = std::dynamic_pointer_cast<ControlPort>(registry.lookup(controlName));
        if (!control)
            continue;
        if (!control->ping(options.pingLimit)) {
            // The worker died without removing its name.
            Logger::get("TavriDatabase")
                .warning("Removing the name of a database worker that does not answer");
            // Passing `found` limits the removal to the port that failed to answer; a worker that
            // has since registered under the name keeps it.
            registry.removeIfSame(options.workerName, found);
        }
    }
}

}  // namespace

// The meeting point of the connection and the opening thread. Every field is read and written
// under `mutex`, so both sides agree on who owns the link and the jobs.
struct StoreConnection::Opening {
    std::mutex mutex;
    bool started = false;
    bool finished = false;
    // The outcome, kept here until the connection takes it.
    std::shared_ptr<WorkerLink> link;
    // Set when the connection is gone first: the opening hands `orphans` over when it ends.
    bool abandoned = false;
    std::deque<Job> orphans;
};

// ---- StoreConnection ----

std::shared_ptr<StoreConnection> StoreConnection::create(StoreOptions options) {
    // The constructor is private, which rules out make_shared. The opening is posted from here
    // because weak_from_this() yields nothing until a shared_ptr owns the object.
    std::shared_ptr<StoreConnection> connection(new StoreConnection(std::move(options)));
    std::weak_ptr<StoreConnection> weak = connection;
    connection->executor_->post([weak] {
        if (auto self = weak.lock())
            self->startOpening();
    });
    return connection;
}

StoreConnection::StoreConnection(StoreOptions options)
    : options_(std::make_shared<const StoreOptions>(std::move(options))),
      executor_(std::make_shared<LoopExecutor>()),
      opening_(std::make_shared<Opening>()) {}

StoreConnection::~StoreConnection() {
    std::shared_ptr<WorkerLink> link = std::exchange(link_, nullptr);
    std::deque<Job> jobs = std::exchange(pending_, {});
    std::exception_ptr error = error_ ? error_ : closedError();
    // While the thread runs, the jobs become its orphans. If it never started there is no link,
    // and handOver() fails them with the closed error.
    if (state_ == State::opening) {
        std::lock_guard lock(opening_->mutex);
        if (opening_->started && !opening_->finished) {
            opening_->abandoned = true;
            opening_->orphans = std::move(jobs);
            // A moved-from deque has unspecified contents; handOver() below must find it empty.
            jobs.clear();
        } else {
            // Ended, but its outcome had not reached the loop yet.
            link = std::exchange(opening_->link, nullptr);
        }
    }
    handOver(link, std::move(jobs), error);
    executor_->shutdown();
}

void StoreConnection::startOpening() {
    {
        std::lock_guard lock(opening_->mutex);
        if (state_ != State::opening || opening_->started)
            return;
        // Set before the thread exists, so a connection destroyed from now on leaves its jobs to
        // that thread.
        opening_->started = true;
    }
    std::weak_ptr<LoopExecutor> executorRef = executor_;
    std::weak_ptr<StoreConnection> weak = weak_from_this();
    // The thread shares ownership of the options, the opening and the executor but holds the
    // connection weakly, so a slow opening does not keep it alive.
    auto body = [options = options_, opening = opening_, executor = executor_, executorRef,
                 weak]() mutable {
        std::shared_ptr<WorkerLink> link;
        std::exception_ptr error;
        try {
            if (options->prepareProcess)
                options->prepareProcess();
            ConnectRequest request;
            request.databasePath = options->databasePath();
            // The worker calls this on its own thread, hence the post to the loop. `tables` is
            // copied because the reference is valid only during the call.
            request.onTablesChanged = [executorRef, weak](const std::vector<std::string>& tables) {
                if (auto e = executorRef.lock()) {
                    e->post([weak, tables] {
                        if (auto self = weak.lock())
                            self->tablesChanged(tables);
                    });
                }
            };
            link = runOpeningSequence(*options, request);
        } catch (...) {
            error = std::current_exception();
        }
        std::deque<Job> orphans;
        {
            std::lock_guard lock(opening->mutex);
            // Marking the end, testing `abandoned` and storing the link happen under one lock;
            // otherwise the destructor could slip in between and the link would have no owner.
            opening->finished = true;
            if (!opening->abandoned) {
                opening->link = std::move(link);
                executor->post([weak, error] {
                    if (auto self = weak.lock())
                        self->finishOpening(error);
                });
                return;
            }
            orphans = std::move(opening->orphans);
        }
        handOver(link, std::move(orphans), error ? error : closedError());
    };
    try {
        detail::startStoreThread(std::move(body));
    } catch (...) {
        {
            std::lock_guard lock(opening_->mutex);
            // No thread will end this opening, so it is marked finished here; the destructor would
            // otherwise leave jobs to a thread that does not exist.
            opening_->finished = true;
        }
        finishOpening(std::current_exception());
    }
}

void StoreConnection::finishOpening(std::exception_ptr error) {
    if (state_ != State::opening)
        return;
    std::shared_ptr<WorkerLink> link;
    {
        std::lock_guard lock(opening_->mutex);
        link = std::exchange(opening_->link, nullptr);
    }
    if (error) {
        Logger::get("TavriDatabase").severe("Unable to reach the database worker", error);
        // The state changes before the handlers run: one that submits again is refused at once
        // instead of growing pending_ during the loop.
        state_ = State::failed;
        error_ = error;
        for (auto& job : pending_)
            failJob(job, error_);
    } else {
        state_ = State::open;
        link_ = std::move(link);
        for (auto& job : pending_)
            link_->submit(std::move(job));
    }
    pending_.clear();
    // Closes requested during the opening come after the held jobs, so those are already queued at
    // the worker when the disconnect follows.
    for (auto& done : std::exchange(pendingCloses_, {}))
        disconnectNow(std::move(done));
}

void StoreConnection::submit(Job job) {
    switch (state_) {
        case State::opening:
            pending_.push_back(std::move(job));
            return;
        case State::open:
            link_->submit(std::move(job));
            return;
        case State::failed:
            failJob(job, error_);
            return;
        case State::closed:
            failJob(job, closedError());
            return;
    }
}

void StoreConnection::close(std::function<void()> done) {
    if (state_ == State::opening) {
        pendingCloses_.push_back(std::move(done));
        return;
    }
    disconnectNow(std::move(done));
}

void StoreConnection::disconnectNow(std::function<void()> done) {
    // Without an open link there is nothing to disconnect. A failed connection becomes closed
    // here, so later jobs get the closed error instead of the opening's.
    if (state_ != State::open) {
        state_ = State::closed;
        executor_->post(std::move(done));
        return;
    }
    state_ = State::closed;
    auto link = std::exchange(link_, nullptr);
    auto executor = executor_;
    // The worker may call this on its own thread, which cannot join itself, so the join is posted
    // to the loop. The captured link keeps the worker reachable until then. With two clients, the
    // first to leave gets last = false and the second true.
    link->disconnect([link, executor, done = std::move(done)](bool last) mutable {
        executor->post([link, last, done = std::move(done)] {
            // The worker has closed its file and is leaving its loop: the join is short.
            if (last)
                link->join();
            if (done)
                done();
        });
    });
}

// Watchers are held weakly, so their owners must keep them alive. Expired entries are removed on
// each addition, which keeps the list from growing without end.
void StoreConnection::addWatcher(const std::shared_ptr<TableWatcher>& watcher) {
    std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
    watchers_.push_back(watcher);
}

void StoreConnection::tablesChanged(const std::vector<std::string>& tables) {
    auto watchers = watchers_;  // a listener may add watchers
    for (auto& weak : watchers) {
        // The lock keeps the watcher alive during its call, even if the listener drops the last
        // other reference. Watchers added meanwhile hear only of later changes.
        if (auto watcher = weak.lock())
            watcher->tablesChanged(tables);
    }
}

}  // namespace tavri::store

#include "tavri_database/store_connection.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include "tavri_common/logging.h"
#include "tavri_common/number.h"

#include <future>

namespace tavri::store {

// ---- StoreConnection ----

std::shared_ptr<StoreConnection> StoreConnection::create(StoreOptions options) {
    std::shared_ptr<StoreConnection> connection(new StoreConnection(std::move(options)));
    std::weak_ptr<StoreConnection> weak = connection;
    connection->dispatcher_->post([weak] {
        if (auto self = weak.lock())
            self->startOpening();
    });
    return connection;
}

StoreConnection::StoreConnection(StoreOptions options)
    : options_(std::move(options)), dispatcher_(std::make_shared<LoopExecutor>()) {}

StoreConnection::~StoreConnection() {
    joinOpener();
    if (state_ == State::opening) {
        std::lock_guard lock(openerMutex_);
        link_ = std::exchange(openedLink_, nullptr);
        if (link_)
            state_ = State::open;
    }
    if (link_ && state_ == State::open) {
        // Last resort when the owner did not close: wait for the worker synchronously.
        std::promise<bool> last;
        auto done = last.get_future();
        link_->disconnect([&last](bool wasLast) { last.set_value(wasLast); });
        if (done.get())
            link_->join();
    }
    auto closed = std::make_exception_ptr(StoreOpenError("The store connection was closed"));
    for (auto& job : pending_) {
        if (job.fail)
            job.fail(closed);
    }
    dispatcher_->shutdown();
}

void StoreConnection::joinOpener() {
    if (opener_.joinable())
        opener_.join();
}

void StoreConnection::startOpening() {
    if (state_ != State::opening || opener_.joinable())
        return;
    std::weak_ptr<StoreConnection> weak = weak_from_this();
    auto dispatcher = dispatcher_;
    // The sequence waits on other threads (with time limits), so it runs off the loop.
    opener_ = std::thread([this, weak, dispatcher] {
        std::shared_ptr<WorkerLink> link;
        std::exception_ptr error;
        try {
            link = runOpeningSequence();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(openerMutex_);
            openedLink_ = link;
        }
        dispatcher->post([weak, error] {
            if (auto self = weak.lock())
                self->finishOpening(error);
        });
    });
}

std::shared_ptr<WorkerLink> StoreConnection::runOpeningSequence() {
    if (options_.prepareProcess)
        options_.prepareProcess();
    const std::filesystem::path path = options_.databasePath();

    std::weak_ptr<LoopExecutor> dispatcher = dispatcher_;
    std::weak_ptr<StoreConnection> weak = weak_from_this();
    ConnectRequest request;
    request.databasePath = path;
    request.onTablesChanged = [dispatcher, weak](const std::vector<std::string>& tables) {
        if (auto d = dispatcher.lock()) {
            d->post([weak, tables] {
                if (auto self = weak.lock())
                    self->tablesChanged(tables);
            });
        }
    };

    auto& registry = PortRegistry::instance();
    const std::string controlName = options_.workerName + "/control";
    for (int retries = 0;; ++retries) {
        if (retries > options_.maxRetries) {
            throw StoreOpenError("Unable to reach the database worker \"" + options_.workerName +
                                 "\" after " + number::integerText(options_.maxRetries) +
                                 " retries");
        }
        auto found = registry.lookup(options_.workerName);
        if (!found) {
            WorkerStart start = startStoreWorker(options_.workerName, path, options_.openStrategy);
            if (start.port.wait_for(options_.workerStartLimit) != std::future_status::ready) {
                throw StoreOpenError("The database worker did not start");
            }
            auto port = start.port.get();
            if (!port) {
                // Another worker registered first; connect to that one.
                start.join();
                continue;
            }
            try {
                if (auto link = port->connect(request, options_.workerStartLimit))
                    return link;
            } catch (const WorkerGone&) {
            }
            continue;
        }
        auto port = std::dynamic_pointer_cast<WorkerPort>(found);
        if (!port)
            throw StoreOpenError("\"" + options_.workerName + "\" is not a database worker");
        std::shared_ptr<WorkerLink> link;
        try {
            link = port->connect(request, options_.connectLimit);
        } catch (const WorkerGone&) {
            continue;
        }
        if (link)
            return link;
        auto control = std::dynamic_pointer_cast<ControlPort>(registry.lookup(controlName));
        if (!control)
            continue;
        if (!control->ping(options_.pingLimit)) {
            // The worker died without removing its name.
            Logger::get("TavriDatabase")
                .warning("Removing the name of a database worker that does not answer");
            registry.removeIfSame(options_.workerName, found);
        }
    }
}

void StoreConnection::finishOpening(std::exception_ptr error) {
    joinOpener();
    if (state_ != State::opening)
        return;
    std::shared_ptr<WorkerLink> link;
    {
        std::lock_guard lock(openerMutex_);
        link = std::exchange(openedLink_, nullptr);
    }
    if (error) {
        Logger::get("TavriDatabase").severe("Unable to reach the database worker", error);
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
    for (auto& done : std::exchange(pendingCloses_, {}))
        disconnectNow(std::move(done));
}

void StoreConnection::failJob(Job& job, std::exception_ptr error) {
    if (job.fail)
        job.fail(error);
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
            failJob(job, std::make_exception_ptr(StoreOpenError("The store connection is closed")));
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
    if (state_ != State::open) {
        state_ = State::closed;
        dispatcher_->post(std::move(done));
        return;
    }
    state_ = State::closed;
    auto link = std::exchange(link_, nullptr);
    auto dispatcher = dispatcher_;
    link->disconnect([link, dispatcher, done = std::move(done)](bool last) mutable {
        dispatcher->post([link, last, done = std::move(done)] {
            // The worker has closed its file and is leaving its loop: the join is short.
            if (last)
                link->join();
            if (done)
                done();
        });
    });
}

void StoreConnection::addWatcher(const std::shared_ptr<TableWatcher>& watcher) {
    std::erase_if(watchers_, [](const auto& w) { return w.expired(); });
    watchers_.push_back(watcher);
}

void StoreConnection::tablesChanged(const std::vector<std::string>& tables) {
    auto watchers = watchers_;  // a listener may add watchers
    for (auto& weak : watchers) {
        if (auto watcher = weak.lock())
            watcher->tablesChanged(tables);
    }
}

}  // namespace tavri::store

// tavri_database/store_connection: a connection of the UI side to the store worker.
//
// Created on an event-loop thread; it starts opening on the next turn of that loop and
// accepts jobs at once, holding them until it is open. Results come back on the same
// loop: `call` gives an awaitable for QCoro tasks, `watch` a stream that re-runs its query
// after every committed change to one of its tables. Nothing here blocks the loop.
#pragma once

#include "tavri_common/async/loop_executor.h"
#include "tavri_database/port_registry.h"
#include "tavri_database/store_worker.h"

#include <chrono>

class QObject;
#include <coroutine>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavri::store {

struct StoreOptions {
    // The file; throws when it cannot be determined (the opening then fails with that error).
    std::function<std::filesystem::path()> databasePath;
    // Process-wide preparation run once before the first opening (may throw).
    std::function<void()> prepareProcess;
    std::string workerName;
    OpenStrategy openStrategy;
    std::chrono::milliseconds connectLimit{1000};
    std::chrono::milliseconds pingLimit{500};
    std::chrono::milliseconds workerStartLimit{10000};
    // Passes through the registry after the first before the opening gives up.
    int maxRetries = 10;
};

class TableWatcher {
  public:
    virtual ~TableWatcher() = default;
    virtual void tablesChanged(const std::vector<std::string>& tables) = 0;  // loop thread
};

class StoreConnection : public std::enable_shared_from_this<StoreConnection> {
  public:
    enum class State { opening, open, failed, closed };

    static std::shared_ptr<StoreConnection> create(StoreOptions options);
    // Never waits: a connection not closed hands what it still has to the worker, which runs
    // the queued jobs (drops the discardable ones) and closes the file itself when this was
    // its last client. An opening still under way does the same once it ends.
    ~StoreConnection();
    StoreConnection(const StoreConnection&) = delete;
    StoreConnection& operator=(const StoreConnection&) = delete;

    State state() const { return state_; }
    const std::shared_ptr<LoopExecutor>& executor() const { return executor_; }

    // Loop thread. The job's own handlers report its outcome.
    void submit(Job job);
    // Ends the connection once every job submitted before has run; `done` runs on the loop.
    void close(std::function<void()> done);

    void addWatcher(const std::shared_ptr<TableWatcher>& watcher);

  private:
    struct Opening;

    explicit StoreConnection(StoreOptions options);
    void startOpening();
    void finishOpening(std::exception_ptr error);
    void tablesChanged(const std::vector<std::string>& tables);
    void disconnectNow(std::function<void()> done);

    std::shared_ptr<const StoreOptions> options_;
    std::shared_ptr<LoopExecutor> executor_;
    State state_ = State::opening;
    std::exception_ptr error_;
    std::shared_ptr<WorkerLink> link_;
    std::deque<Job> pending_;
    std::vector<std::function<void()>> pendingCloses_;
    std::vector<std::weak_ptr<TableWatcher>> watchers_;
    // Shared with the opening's thread, which may outlive the connection.
    std::shared_ptr<Opening> opening_;
};

namespace detail {
template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T, typename F>
Stored<T> invokeStored(F& fn, sql::Connection& db) {
    if constexpr (std::is_void_v<T>) {
        fn(db);
        return {};
    } else {
        return fn(db);
    }
}
}  // namespace detail

// Awaitable result of one job; the job is submitted when the awaiting coroutine suspends
// and the coroutine resumes on the connection's event loop.
template <typename T>
class JobAwaiter {
  public:
    JobAwaiter(std::shared_ptr<StoreConnection> connection, std::function<T(sql::Connection&)> fn)
        : connection_(std::move(connection)),
          fn_(std::move(fn)),
          state_(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter) {
        state_->waiter = waiter;
        auto state = state_;
        auto executor = connection_->executor();
        Job job;
        job.run = [fn = std::move(fn_), state, executor](sql::Connection& db) mutable {
            try {
                state->value.emplace(detail::invokeStored<T>(fn, db));
            } catch (...) {
                state->error = std::current_exception();
            }
        };
        job.complete = [state, executor] { executor->post([state] { state->waiter.resume(); }); };
        job.fail = [state, executor](std::exception_ptr error) {
            state->error = error;
            executor->post([state] { state->waiter.resume(); });
        };
        connection_->submit(std::move(job));
    }

    T await_resume() {
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*state_->value);
    }

  private:
    struct State {
        std::optional<detail::Stored<T>> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<StoreConnection> connection_;
    std::function<T(sql::Connection&)> fn_;
    std::shared_ptr<State> state_;
};

// Ends a stream listener when destroyed (or on `cancel`); nothing is delivered afterwards.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { cancel(); }
    void cancel() {
        if (auto fn = std::exchange(cancel_, nullptr))
            fn();
    }
    bool active() const { return static_cast<bool>(cancel_); }

  private:
    std::function<void()> cancel_;
};

// A query that delivers its result when listened to and again after every committed change
// to one of `tables` (never after a rollback). A failing run delivers its error and the
// listener stays: the next change runs the query again.
template <typename T>
class QueryStream {
  public:
    using Query = std::function<T(sql::Connection&)>;
    using OnData = std::function<void(const T&)>;
    using OnError = std::function<void(std::exception_ptr)>;

    QueryStream(std::shared_ptr<StoreConnection> connection, std::vector<std::string> tables,
                Query query)
        : connection_(std::move(connection)),
          tables_(std::move(tables)),
          query_(std::move(query)) {}

    [[nodiscard]] Subscription listen(OnData onData, OnError onError = {}) const {
        auto watcher = std::make_shared<Watcher>(connection_, tables_, query_, std::move(onData),
                                                 std::move(onError));
        connection_->addWatcher(watcher);
        watcher->run();
        return Subscription([watcher] { watcher->active = false; });
    }

    const std::vector<std::string>& tables() const { return tables_; }

  private:
    struct Watcher : TableWatcher, std::enable_shared_from_this<Watcher> {
        Watcher(std::shared_ptr<StoreConnection> c, std::vector<std::string> t, Query q, OnData d,
                OnError e)
            : connection(std::move(c)),
              tables(std::move(t)),
              query(std::move(q)),
              onData(std::move(d)),
              onError(std::move(e)) {}

        void run() {
            auto store = connection.lock();
            if (!store)
                return;
            running = true;
            dirty = false;
            auto self = this->shared_from_this();
            auto executor = store->executor();
            Job job;
            job.discardable = true;  // nobody waits for a re-run of a connection that is gone
            auto outcome = std::make_shared<std::pair<std::shared_ptr<T>, std::exception_ptr>>();
            job.run = [self, outcome](sql::Connection& db) {
                try {
                    outcome->first = std::make_shared<T>(self->query(db));
                } catch (...) {
                    outcome->second = std::current_exception();
                }
            };
            job.complete = [self, outcome, executor] {
                executor->post([self, outcome] { self->deliver(outcome->first, outcome->second); });
            };
            job.fail = [self, executor](std::exception_ptr error) {
                executor->post([self, error] { self->deliver(nullptr, error); });
            };
            store->submit(std::move(job));
        }

        void deliver(const std::shared_ptr<T>& result, std::exception_ptr error) {
            running = false;
            if (!active)
                return;
            if (result) {
                if (onData)
                    onData(*result);
            } else if (onError) {
                onError(error);
            }
            if (active && dirty)
                run();
        }

        void tablesChanged(const std::vector<std::string>& changed) override {
            if (!active)
                return;
            bool touched = false;
            for (const auto& table : changed) {
                for (const auto& mine : tables)
                    touched = touched || table == mine;
            }
            if (!touched)
                return;
            if (running) {
                dirty = true;
            } else {
                run();
            }
        }

        // A listener does not keep the connection open.
        std::weak_ptr<StoreConnection> connection;
        std::vector<std::string> tables;
        Query query;
        OnData onData;
        OnError onError;
        bool active = true;
        bool running = false;
        bool dirty = false;
    };

    std::shared_ptr<StoreConnection> connection_;
    std::vector<std::string> tables_;
    Query query_;
};

}  // namespace tavri::store

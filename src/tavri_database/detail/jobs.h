// tavri_database/detail/jobs: how a job on the store worker becomes an awaitable result or a
// watched query. Used by the database and its access objects, not called directly.
#pragma once

#include "tavri_database/sql.h"
#include "tavri_database/store_connection.h"

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavri::store::detail {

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
                state->value.emplace(invokeStored<T>(fn, db));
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
        std::optional<Stored<T>> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<StoreConnection> connection_;
    std::function<T(sql::Connection&)> fn_;
    std::shared_ptr<State> state_;
};

// One listener of a watched query: runs the query on the worker and delivers its outcome on
// the loop; a change while it runs makes it run once more afterwards.
template <typename T>
struct QueryWatcher : TableWatcher, std::enable_shared_from_this<QueryWatcher<T>> {
    using Query = std::function<T(sql::Connection&)>;
    // The result is shared, not copied: a listener may keep it past the delivery.
    using OnData = std::function<void(const std::shared_ptr<const T>&)>;
    using OnError = std::function<void(std::exception_ptr)>;

    QueryWatcher(std::shared_ptr<StoreConnection> c, std::vector<std::string> t, Query q, OnData d,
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
        auto outcome = std::make_shared<std::pair<std::shared_ptr<const T>, std::exception_ptr>>();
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

    void deliver(const std::shared_ptr<const T>& result, std::exception_ptr error) {
        running = false;
        if (!active)
            return;
        if (result) {
            if (onData)
                onData(result);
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

// One job on the worker: `fn(sql::Connection&)` runs there, its result or exception comes back
// to the awaiting coroutine on the connection's loop.
template <typename F>
auto runJob(std::shared_ptr<StoreConnection> connection, F fn)
    -> QCoro::Task<std::invoke_result_t<F&, sql::Connection&>> {
    using R = std::invoke_result_t<F&, sql::Connection&>;
    // A named awaiter: GCC 12 mishandles temporaries inside co_await expressions.
    JobAwaiter<R> job(std::move(connection), std::function<R(sql::Connection&)>(std::move(fn)));
    co_return co_await job;
}

// The same inside a transaction (a savepoint when nested).
template <typename F>
auto runTransaction(std::shared_ptr<StoreConnection> connection, F fn)
    -> QCoro::Task<std::invoke_result_t<F&, sql::Connection&>> {
    using R = std::invoke_result_t<F&, sql::Connection&>;
    std::function<R(sql::Connection&)> job = [fn =
                                                  std::move(fn)](sql::Connection& db) mutable -> R {
        return db.transaction([&]() -> R { return fn(db); });
    };
    JobAwaiter<R> awaiter(std::move(connection), std::move(job));
    co_return co_await awaiter;
}

}  // namespace tavri::store::detail

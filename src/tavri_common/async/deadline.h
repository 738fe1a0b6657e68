// One result that comes by a time limit or not at all: a probe's answer, a lookup's outcome,
// a fix, a reply. Whoever has it settles it, on the UI loop or on a worker thread; the
// coroutine that waits is resumed through the executor of the thread that made the deadline,
// never inside the settling call or the limit's timer, so that it may destroy at once the
// notifier, the process or the watcher that settled it.
#pragma once

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <QObject>
#include <QTimer>

#include "tavri_common/async/loop_executor.h"

namespace tavri {

// Copies share the one result. Made on the thread that awaits it, which runs a Qt event loop;
// settled from any thread; awaited once.
template <typename T = std::monostate>
class Deadline {
    struct State {
        LoopExecutor executor;
        std::mutex mutex;
        bool settled = false;
        // A job went ahead of the settlement: the wait ends behind it, never before it.
        bool jobsAhead = false;
        std::optional<T> value;
        std::exception_ptr error;
        // Only touched on the awaiting thread.
        std::coroutine_handle<> waiter;
    };

  public:
    class Awaiter {
      public:
        Awaiter(std::shared_ptr<State> state, std::optional<std::chrono::milliseconds> limit)
            : state_(std::move(state)), limit_(limit) {}
        // Movable only before it is awaited.
        Awaiter(Awaiter&&) noexcept = default;
        Awaiter& operator=(Awaiter&&) = delete;
        // The end of the wait, resumed or not: a frame destroyed while it waits is never
        // resumed, and what is still posted to it is dropped.
        ~Awaiter() {
            if (!state_)
                return;
            state_->waiter = {};
            timer_.reset();
            state_->executor.shutdown();
        }

        bool await_ready() const {
            std::lock_guard lock(state_->mutex);
            return state_->settled && !state_->jobsAhead;
        }
        void await_suspend(std::coroutine_handle<> handle) {
            state_->waiter = handle;
            if (isSettled(*state_)) {
                wake(state_);
                return;
            }
            if (limit_)
                startTimer(*limit_);
        }
        // The settled value; none when the limit passed first. A failure is raised here.
        std::optional<T> await_resume() {
            timer_.reset();
            std::unique_lock lock(state_->mutex);
            if (std::exception_ptr error = state_->error) {
                lock.unlock();
                std::rethrow_exception(error);
            }
            return std::move(state_->value);
        }

      private:
        void startTimer(std::chrono::milliseconds limit) {
            timer_ = std::make_unique<QTimer>();
            timer_->setSingleShot(true);
            timer_->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(),
                             [weak = std::weak_ptr<State>(state_)] {
                                 if (auto state = weak.lock())
                                     finish(state, std::nullopt, nullptr);
                             });
            timer_->start(std::max(limit, std::chrono::milliseconds(0)));
        }

        std::shared_ptr<State> state_;
        std::optional<std::chrono::milliseconds> limit_;
        std::unique_ptr<QTimer> timer_;
    };

    Deadline() : state_(std::make_shared<State>()) {}

    // Any thread. Only the first settlement counts, and none once the limit has passed: true
    // when this one counted.
    bool settle(T value = T()) const { return finish(state_, std::move(value), nullptr); }
    // The waiter gets `error` raised instead of a value.
    bool fail(std::exception_ptr error) const {
        return finish(state_, std::nullopt, std::move(error));
    }
    bool settled() const { return isSettled(*state_); }

    // Any thread: runs `job` on the awaiting thread, in the order posted. A job posted before
    // the settlement runs before the wait ends; once the wait has ended, jobs are dropped.
    void post(std::function<void()> job) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->settled)
                state_->jobsAhead = true;
        }
        state_->executor.post(std::move(job));
    }

    // co_await deadline.wait(limit): the value, or none when `limit` passed first.
    Awaiter wait(std::chrono::milliseconds limit) const { return Awaiter(state_, limit); }
    // For a result that something else bounds.
    Awaiter wait() const { return Awaiter(state_, std::nullopt); }

  private:
    static bool isSettled(State& state) {
        std::lock_guard lock(state.mutex);
        return state.settled;
    }

    static bool finish(const std::shared_ptr<State>& state, std::optional<T> value,
                       std::exception_ptr error) {
        {
            std::lock_guard lock(state->mutex);
            if (state->settled)
                return false;
            state->settled = true;
            state->value = std::move(value);
            state->error = std::move(error);
        }
        wake(state);
        return true;
    }

    // The job holds the state weakly: a deadline nobody awaits any more goes with its last
    // copy, not with the loop's queue.
    static void wake(const std::shared_ptr<State>& state) {
        state->executor.post([weak = std::weak_ptr<State>(state)] {
            if (auto alive = weak.lock()) {
                if (auto waiter = std::exchange(alive->waiter, {}))
                    waiter.resume();
            }
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace tavri

// Small asynchronous building blocks of the UI loop: a stream that replays
// its latest value to every new listener, and a one-shot result. Both are
// used on one thread only; awaiting coroutines are resumed from the event
// loop, never from inside add() or set(), so a listener can not re-enter.
#pragma once

#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tavri_common/async/subscription.h"

namespace tavri {

// Resumes a suspended coroutine on a later turn of the current thread's event loop.
void resumeLater(std::coroutine_handle<> handle);

template <typename T>
class ReplayStream {
    struct Listener {
        std::function<void(const T&)> onValue;
        std::function<void()> onDone;
    };
    struct State {
        std::optional<T> latest;
        bool closed = false;
        std::map<uint64_t, Listener> listeners;
        uint64_t nextId = 1;
        std::vector<std::coroutine_handle<>> closeWaiters;
    };

  public:
    using Subscription = tavri::Subscription;

    // Reads the values that arrive after it was made (the latest one first,
    // when there is one) one at a time: co_await reader.next() gives none at the end.
    class Reader {
        struct Buffer {
            std::deque<T> queue;
            bool done = false;
            std::coroutine_handle<> waiter;
            void wake() {
                if (waiter)
                    resumeLater(std::exchange(waiter, {}));
            }
        };

      public:
        explicit Reader(const ReplayStream& stream) : buffer_(std::make_shared<Buffer>()) {
            std::weak_ptr<Buffer> weak = buffer_;
            subscription_ = stream.listen(
                [weak](const T& value) {
                    if (auto b = weak.lock()) {
                        b->queue.push_back(value);
                        b->wake();
                    }
                },
                [weak] {
                    if (auto b = weak.lock()) {
                        b->done = true;
                        b->wake();
                    }
                });
        }

        auto next() {
            struct Awaiter {
                std::shared_ptr<Buffer> buffer;
                bool await_ready() const { return !buffer->queue.empty() || buffer->done; }
                void await_suspend(std::coroutine_handle<> handle) { buffer->waiter = handle; }
                std::optional<T> await_resume() {
                    if (buffer->queue.empty())
                        return std::nullopt;
                    T value = std::move(buffer->queue.front());
                    buffer->queue.pop_front();
                    return value;
                }
            };
            return Awaiter{buffer_};
        }

      private:
        std::shared_ptr<Buffer> buffer_;
        Subscription subscription_;
    };

    ReplayStream() : state_(std::make_shared<State>()) {}

    // Copies are views of the same stream.
    [[nodiscard]] Subscription listen(std::function<void(const T&)> onValue,
                                      std::function<void()> onDone = {}) const {
        if (state_->latest && onValue)
            onValue(*state_->latest);
        if (state_->closed) {
            if (onDone)
                onDone();
            return {};
        }
        const uint64_t id = state_->nextId++;
        state_->listeners.emplace(id, Listener{std::move(onValue), std::move(onDone)});
        return Subscription([weak = std::weak_ptr<State>(state_), id] {
            if (auto state = weak.lock())
                state->listeners.erase(id);
        });
    }

    Reader reader() const { return Reader(*this); }

    void add(const T& value) {
        if (state_->closed)
            return;
        state_->latest = value;
        // A copy: a listener may end its own subscription while being called.
        auto listeners = state_->listeners;
        for (auto& [id, listener] : listeners) {
            if (listener.onValue && state_->listeners.count(id) != 0)
                listener.onValue(value);
        }
    }

    void close() {
        if (state_->closed)
            return;
        state_->closed = true;
        auto listeners = std::exchange(state_->listeners, {});
        for (auto& [id, listener] : listeners) {
            if (listener.onDone)
                listener.onDone();
        }
        for (auto handle : std::exchange(state_->closeWaiters, {}))
            resumeLater(handle);
    }

    bool isClosed() const { return state_->closed; }
    const std::optional<T>& latest() const { return state_->latest; }
    // Whether both are views of one stream.
    bool isSameStream(const ReplayStream& other) const { return state_ == other.state_; }

    // co_await stream.closed(): resumes once the stream has ended.
    auto closed() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const { return state->closed; }
            void await_suspend(std::coroutine_handle<> handle) {
                state->closeWaiters.push_back(handle);
            }
            void await_resume() const {}
        };
        return Awaiter{state_};
    }

  private:
    std::shared_ptr<State> state_;
};

// A value that arrives once; co_await gives it (a copy) once it is there.
template <typename T>
class AsyncResult {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool done() const { return value.has_value() || error; }
    };

  public:
    AsyncResult() : state_(std::make_shared<State>()) {}

    // Only the first value or failure counts.
    void set(T value) {
        if (state_->done())
            return;
        state_->value = std::move(value);
        wakeAll();
    }
    // Waiters get `error` raised instead of a value.
    void fail(std::exception_ptr error) {
        if (state_->done())
            return;
        state_->error = std::move(error);
        wakeAll();
    }
    bool ready() const { return state_->done(); }
    const std::optional<T>& peek() const { return state_->value; }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const { return state->done(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            T await_resume() const {
                if (state->error)
                    std::rethrow_exception(state->error);
                return *state->value;
            }
        };
        return Awaiter{state_};
    }

  private:
    void wakeAll() {
        for (auto handle : std::exchange(state_->waiters, {}))
            resumeLater(handle);
    }

    std::shared_ptr<State> state_;
};

}  // namespace tavri

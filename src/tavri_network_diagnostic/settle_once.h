// One outcome that callbacks on the UI loop (a socket notifier, a process, ...) settle,
// awaited by a probe with a time limit. The first of the callbacks and the limit wins;
// later settlements change nothing.
#pragma once

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace tavri::diagnostic {

template <typename T>
class SettleOnce {
  public:
    SettleOnce() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { finish(std::nullopt); });
    }
    ~SettleOnce() { *alive_ = false; }
    SettleOnce(const SettleOnce&) = delete;
    SettleOnce& operator=(const SettleOnce&) = delete;

    void settle(T value) { finish(std::move(value)); }
    bool settled() const { return settled_; }

    class Awaiter {
      public:
        Awaiter(SettleOnce& owner, std::chrono::milliseconds limit)
            : owner_(&owner), limit_(limit) {}
        bool await_ready() const noexcept { return owner_->settled_; }
        void await_suspend(std::coroutine_handle<> handle) {
            owner_->handle_ = handle;
            owner_->timer_.start(std::max(limit_, std::chrono::milliseconds(0)));
        }
        // The settled value; none when the limit passed first.
        std::optional<T> await_resume() { return std::move(owner_->value_); }

      private:
        SettleOnce* owner_;
        std::chrono::milliseconds limit_;
    };

    // Awaited once.
    Awaiter wait(std::chrono::milliseconds limit) { return Awaiter(*this, limit); }

  private:
    void finish(std::optional<T> value) {
        if (settled_)
            return;
        settled_ = true;
        value_ = std::move(value);
        timer_.stop();
        if (!handle_)
            return;
        // Resumed from a queued call, never from inside the callback or the timer's signal,
        // so that the probe may destroy the notifier, the process or this object at once.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [handle = std::exchange(handle_, {}), alive = alive_] {
                if (*alive)
                    handle.resume();
            },
            Qt::QueuedConnection);
    }

    QTimer timer_;
    bool settled_ = false;
    std::optional<T> value_;
    std::coroutine_handle<> handle_;
    // A frame destroyed while suspended must not be resumed by a call already queued.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavri::diagnostic

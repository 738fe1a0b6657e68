// common_ui/services/ui_scheduler: the timers of the screens. Each timer belongs to a QObject and
// never fires after it is gone, so a screen that leaves stops its own timers; tests hand the
// screens a scheduler whose time they move by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>

// After the Qt headers: moc fails to parse <coroutine> when it comes first.
#include <QCoroTask>

class QWidget;

namespace tavri {

// A started timer. Cancelling it, or the end of its owner, means its action never runs again.
class UiTimer {
  public:
    virtual ~UiTimer() = default;
    virtual void cancel() = 0;
    // False once it fired (one-shot), was cancelled or lost its owner.
    virtual bool isActive() const = 0;
};
using UiTimerPtr = std::shared_ptr<UiTimer>;

class UiScheduler {
  public:
    virtual ~UiScheduler() = default;

    // Epoch milliseconds.
    virtual int64_t now() const = 0;
    // Runs `action` once, `delay` from now, unless `owner` is gone by then (null: no owner).
    virtual UiTimerPtr singleShot(QObject* owner, std::chrono::milliseconds delay,
                                  std::function<void()> action) = 0;
    // Runs `tick` every `interval` until cancelled or until `owner` is gone.
    virtual UiTimerPtr periodic(QObject* owner, std::chrono::milliseconds interval,
                                std::function<void()> tick) = 0;

    // Completes `delay` from now with true, or with false as soon as `owner` is gone.
    QCoro::Task<bool> sleep(QObject* owner, std::chrono::milliseconds delay);

    // The scheduler provided on `widget` or above it (the root provides system()); system()
    // for a widget not yet in a tree.
    static UiScheduler& of(const QWidget* widget);
    // Qt's timers on the UI loop and the program's clock.
    static UiScheduler& system();
};

}  // namespace tavri

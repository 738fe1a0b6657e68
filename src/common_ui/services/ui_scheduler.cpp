/*
 * Runs the screens' timers on QTimer and builds an awaitable sleep on top of them. singleShot()
 * and periodic() parent each QTimer to the given owner, whose end deletes it, and return a handle
 * that merely watches it. sleep() goes through the virtual singleShot(), so it follows the time of
 * whichever scheduler it is called on.
 */
#include "common_ui/services/ui_scheduler.h"

#include <QPointer>
#include <QTimer>

#include "tavri_common/async/replay_stream.h"
#include "tavri_common/clock.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

class QtUiTimer final : public UiTimer {
  public:
    explicit QtUiTimer(QTimer* timer) : timer_(timer) {}
    // Dropping the handle does not stop the timer, so a caller may ignore the returned pointer.
    ~QtUiTimer() override = default;

    void cancel() override {
        // Null once the owner or a fired one-shot has deleted the timer, which makes a late or
        // repeated cancel() harmless. Deletion is deferred because cancel() may be called from
        // within the timer's own callback.
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
        timer_.clear();
    }
    bool isActive() const override { return timer_ && timer_->isActive(); }

  private:
    QPointer<QTimer> timer_;
};

class SystemUiScheduler final : public UiScheduler {
  public:
    int64_t now() const override { return Clock::system().epochMillis(); }

    UiTimerPtr singleShot(QObject* owner, std::chrono::milliseconds delay,
                          std::function<void()> action) override {
        QTimer* timer = makeTimer(owner, delay);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
            timer->deleteLater();
            action();
        });
        timer->start();
        return std::make_shared<QtUiTimer>(timer);
    }

    UiTimerPtr periodic(QObject* owner, std::chrono::milliseconds interval,
                        std::function<void()> tick) override {
        QTimer* timer = makeTimer(owner, interval);
        QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
        timer->start();
        return std::make_shared<QtUiTimer>(timer);
    }

  private:
    // A child of the owner dies with it; without one it lives until it fires or is cancelled.
    static QTimer* makeTimer(QObject* owner, std::chrono::milliseconds interval) {
        auto* timer = new QTimer(owner);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(interval);
        return timer;
    }
};

}  // namespace

// Two events race for one result: the timer sets true, the owner's destruction sets false. With a
// delay of 500 ms and an owner destroyed after 200 ms, the wait ends at 200 ms with false. Without
// an owner only the timer can end it.
QCoro::Task<bool> UiScheduler::sleep(QObject* owner, std::chrono::milliseconds delay) {
    AsyncResult<bool> done;
    const bool hadOwner = owner != nullptr;
    QPointer<QObject> watched(owner);
    QMetaObject::Connection gone;
    if (owner != nullptr)
        gone = QObject::connect(owner, &QObject::destroyed, [done]() mutable { done.set(false); });
    UiTimerPtr timer = singleShot(owner, delay, [done]() mutable { done.set(true); });
    const bool elapsed = co_await done;
    // After a normal end the owner lives on, and without this each sleep would leave another
    // connection on it until it is destroyed.
    if (hadOwner && watched)
        QObject::disconnect(gone);
    timer->cancel();
    co_return elapsed;
}

UiScheduler& UiScheduler::of(const QWidget* widget) {
    // Widgets start timers while they are built, before they stand in the root's tree (a
    // replayed packet, a caption's dots): those take the process's.
    UiScheduler* provided = widget != nullptr ? Provided<UiScheduler>::of(widget) : nullptr;
    return provided != nullptr ? *provided : system();
}

UiScheduler& UiScheduler::system() {
    static SystemUiScheduler scheduler;
    return scheduler;
}

}  // namespace tavri

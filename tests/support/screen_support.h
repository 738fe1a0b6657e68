// Fakes of the seams the screens share: a scheduler whose time the test moves, a wake lock and a
// toaster that record what they were asked, and a recorder of the program's exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "common_ui/services/screen_wake_lock.h"
#include "common_ui/services/toaster.h"
#include "common_ui/services/ui_scheduler.h"
#include "tavri_ui_base/app_exit.h"

namespace tavri::test {

// Time stands still until advance() moves it; the actions that fall due run in time order, on
// the caller's stack. Owners are watched as the real scheduler does.
class ManualUiScheduler final : public UiScheduler {
  public:
    explicit ManualUiScheduler(int64_t startEpochMillis = 1'700'000'000'000);
    ~ManualUiScheduler() override;

    int64_t now() const override { return now_; }
    UiTimerPtr singleShot(QObject* owner, std::chrono::milliseconds delay,
                          std::function<void()> action) override;
    UiTimerPtr periodic(QObject* owner, std::chrono::milliseconds interval,
                        std::function<void()> tick) override;

    // Moves time by `by`, running every action due on the way (a periodic one each time it
    // falls due), then processes the loop's pending events so resumed tasks go on.
    void advance(std::chrono::milliseconds by);
    // Timers that would still fire.
    int activeTimers() const;

  private:
    struct Entry;
    std::shared_ptr<Entry> nextDue(int64_t until) const;

    int64_t now_;
    uint64_t nextOrder_ = 0;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// Records enable() and disable() in order.
class FakeScreenWakeLock final : public ScreenWakeLock {
  public:
    enum class Call { enable, disable };

    void enable() override { calls.push_back(Call::enable); }
    void disable() override { calls.push_back(Call::disable); }
    bool held() const { return !calls.empty() && calls.back() == Call::enable; }

    std::vector<Call> calls;
};

// Records every call and keeps the toasts that would be on screen (durations are not run:
// a test reads `duration` instead).
class RecordingToaster final : public Toaster {
  public:
    struct Event {
        enum class Kind { show, dismiss, dismissAll } kind;
        Toast toast;  // show: the toast; dismiss: its key
    };

    void show(QWidget* context, Toast toast) override;
    void dismiss(QWidget* context, const QString& key) override;
    void dismissAll(QWidget* context) override;

    // The toasts shown, in order.
    std::vector<Toast> shown() const;
    std::vector<Event> events;
    std::vector<Toast> showing;
};

// Puts a recorder in place of the program's exit for its lifetime; the exit has begun once it
// recorded a code. Given a widget, it is provided there as the exit's state.
class ExitRecorder final : public AppExitState {
  public:
    explicit ExitRecorder(QWidget* providedOn = nullptr);
    ~ExitRecorder() override;
    ExitRecorder(const ExitRecorder&) = delete;
    ExitRecorder& operator=(const ExitRecorder&) = delete;

    bool exitStarted() const override { return !codes.empty(); }

    std::vector<int> codes;

  private:
    AppExitHandler previous_;
    QPointer<QWidget> providedOn_;
};

// A themed window, shown and active, with the three fakes above provided on it: every screen
// placed in it takes its timers, wake lock and toasts from them.
class ScreenScene {
  public:
    explicit ScreenScene(bool dark = false, QSize size = QSize(1300, 900));
    void show();
    void resize(QSize size);
    const FigmaThemeVariables& tokens() const;
    QColor token(ColorToken token) const;

    ManualUiScheduler scheduler;
    FakeScreenWakeLock wakeLock;
    RecordingToaster toaster;
    // Last: it goes first, before the fakes its widgets use.
    QWidget window;
};

}  // namespace tavri::test

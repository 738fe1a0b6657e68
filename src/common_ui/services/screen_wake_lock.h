// common_ui/services/screen_wake_lock: keeps the display awake while a measurement runs. The
// desktop's screen saver is asked on the session bus, else the desktop portal, else nothing
// happens; the answer never holds up the caller and a refusal is only logged.
#pragma once

#include <functional>
#include <memory>

#include <QDBusConnection>

#include "tavri_dbus/system_bus.h"

class QWidget;

namespace tavri {

namespace detail {
struct DbusWakeLockState;
}

class ScreenWakeLock {
  public:
    virtual ~ScreenWakeLock() = default;

    // Asks to keep the display awake, or lets it sleep again. Neither waits nor fails; the
    // last request wins.
    virtual void enable() = 0;
    virtual void disable() = 0;

    // The lock provided on `widget` or above it (the root provides system()).
    static ScreenWakeLock& of(const QWidget* widget);
    // The desktop's, over the session bus.
    static ScreenWakeLock& system();
};

class DbusScreenWakeLock final : public ScreenWakeLock {
  public:
    // How the bus is reached; the session bus when none is given.
    using BusSource = std::function<QCoro::Task<QDBusConnection>(dbus::Deadline)>;

    static constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
    static constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";

    explicit DbusScreenWakeLock(BusSource bus = {});
    ~DbusScreenWakeLock() override;

    void enable() override;
    void disable() override;

    // Whether an inhibition is in place now.
    bool isHeld() const;
    // Completes once the lock has done what was last asked (or given up on it).
    QCoro::Task<void> settled() const;

  private:
    std::shared_ptr<detail::DbusWakeLockState> state_;
};

}  // namespace tavri

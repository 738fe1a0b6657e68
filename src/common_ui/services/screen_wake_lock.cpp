/*
 * Keeps the desktop from blanking the screen by requests over D-Bus, and withdraws them again.
 * enable() and disable() only record what is wanted in a shared state and start the coroutine
 * reconcile() unless one is already running. That loop compares what is wanted with what is held
 * and sends requests until the two agree or an attempt is given up. inhibit() yields a cookie or a
 * request handle, which uninhibit() needs to release the same inhibition. The state sits behind a
 * shared_ptr, so a running coroutine can outlive the lock object that started it.
 */
#include "common_ui/services/screen_wake_lock.h"

#include <optional>
#include <string>
#include <variant>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

#include "tavri_common/async/detach.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_common/logging.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("ScreenWakeLock");
}

constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalInhibit = "org.freedesktop.portal.Inhibit";
constexpr const char* kPortalRequest = "org.freedesktop.portal.Request";
// The portal's flag for "the session going idle", which blanks the screen.
constexpr uint kInhibitIdle = 8;
const QString kApplication = QStringLiteral("Tavri");
const QString kReason = QStringLiteral("Medição em andamento");

// What releases an inhibition: the screen saver's cookie or the portal's request handle.
using Inhibition = std::variant<uint, QDBusObjectPath>;

// Asks the screen saver first and the portal only when nobody owns the screen saver's name;
// nullopt means that neither name has an owner. One deadline is passed to every step, so the name
// lookups and the call draw on the same limit. An empty reply throws instead of moving on to the
// portal.
QCoro::Task<std::optional<Inhibition>> inhibit(QDBusConnection bus) {
    const dbus::Deadline deadline;
    if (co_await dbus::nameHasOwner(bus, DbusScreenWakeLock::kScreenSaverService, deadline)) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            DbusScreenWakeLock::kScreenSaverService, kScreenSaverPath,
            "org.freedesktop.ScreenSaver", "Inhibit");
        message << kApplication << kReason;
        const QDBusMessage reply = co_await dbus::call(bus, message, deadline);
        if (reply.arguments().isEmpty())
            throw dbus::DbusError("empty reply to Inhibit");
        co_return Inhibition(reply.arguments().at(0).toUInt());
    }
    if (co_await dbus::nameHasOwner(bus, DbusScreenWakeLock::kPortalService, deadline)) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            DbusScreenWakeLock::kPortalService, kPortalPath, kPortalInhibit, "Inhibit");
        // The flag has to leave as an unsigned D-Bus integer to match the portal's signature,
        // which is why the constant is a uint; a plain int would be marshalled as a different
        // type.
        message << QString() << kInhibitIdle << QVariantMap{{"reason", kReason}};
        const QDBusMessage reply = co_await dbus::call(bus, message, deadline);
        if (reply.arguments().isEmpty())
            throw dbus::DbusError("empty reply to Inhibit");
        co_return Inhibition(reply.arguments().at(0).value<QDBusObjectPath>());
    }
    co_return std::nullopt;
}

QCoro::Task<void> uninhibit(QDBusConnection bus, Inhibition inhibition) {
    const dbus::Deadline deadline;
    QDBusMessage message;
    // The alternative held in the variant tells who granted the inhibition: a cookie goes back to
    // the screen saver, while a portal request is ended by calling Close on the request object's
    // own path.
    if (const uint* cookie = std::get_if<uint>(&inhibition)) {
        message = QDBusMessage::createMethodCall(DbusScreenWakeLock::kScreenSaverService,
                                                 kScreenSaverPath, "org.freedesktop.ScreenSaver",
                                                 "UnInhibit");
        message << *cookie;
    } else {
        message = QDBusMessage::createMethodCall(DbusScreenWakeLock::kPortalService,
                                                 std::get<QDBusObjectPath>(inhibition).path(),
                                                 kPortalRequest, "Close");
    }
    co_await dbus::call(bus, message, deadline);
}

}  // namespace

namespace detail {
struct DbusWakeLockState {
    using BusSource = DbusScreenWakeLock::BusSource;
    BusSource bus;
    bool wanted = false;
    bool working = false;
    // Set while an attempt to inhibit failed or found no service: retried on the next
    // enable() only.
    bool gaveUp = false;
    // Emptied before a release is sent, so isHeld() turns false without waiting for the bus to
    // answer.
    std::optional<Inhibition> held;
    // Belongs to one run of reconcile(), which swaps in a fresh one as it ends; a later run
    // therefore has its own completion to wait for.
    AsyncResult<bool> idle;
};
}  // namespace detail

namespace {

// Brings the bus's side to what was last asked, one request at a time.
QCoro::Task<void> reconcile(std::shared_ptr<detail::DbusWakeLockState> state) {
    // The wish is read again after each request, because it can change while one is under way.
    // Example: enable() starts an Inhibit and disable() comes before the reply; then held is set
    // and wanted is false, they differ, and the next turn releases it. With wanted true, held
    // empty and gaveUp set, the loop stops instead of asking forever.
    while (state->wanted != state->held.has_value() && !(state->wanted && state->gaveUp)) {
        try {
            const QDBusConnection bus = co_await state->bus(dbus::Deadline());
            if (!bus.isConnected())
                throw dbus::DbusError("no session bus");
            if (state->wanted) {
                state->held = co_await inhibit(bus);
                if (!state->held) {
                    logger().fine("No screen saver or portal to keep the display awake");
                    state->gaveUp = true;
                }
            } else {
                const Inhibition held = *std::exchange(state->held, std::nullopt);
                co_await uninhibit(bus, held);
            }
        } catch (...) {
            logger().warning("Could not keep the display awake or release it",
                             std::current_exception());
            // A release that failed is not retried: the bus drops the inhibition with us.
            state->held.reset();
            if (state->wanted)
                state->gaveUp = true;
        }
    }
    // Nothing suspends between the loop's last test and this line, so on one thread a new request
    // is either seen by that test or finds working false and starts its own run. The flag is
    // cleared before waiters are woken, so a waiter that calls enable() at once is not ignored.
    state->working = false;
    std::exchange(state->idle, AsyncResult<bool>()).set(true);
}

void kick(const std::shared_ptr<detail::DbusWakeLockState>& state) {
    // The running loop will notice the changed wish by itself; a second loop would send
    // overlapping requests and could overwrite a held cookie.
    if (state->working)
        return;
    state->working = true;
    detachTask(reconcile(state), "ScreenWakeLock");
}

}  // namespace

DbusScreenWakeLock::DbusScreenWakeLock(BusSource bus)
    : state_(std::make_shared<detail::DbusWakeLockState>()) {
    state_->bus = bus ? std::move(bus) : BusSource(dbus::sessionBus);
}

DbusScreenWakeLock::~DbusScreenWakeLock() = default;

void DbusScreenWakeLock::enable() {
    state_->wanted = true;
    // Each enable() buys one new attempt, even after an earlier one found no service.
    state_->gaveUp = false;
    kick(state_);
}

void DbusScreenWakeLock::disable() {
    state_->wanted = false;
    kick(state_);
}

bool DbusScreenWakeLock::isHeld() const {
    return state_->held.has_value();
}

QCoro::Task<void> DbusScreenWakeLock::settled() const {
    // The local copy keeps the state alive across the wait, since the lock may be destroyed
    // meanwhile and its members must not be touched after resuming.
    const std::shared_ptr<detail::DbusWakeLockState> state = state_;
    if (state->working) {
        const AsyncResult<bool> idle = state->idle;
        co_await idle;
    }
}

ScreenWakeLock& ScreenWakeLock::of(const QWidget* widget) {
    return Provided<ScreenWakeLock>::from(widget);
}

ScreenWakeLock& ScreenWakeLock::system() {
    // Never destroyed: a release may still be on its way when the program ends.
    static auto* lock = new DbusScreenWakeLock();
    return *lock;
}

}  // namespace tavri

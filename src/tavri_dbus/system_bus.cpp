/*
 * Reaches the D-Bus buses and makes calls on them without blocking the event loop. A query creates
 * one Deadline and passes it through each step: getting the connection, asking whether a service
 * runs, calling it. Whatever a step uses is gone for the next. Connections are made on a detached
 * thread and then shared, while calls wait on a watcher's signal; a missing answer surfaces as
 * DbusError.
 */
#include "tavri_dbus/system_bus.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>

#include "tavri_common/async/deadline.h"
#include "tavri_common/clock.h"
#include "tavri_common/number.h"

namespace tavri::dbus {
namespace {

// The bus library's own time-out is handled on Qt's bus thread, which another
// connection being made can hold up; the UI side gives up this much later.
constexpr std::chrono::milliseconds kLateReply{100};

// One signal of a watcher, awaited until a limit (`Deadline` here is the budget of a whole
// query). The watcher's own state tells afterwards whether it came.
using SignalWait = tavri::Deadline<>;

std::string describe(const QDBusMessage& message) {
    return (message.member() + " on " + message.service()).toStdString();
}

}  // namespace

// Fixes an end on the monotonic clock, so copies of one Deadline share a single budget and a
// change of the wall clock does not move it.
Deadline::Deadline(std::chrono::milliseconds limit)
    : endMicros_(Clock::system().monotonicMicros() +
                 std::chrono::duration_cast<std::chrono::microseconds>(limit).count()) {}

std::chrono::milliseconds Deadline::left() const {
    const int64_t micros = endMicros_ - Clock::system().monotonicMicros();
    // Rounds down to whole milliseconds: with 900 µs left this gives 0, which `call` takes as no
    // time left.
    return std::chrono::milliseconds(std::max<int64_t>(0, micros / 1000));
}

// Shared by the connector, its waiting coroutines and the connecting thread, so it lasts until the
// last of them is done. The mutex guards `started`, `made` and `bus`; `connect` is set before the
// thread exists.
struct BusConnector::State {
    std::function<QDBusConnection()> connect;
    std::mutex mutex;
    bool started = false;
    QFuture<void> made;
    std::optional<QDBusConnection> bus;
};

BusConnector::BusConnector(std::function<QDBusConnection()> connect)
    : state_(std::make_shared<State>()) {
    state_->connect = std::move(connect);
}

QCoro::Task<QDBusConnection> BusConnector::connection(Deadline deadline) const {
    // A copy held by the coroutine, so that nothing after the wait depends on the connector still
    // existing.
    const std::shared_ptr<State> state = state_;
    QFuture<void> made;
    {
        // Testing and setting `started` under one lock lets callers that arrive together share one
        // thread and one future.
        std::lock_guard lock(state->mutex);
        if (!state->started) {
            // Making a connection blocks until the daemon has answered, for as
            // long as the bus library's default time-out of 25 s.
            QPromise<void> promise;
            promise.start();
            QFuture<void> future = promise.future();
            // Detached because joining would block whoever gave up waiting; the thread keeps the
            // state alive through its own pointer.
            std::thread([state, promise = std::move(promise)]() mutable {
                QDBusConnection bus = state->connect();
                {
                    std::lock_guard lock(state->mutex);
                    // Stored before the promise finishes, so a waiter woken by it finds the
                    // connection in place.
                    state->bus = bus;
                }
                promise.finish();
            }).detach();
            state->made = future;
            state->started = true;
        }
        made = state->made;
    }
    if (!made.isFinished()) {
        const SignalWait finished;
        QFutureWatcher<void> watcher;
        // Connected before setFuture, so a future that finishes in between still reaches the
        // handler.
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &watcher,
                         [finished] { finished.settle(); });
        watcher.setFuture(made);
        // The outcome of the wait is not looked at: `bus` below decides, so a connection made at
        // the very last moment still counts.
        co_await finished.wait(deadline.left());
    }
    std::optional<QDBusConnection> bus;
    {
        std::lock_guard lock(state->mutex);
        bus = state->bus;
    }
    if (!bus)
        throw DbusError("the bus connection was not made in time");
    co_return *bus;
}

QCoro::Task<QDBusConnection> systemBus(Deadline deadline) {
    // Never destroyed: its thread may still be connecting when the program ends.
    static const auto* connector = new BusConnector([] { return QDBusConnection::systemBus(); });
    return connector->connection(deadline);
}

QCoro::Task<QDBusConnection> sessionBus(Deadline deadline) {
    // Never destroyed, as the system bus's.
    static const auto* connector = new BusConnector([] { return QDBusConnection::sessionBus(); });
    return connector->connection(deadline);
}

QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message, Deadline deadline) {
    const std::chrono::milliseconds limit = deadline.left();
    // Gives up before anything is sent, so an expired deadline never leaves a call running at the
    // service.
    if (limit.count() == 0)
        throw DbusError(describe(message) + ": no time left");
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(
        bus.asyncCall(message, static_cast<int>(limit.count())));
    if (!watcher->isFinished()) {
        const SignalWait replied;
        QObject::connect(watcher.get(), &QDBusPendingCallWatcher::finished, watcher.get(),
                         [replied] { replied.settle(); });
        // With 1500 ms left, the library's time-out is due at 1500 and this wait ends at 1600, so
        // normally the library's own error reply arrives first and is reported below.
        co_await replied.wait(limit + kLateReply);
    }
    if (!watcher->isFinished()) {
        throw DbusError(describe(message) + ": no reply within " +
                        number::integerText(limit.count()) + " ms");
    }
    const QDBusMessage reply = watcher->reply();
    // Covers errors sent by the service as well as the time-out the bus library reports as an
    // error message.
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw DbusError(describe(message) + ": " + reply.errorMessage().toStdString());
    co_return reply;
}

QCoro::Task<bool> nameHasOwner(QDBusConnection bus, QString name, Deadline deadline) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner");
    message << name;
    const QDBusMessage reply = co_await call(bus, message, deadline);
    if (reply.arguments().isEmpty())
        throw DbusError("empty reply to NameHasOwner");
    co_return reply.arguments().at(0).toBool();
}

QCoro::Task<std::optional<QDBusConnection>> systemBusWith(QString service, Deadline deadline) {
    const QDBusConnection bus = co_await systemBus(deadline);
    // A failed connection attempt still yields an object, merely a disconnected one, so it has to
    // be tested before use.
    if (!bus.isConnected())
        co_return std::nullopt;
    // Runs on what the connection left over: if that took 1000 of 1500 ms, about 500 remain here.
    const bool runs = co_await nameHasOwner(bus, service, deadline);
    co_return runs ? std::optional<QDBusConnection>(bus) : std::nullopt;
}

QCoro::Task<QVariant> property(QDBusConnection bus, QString service, QString path,
                               QString interface, QString name, Deadline deadline) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
    message << interface << name;
    const QDBusMessage reply = co_await call(bus, message, deadline);
    if (reply.arguments().isEmpty())
        throw DbusError("empty reply to " + name.toStdString());
    // Get returns the value wrapped in a D-Bus variant, which is taken off here; a reply of
    // another type gives an invalid QVariant.
    co_return reply.arguments().at(0).value<QDBusVariant>().variant();
}

}  // namespace tavri::dbus

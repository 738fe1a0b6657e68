// tavri_dbus: the system bus and the session bus for code on the UI thread, which they never
// block. Each connection is made on a thread of its own, every call is asynchronous,
// and every wait ends at a deadline (1.5 s unless told otherwise), so a bus
// daemon or a service that stops answering costs a query its answer, never
// the event loop its turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

namespace tavri::dbus {

inline constexpr std::chrono::milliseconds kCallLimit{1500};

class DbusError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// When the waits of one query must end; one deadline bounds a sequence of calls.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds limit = kCallLimit);
    // Never negative.
    std::chrono::milliseconds left() const;

  private:
    int64_t endMicros_;
};

// Makes one bus connection, on a thread of its own, the first time it is
// asked for, and hands it to every caller after that.
class BusConnector {
  public:
    explicit BusConnector(std::function<QDBusConnection()> connect);

    // The connection (a disconnected one when no bus could be reached), or
    // DbusError when it has not been made by the deadline; the attempt goes
    // on, and a later call may find it made.
    QCoro::Task<QDBusConnection> connection(Deadline deadline) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process's system bus, as BusConnector::connection gives it.
QCoro::Task<QDBusConnection> systemBus(Deadline deadline);
// The user's session bus (the desktop's services: the settings portal), the same way.
QCoro::Task<QDBusConnection> sessionBus(Deadline deadline);

// The reply to one method call; DbusError on an error reply or when no reply
// came by the deadline.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message, Deadline deadline);

// Whether a name has an owner, asked of the bus daemon.
QCoro::Task<bool> nameHasOwner(QDBusConnection bus, QString name, Deadline deadline);

// The system bus when `service` runs on it; none without a bus or without the
// service. Throws DbusError when the bus does not answer by the deadline.
QCoro::Task<std::optional<QDBusConnection>> systemBusWith(QString service, Deadline deadline);

// One property, through org.freedesktop.DBus.Properties.Get.
QCoro::Task<QVariant> property(QDBusConnection bus, QString service, QString path,
                               QString interface, QString name, Deadline deadline);

}  // namespace tavri::dbus

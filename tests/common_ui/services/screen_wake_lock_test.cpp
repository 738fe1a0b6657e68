// The wake lock against a bus daemon of the test's own, with the desktop's services played by
// objects of this process: the screen saver first, else the portal, else nothing, and never a
// failure for the caller.
#include "common_ui/services/screen_wake_lock.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>

#include <memory>
#include <string>
#include <vector>

#include "support/gui_support.h"
#include "support/private_bus.h"
#include "support/run_task.h"

namespace tavri {
namespace {

using namespace std::chrono_literals;

// Checks which bus calls the wake lock makes when it is enabled and disabled, by letting fake
// desktop services write each call they receive into this shared list. In each round a private
// daemon carries two connections: one exports the fakes, the other is handed to the lock by a
// connector coroutine. Enabling and disabling only start the work, so the test waits for settled()
// before it reads the state or the list. The list is global because Qt creates no link between the
// fakes and the test; it has to be cleared before each round.
std::vector<std::string> calls;

// The class info sets the interface name under which the slots are exported. Without it Qt would
// derive a name from the class, and calls addressed to the desktop's interface would find no
// method.
class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

  public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        calls.push_back("Inhibit " + application.toStdString() + ": " + reason.toStdString());
        // An arbitrary cookie; seeing it again in "UnInhibit 42" proves that the lock gives back
        // the value it received.
        return 42;
    }
    void UnInhibit(uint cookie) { calls.push_back("UnInhibit " + std::to_string(cookie)); }
};

// Stands for one granted request of the portal, which is released by calling Close on this object
// and not on the portal itself.
class FakePortalRequest final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

  public slots:
    void Close() { calls.push_back("Close"); }
};

class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

  public:
    explicit FakePortal(QDBusConnection bus) : bus_(bus) {}

  public slots:
    QDBusObjectPath Inhibit(const QString&, uint flags, const QVariantMap& options) {
        calls.push_back("Inhibit " + std::to_string(flags) + ": " +
                        options.value("reason").toString().toStdString());
        // The request object is exported before its path goes out in the reply, so a client that
        // calls Close at once finds it there.
        bus_.registerObject(kRequest, &request_, QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(kRequest);
    }

  private:
    static constexpr const char* kRequest = "/org/freedesktop/portal/desktop/request/1_1/t1";
    // A copy of a QDBusConnection refers to the same connection, so the request appears under the
    // name that the portal's service holds.
    QDBusConnection bus_;
    FakePortalRequest request_;
};

enum class Desktop { screenSaver, portal, neither };

TEST(DbusScreenWakeLock, AsksTheScreenSaverElseThePortalElseNothingAndReleasesWhatItGot) {
    if (!test::PrivateBus::available())
        GTEST_SKIP() << "no dbus-daemon on this machine";
    test::ensureGuiApplication();
    struct Case {
        Desktop desktop;
        std::vector<std::string> expected;
    };
    // Each list is the full expected traffic in order. With neither service it is empty, so a call
    // to either fake fails the comparison.
    const std::vector<Case> cases{
        {Desktop::screenSaver, {"Inhibit Tavri: Medição em andamento", "UnInhibit 42"}},
        {Desktop::portal, {"Inhibit 8: Medição em andamento", "Close"}},
        {Desktop::neither, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.desktop));
        calls.clear();
        test::PrivateBus daemon;
        const QString address = QString::fromStdString(daemon.address());
        // Qt returns the existing connection when a name is already in use, so each round needs
        // its own names to reach its own daemon, and the two sides need different ones.
        const QString serviceName = QStringLiteral("desktop-%1").arg(int(c.desktop));
        QDBusConnection desktop = QDBusConnection::connectToBus(address, serviceName);
        ASSERT_TRUE(desktop.isConnected());
        FakeScreenSaver screenSaver;
        FakePortal portal(desktop);
        if (c.desktop == Desktop::screenSaver) {
            desktop.registerObject("/org/freedesktop/ScreenSaver", &screenSaver,
                                   QDBusConnection::ExportAllSlots);
            // The name is claimed after the object is exported, so a client that sees the service
            // can already call it.
            ASSERT_TRUE(desktop.registerService(DbusScreenWakeLock::kScreenSaverService));
        } else if (c.desktop == Desktop::portal) {
            desktop.registerObject("/org/freedesktop/portal/desktop", &portal,
                                   QDBusConnection::ExportAllSlots);
            ASSERT_TRUE(desktop.registerService(DbusScreenWakeLock::kPortalService));
        }
        const QString clientName = QStringLiteral("client-%1").arg(int(c.desktop));
        // The lock gets a connection of its own, so its calls travel through the daemon as they
        // would between two programs.
        DbusScreenWakeLock lock(
            [address, clientName](dbus::Deadline) -> QCoro::Task<QDBusConnection> {
                co_return QDBusConnection::connectToBus(address, clientName);
            });

        lock.enable();
        // The fakes' slots run in this same thread, so they can answer only while the test waits
        // here; five seconds is the limit.
        test::runTask(lock.settled(), 5s);
        EXPECT_EQ(lock.isHeld(), c.desktop != Desktop::neither);
        lock.disable();
        test::runTask(lock.settled(), 5s);
        EXPECT_FALSE(lock.isHeld());
        EXPECT_EQ(calls, c.expected);
        // Closes both named connections while this round's daemon is still running.
        QDBusConnection::disconnectFromBus(clientName);
        QDBusConnection::disconnectFromBus(serviceName);
    }
}

// The connector hands out a connection name that was never opened, which gives a connection that
// is not connected. The lock must take this as "not held" and report no failure.
TEST(DbusScreenWakeLock, WithoutABusNothingFailsAndNothingHeldIsNeverReleased) {
    test::ensureGuiApplication();
    int asked = 0;
    DbusScreenWakeLock lock([&asked](dbus::Deadline) -> QCoro::Task<QDBusConnection> {
        ++asked;
        co_return QDBusConnection(QStringLiteral("never connected"));
    });
    // Each request to keep the display awake tries again; letting it sleep with nothing held
    // asks nothing.
    lock.enable();
    lock.disable();
    lock.enable();
    test::runTask(lock.settled(), 5s);
    EXPECT_FALSE(lock.isHeld());
    // Two enables, two attempts: the disable in between did not connect, and the failed first
    // attempt did not stop the second.
    EXPECT_EQ(asked, 2);
    lock.disable();
    test::runTask(lock.settled(), 5s);
    EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace tavri

#include "screen_wake_lock_test.moc"

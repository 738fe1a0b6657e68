/*
 * Tells which kinds of network the computer is connected to, and which mobile generation its
 * modems use. A connectivity query asks NetworkManager over D-Bus, or reads the interfaces in
 * sysfs when no bus connection for that service is available; both ways give a list without
 * duplicates, holding only none when nothing is connected. A subscription listens to rtnetlink
 * merely as a signal that something changed, and after a quiet moment runs the same query again.
 * Mobile status comes from ModemManager's technology bits.
 */
#include "tavri_platform_linux/linux_connectivity_provider.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMap>
#include <QSocketNotifier>
#include <QTimer>
#include <QVariantMap>

#include "tavri_dbus/system_bus.h"
#include "tavri_platform_linux/sysfs_files.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
constexpr const char* kModemManager = "org.freedesktop.ModemManager1";

// The kernel's own device type, so "DEVTYPE=wlan" gives "wlan". Empty when the file cannot be read
// or has no such line, as is usual for a wired card.
std::string ueventDevType(const fs::path& interface) {
    std::ifstream in(interface / "uevent");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("DEVTYPE="))
            return line.substr(8);
    }
    return "";
}

// Sorts one interface by its sysfs entries; no value means that it does not count as a connection.
// The order of the tests matters, as the specific kinds have to be recognised before virtual
// devices are dropped.
std::optional<ConnectivityTransport> interfaceTransport(const fs::path& interface) {
    const std::string name = interface.filename().string();
    if (name == "lo")
        return std::nullopt;
    const std::string operstate = firstLine(interface / "operstate");
    // Some drivers, tunnels among them, never report a state and stay at "unknown"; for them the
    // carrier decides.
    const bool up =
        operstate == "up" || (operstate == "unknown" && firstLine(interface / "carrier") == "1");
    if (!up)
        return std::nullopt;
    const std::string devType = ueventDevType(interface);
    std::error_code ec;
    if (fs::exists(interface / "wireless", ec) || fs::exists(interface / "phy80211", ec) ||
        devType == "wlan") {
        return ConnectivityTransport::wifi;
    }
    if (devType == "wwan" || name.starts_with("wwan"))
        return ConnectivityTransport::mobile;
    if (devType == "bluetooth" || name.starts_with("bnep"))
        return ConnectivityTransport::bluetooth;
    // Has to precede the test for virtual devices: tunnels live there as well and would be dropped
    // with the bridges.
    if (fs::exists(interface / "tun_flags", ec) || devType == "wireguard" ||
        name.starts_with("wg") || name.starts_with("tun") || name.starts_with("ppp")) {
        return ConnectivityTransport::vpn;
    }
    // Bridges, veth pairs and container links live under the virtual devices.
    const fs::path target = fs::canonical(interface, ec);
    // If the link cannot be resolved, the interface is kept and sorted by the tests below.
    if (!ec && target.string().find("/virtual/") != std::string::npos)
        return std::nullopt;
    // Both conditions are needed: an interface that names a device type not handled above ends up
    // as other, even with this link type.
    if (devType.empty() && firstLine(interface / "type") == "1")
        return ConnectivityTransport::ethernet;
    return ConnectivityTransport::other;
}

void addOnce(ConnectivityReport& report, ConnectivityTransport transport) {
    if (std::find(report.begin(), report.end(), transport) == report.end())
        report.push_back(transport);
}

// Asks for the active connections, then for the type of each, all within the caller's deadline.
// Two wired connections give one ethernet entry, and entries keep the order in which their kinds
// first appear.
QCoro::Task<ConnectivityReport> networkManagerReport(QDBusConnection bus, dbus::Deadline deadline) {
    const QVariant active =
        co_await dbus::property(bus, kNetworkManager, "/org/freedesktop/NetworkManager",
                                kNetworkManager, "ActiveConnections", deadline);
    QList<QDBusObjectPath> paths;
    active.value<QDBusArgument>() >> paths;
    ConnectivityReport report;
    for (const auto& path : paths) {
        const QVariant type = co_await dbus::property(
            bus, kNetworkManager, path.path(), "org.freedesktop.NetworkManager.Connection.Active",
            "Type", deadline);
        if (auto transport = networkManagerTransport(type.toString().toStdString()))
            addOnce(report, *transport);
    }
    // Also the case when loopback is the only active connection, because it maps to no transport.
    if (report.empty())
        report.push_back(ConnectivityTransport::none);
    co_return report;
}

// Reports a fresh reading a moment after the kernel announces link or address changes,
// which come in bursts.
class NetlinkSubscription final : public ConnectivitySubscription {
  public:
    // Sets up the socket, the notifier and the timer. Nothing is reported on subscribing; the
    // first report follows the first change. The provider is held by reference and must outlive
    // the subscription.
    NetlinkSubscription(ConnectivityProvider& provider,
                        ConnectivityProvider::ReportListener onReport,
                        ConnectivityProvider::ErrorListener onError)
        : provider_(provider), onReport_(std::move(onReport)), onError_(std::move(onError)) {
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            // Reported from the event loop, so the listener is not called before the constructor
            // has returned. With debounce_ as context, the call is dropped if the subscription is
            // destroyed first.
            QTimer::singleShot(0, &debounce_, [onError = onError_, error] {
                onError(std::make_exception_ptr(
                    std::system_error(error, std::generic_category(), "rtnetlink")));
            });
            return;
        }
        debounce_.setSingleShot(true);
        debounce_.setInterval(300);
        QObject::connect(&debounce_, &QTimer::timeout, &debounce_, [this] { read(); });
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            char buffer[8192];
            // Empties the non-blocking socket, or the notifier would fire again at once. The
            // messages themselves are not examined, as the query reads the whole state anew.
            while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
            }
            // Starting a running timer restarts it: changes at 0, 100 and 250 ms lead to one
            // reading at 550 ms.
            debounce_.start();
        });
    }
    ~NetlinkSubscription() override { stop(); }

    QCoro::Task<void> cancel() override {
        stop();
        co_return;
    }

  private:
    // Can run twice, from cancel and then from the destructor, which is why fd_ goes back to -1.
    // The notifier is removed before its descriptor is closed, and the cleared flag silences a
    // reading still under way.
    void stop() {
        notifier_.reset();
        debounce_.stop();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        *alive_ = false;
    }

    void read() { readInto(provider_, onReport_, onError_, alive_); }

    // Static, with its own copies of the listeners and the flag, because the subscription may be
    // destroyed while the query is suspended. Nothing after the co_await may touch its members.
    static QCoro::Task<void> readInto(ConnectivityProvider& provider,
                                      ConnectivityProvider::ReportListener onReport,
                                      ConnectivityProvider::ErrorListener onError,
                                      std::shared_ptr<bool> alive) {
        std::exception_ptr failure;
        ConnectivityReport report;
        try {
            report = co_await provider.checkConnectivity();
        } catch (...) {
            failure = std::current_exception();
        }
        // Cancelled in the meantime: neither the report nor the error is delivered.
        if (!*alive)
            co_return;
        // The listeners are called outside the try block, so an exception from onReport is not
        // taken for a failed reading and passed to onError.
        if (failure) {
            onError(failure);
        } else {
            onReport(std::move(report));
        }
    }

    ConnectivityProvider& provider_;
    ConnectivityProvider::ReportListener onReport_;
    ConnectivityProvider::ErrorListener onError_;
    int fd_ = -1;
    QTimer debounce_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class LinuxConnectivityProvider final : public ConnectivityProvider {
  public:
    // One deadline bounds the whole query, however many calls it takes.
    QCoro::Task<ConnectivityReport> checkConnectivity() override {
        const dbus::Deadline deadline;
        // Only a missing bus connection leads to sysfs. An exception from the NetworkManager query
        // leaves this method without trying the fallback.
        if (const auto bus = co_await dbus::systemBusWith(kNetworkManager, deadline)) {
            ConnectivityReport report = co_await networkManagerReport(*bus, deadline);
            co_return report;
        }
        co_return readSysfsConnectivity();
    }

    std::unique_ptr<ConnectivitySubscription> subscribe(ReportListener onReport,
                                                        ErrorListener onError) override {
        return std::make_unique<NetlinkSubscription>(*this, std::move(onReport),
                                                     std::move(onError));
    }

    QCoro::Task<MobileNetworkStatus> mobileNetworkStatus() override {
        const dbus::Deadline deadline;
        const auto bus = co_await dbus::systemBusWith(kModemManager, deadline);
        // Without ModemManager the generation cannot be told, so the general mobile status is
        // given.
        if (!bus)
            co_return MobileNetworkStatus::otherMobile;
        const QDBusMessage message = QDBusMessage::createMethodCall(
            kModemManager, "/org/freedesktop/ModemManager1", "org.freedesktop.DBus.ObjectManager",
            "GetManagedObjects");
        const QDBusMessage reply = co_await dbus::call(*bus, message, deadline);
        QMap<QDBusObjectPath, QMap<QString, QVariantMap>> objects;
        // An empty reply leaves the map empty, the bits at 0 and the status at otherMobile.
        if (!reply.arguments().isEmpty())
            reply.arguments().at(0).value<QDBusArgument>() >> objects;
        uint32_t technologies = 0;
        for (const auto& interfaces : objects) {
            const auto modem = interfaces.find("org.freedesktop.ModemManager1.Modem");
            // The bits of all modems are joined, so with one on 3G and another on LTE the result
            // is mobile4g. A modem without the property adds 0.
            if (modem != interfaces.end())
                technologies |= modem->value("AccessTechnologies").toUInt();
        }
        co_return mobileStatusFromAccessTechnologies(technologies);
    }
};

}  // namespace

// The same form of report as NetworkManager's, built from the entries under root: each kind once,
// or a single none if no interface counts.
ConnectivityReport readSysfsConnectivity(const std::filesystem::path& root) {
    ConnectivityReport report;
    for (const auto& interface : sortedEntries(root)) {
        if (auto transport = interfaceTransport(interface))
            addOnce(report, *transport);
    }
    if (report.empty())
        report.push_back(ConnectivityTransport::none);
    return report;
}

// Maps NetworkManager's connection type names. Loopback gives no value and is left out of the
// report, while a type not listed here, such as a bridge, still counts as other.
std::optional<ConnectivityTransport> networkManagerTransport(const std::string& type) {
    if (type == "loopback")
        return std::nullopt;
    if (type == "802-3-ethernet" || type == "pppoe")
        return ConnectivityTransport::ethernet;
    if (type == "802-11-wireless" || type == "wifi-p2p")
        return ConnectivityTransport::wifi;
    if (type == "gsm" || type == "cdma")
        return ConnectivityTransport::mobile;
    if (type == "bluetooth")
        return ConnectivityTransport::bluetooth;
    if (type == "vpn" || type == "wireguard" || type == "tun")
        return ConnectivityTransport::vpn;
    return ConnectivityTransport::other;
}

// Several bits may be set at once, so the generations are tested from newest to oldest. Bits 5 and
// 14 together (32 + 16384 = 16416) give mobile4g; 0 or only unlisted bits give otherMobile.
MobileNetworkStatus mobileStatusFromAccessTechnologies(uint32_t technologies) {
    constexpr uint32_t fiveG = 1u << 15;
    constexpr uint32_t fourG = (1u << 14) | (1u << 16) | (1u << 17);  // LTE, LTE-M, NB-IoT
    constexpr uint32_t threeG = (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) |
                                (1u << 9) |                            // UMTS .. HSPA+
                                (1u << 11) | (1u << 12) | (1u << 13);  // EV-DO
    constexpr uint32_t twoG =
        (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 10);  // GSM .. EDGE, 1xRTT
    if (technologies & fiveG)
        return MobileNetworkStatus::mobile5g;
    if (technologies & fourG)
        return MobileNetworkStatus::mobile4g;
    if (technologies & threeG)
        return MobileNetworkStatus::mobile3g;
    if (technologies & twoG)
        return MobileNetworkStatus::mobile2g;
    return MobileNetworkStatus::otherMobile;
}

std::shared_ptr<ConnectivityProvider> linuxConnectivityProvider() {
    return std::make_shared<LinuxConnectivityProvider>();
}

}  // namespace tavri

#include "tavri_platform_linux/linux_network_info_service.h"

#include <cstdint>

#include <QDBusArgument>
#include <QDBusObjectPath>

#include "tavri_common/clock.h"
#include "tavri_dbus/system_bus.h"

namespace tavri {
namespace {

constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
constexpr const char* kActiveConnection = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";

// The object path of the access point of the first active Wi-Fi connection; none without
// NetworkManager or without such a connection.
QCoro::Task<std::optional<QString>> activeAccessPoint(dbus::Deadline deadline) {
    const auto bus = co_await dbus::systemBusWith(kNetworkManager, deadline);
    if (!bus)
        co_return std::nullopt;
    const QVariant active =
        co_await dbus::property(*bus, kNetworkManager, "/org/freedesktop/NetworkManager",
                                kNetworkManager, "ActiveConnections", deadline);
    QList<QDBusObjectPath> paths;
    active.value<QDBusArgument>() >> paths;
    for (const auto& path : paths) {
        const QVariant type = co_await dbus::property(*bus, kNetworkManager, path.path(),
                                                      kActiveConnection, "Type", deadline);
        if (type.toString() != "802-11-wireless")
            continue;
        // For a Wi-Fi connection the specific object is its access point.
        const QVariant specific = co_await dbus::property(
            *bus, kNetworkManager, path.path(), kActiveConnection, "SpecificObject", deadline);
        const QString accessPoint = specific.value<QDBusObjectPath>().path();
        if (!accessPoint.isEmpty() && accessPoint != "/")
            co_return accessPoint;
    }
    co_return std::nullopt;
}

// The sampler asks for the name and the BSSID ten times a second; the access point they
// are read from is looked up again after this long.
constexpr int64_t kAccessPointReuseMicros = 1'000'000;

struct AccessPointLookup {
    std::optional<QString> path;
    int64_t madeAtMicros = 0;
    bool made = false;
};

// One property of the active access point; none when there is none, or when the bus or
// NetworkManager do not answer in time.
QCoro::Task<std::optional<QVariant>> accessPointProperty(std::shared_ptr<AccessPointLookup> lookup,
                                                         QString name) {
    try {
        const dbus::Deadline deadline;
        const int64_t now = Clock::system().monotonicMicros();
        if (!lookup->made || now - lookup->madeAtMicros > kAccessPointReuseMicros) {
            std::optional<QString> path = co_await activeAccessPoint(deadline);
            *lookup = AccessPointLookup{.path = std::move(path), .madeAtMicros = now, .made = true};
        }
        if (!lookup->path)
            co_return std::nullopt;
        const auto bus = co_await dbus::systemBus(deadline);
        QVariant value = co_await dbus::property(bus, kNetworkManager, *lookup->path, kAccessPoint,
                                                 name, deadline);
        co_return value;
    } catch (const dbus::DbusError&) {
        // The access point may be gone: look it up again next time.
        lookup->made = false;
        co_return std::nullopt;
    }
}

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty())
        return std::nullopt;
    return text;
}

class LinuxNetworkInfoService final : public NetworkInfoService {
  public:
    QCoro::Task<std::optional<std::string>> getWifiName() override {
        const auto ssid = co_await accessPointProperty(lookup_, "Ssid");
        if (!ssid)
            co_return std::nullopt;
        // The SSID is a byte string; the name is its UTF-8 reading.
        co_return nonEmpty(ssid->toByteArray().toStdString());
    }

    QCoro::Task<std::optional<std::string>> getWifiBSSID() override {
        const auto address = co_await accessPointProperty(lookup_, "HwAddress");
        if (!address)
            co_return std::nullopt;
        co_return nonEmpty(address->toString().toLower().toStdString());
    }

    QCoro::Task<std::optional<std::string>> getWifiGatewayIP() override {
        co_return wirelessDefaultGateway();
    }

  private:
    std::shared_ptr<AccessPointLookup> lookup_ = std::make_shared<AccessPointLookup>();
};

}  // namespace

std::shared_ptr<NetworkInfoService> linuxNetworkInfoService() {
    return std::make_shared<LinuxNetworkInfoService>();
}

}  // namespace tavri

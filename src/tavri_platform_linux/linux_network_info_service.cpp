#include "tavri_platform_linux/linux_network_info_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <QDBusArgument>
#include <QDBusObjectPath>

#include "tavri_common/clock.h"
#include "tavri_dbus/system_bus.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
constexpr const char* kActiveConnection = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";

// The route flags of <linux/route.h>.
constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteGateway = 0x2;

std::optional<uint32_t> hexWord(const std::string& text) {
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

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

std::optional<std::string> wirelessDefaultGateway(const fs::path& routeTable,
                                                  const fs::path& sysClassNet) {
    std::ifstream in(routeTable);
    std::string line;
    if (!std::getline(in, line))  // the header
        return std::nullopt;
    std::optional<std::string> bestInterface;
    uint32_t bestGateway = 0;
    long bestMetric = std::numeric_limits<long>::max();
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> interface >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask)) {
            continue;
        }
        const auto destinationWord = hexWord(destination);
        const auto maskWord = hexWord(mask);
        const auto gatewayWord = hexWord(gateway);
        const auto flagsWord = hexWord(flags);
        if (!destinationWord || !maskWord || !gatewayWord || !flagsWord)
            continue;
        if (*destinationWord != 0 || *maskWord != 0)
            continue;
        if ((*flagsWord & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway))
            continue;
        long metricValue = 0;
        const auto [end, error] =
            std::from_chars(metric.data(), metric.data() + metric.size(), metricValue);
        if (error != std::errc() || end != metric.data() + metric.size())
            continue;
        if (metricValue < bestMetric) {
            bestMetric = metricValue;
            bestInterface = interface;
            bestGateway = *gatewayWord;
        }
    }
    if (!bestInterface || bestInterface->find('/') != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    if (!fs::exists(sysClassNet / *bestInterface / "wireless", ec))
        return std::nullopt;
    // The table prints the address as the host reads the bytes of the network-order word.
    in_addr address{};
    std::memcpy(&address.s_addr, &bestGateway, sizeof bestGateway);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr)
        return std::nullopt;
    return std::string(text);
}

}  // namespace tavri

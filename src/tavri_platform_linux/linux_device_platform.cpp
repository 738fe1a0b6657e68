/*
 * Gathers facts about a Linux machine from text files, uname and D-Bus, and serves them through
 * two small platform classes. The device record and the battery level come from plain functions
 * that take their paths as parameters, so they can run against another folder tree. The classes
 * wrap those functions in coroutines that read the files directly, without a suspension of their
 * own. Only the power-saving query awaits the system bus. Missing facts are left out of the device
 * record, while a missing battery or power-profiles service is raised as BatteryQueryUnsupported.
 */
#include "tavri_platform_linux/linux_device_platform.h"

#include <sys/utsname.h>

#include <fstream>
#include <map>
#include <vector>

#include <QDBusConnection>

#include "tavri_common/number.h"
#include "tavri_dbus/system_bus.h"
#include "tavri_platform_linux/sysfs_files.h"

namespace tavri {
namespace {

namespace fs = std::filesystem;

// os-release values may be quoted, with backslash escapes inside the quotes.
std::string unquote(std::string value) {
    // The size check keeps a lone quote character from counting as both the opening and the
    // closing one. Unquoted or mismatched values are returned unchanged.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            // Drops the backslash and keeps the character after it, so "a\"b" in the file gives
            // a"b. A backslash directly before the closing quote has nothing left to escape and
            // stays in the result.
            if (value[i] == '\\' && i + 2 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return value;
}

// An unreadable file gives an empty map, which readLinuxDeviceRecord takes as the sign to try its
// fallback. A key that occurs twice keeps its last value.
std::map<std::string, std::string> readOsRelease(const fs::path& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        values[line.substr(0, equals)] = unquote(line.substr(equals + 1));
    }
    return values;
}

class LinuxDeviceInfoPlatform final : public DeviceInfoPlatform {
  public:
    QCoro::Task<DeviceRecord> deviceInfo() override { co_return readLinuxDeviceRecord(); }
};

// power-profiles-daemon's active profile, under either of its bus names. A bus
// that does not answer in time is a platform error, as an error reply is.
QCoro::Task<std::string> activePowerProfile() {
    struct Name {
        const char* service;
        const char* path;
    };
    // One deadline covers the connection and the queries under both names, so trying the second
    // name does not extend the total wait.
    const dbus::Deadline deadline;
    try {
        const QDBusConnection bus = co_await dbus::systemBus(deadline);
        for (const Name name :
             {Name{"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
              Name{"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"}}) {
            if (!bus.isConnected())
                break;
            if (!co_await dbus::nameHasOwner(bus, name.service, deadline))
                continue;
            // The service name is passed a second time as the interface name, since both are
            // spelled alike for this daemon.
            const QVariant profile = co_await dbus::property(
                bus, name.service, name.path, name.service, "ActiveProfile", deadline);
            co_return profile.toString().toStdString();
        }
    } catch (const dbus::DbusError& error) {
        throw BatteryPlatformError(std::string("power profiles: ") + error.what());
    }
    throw BatteryQueryUnsupported("no power-profiles service runs");
}

class LinuxBatteryPlatform final : public BatteryPlatform {
  public:
    QCoro::Task<int64_t> batteryLevel() override { co_return readBatteryLevel(); }
    QCoro::Task<bool> isInBatterySaveMode() override {
        const std::string profile = co_await activePowerProfile();
        // Other profiles, such as "balanced", count as not saving; errors from the query pass
        // through to the caller.
        co_return profile == "power-saver";
    }
};

}  // namespace

DeviceRecord readLinuxDeviceRecord(const fs::path& osRelease, const fs::path& dmiFolder) {
    DeviceRecord record;
    Json& data = record.data;
    auto release = readOsRelease(osRelease);
    if (release.empty())
        release = readOsRelease("/usr/lib/os-release");
    // Empty values leave their key out of the record, so a lookup in the map for a missing entry
    // is harmless.
    auto put = [&](const char* key, const std::string& value) {
        if (!value.empty())
            data[key] = value;
    };
    put("name", release["NAME"]);
    put("prettyName", release["PRETTY_NAME"]);
    put("id", release["ID"]);
    put("osRelease", release["VERSION_ID"]);
    utsname uts{};
    if (::uname(&uts) == 0) {
        put("kernelRelease", uts.release);
        put("machine", uts.machine);
        // Without VERSION_ID the distribution's BUILD_ID is preferred, and the kernel release
        // stands in only when that is empty too.
        if (release["VERSION_ID"].empty())
            put("buildNumber", release["BUILD_ID"].empty() ? uts.release : release["BUILD_ID"]);
    }
    put("model", firstLine(dmiFolder / "product_name"));
    return record;
}

int64_t readBatteryLevel(const fs::path& powerSupply) {
    for (const auto& supply : sortedEntries(powerSupply)) {
        // A mouse or a headset reports scope "Device"; only the system's own battery counts.
        if (firstLine(supply / "type") != "Battery" || firstLine(supply / "scope") == "Device")
            continue;
        // A battery whose capacity does not parse as an integer is passed over, and the next entry
        // in sorted order gets its chance.
        if (auto level = number::parseInteger(firstLine(supply / "capacity")))
            return *level;
    }
    throw BatteryQueryUnsupported("no system battery");
}

std::shared_ptr<DeviceInfoPlatform> linuxDeviceInfoPlatform() {
    return std::make_shared<LinuxDeviceInfoPlatform>();
}
std::shared_ptr<BatteryPlatform> linuxBatteryPlatform() {
    return std::make_shared<LinuxBatteryPlatform>();
}

}  // namespace tavri

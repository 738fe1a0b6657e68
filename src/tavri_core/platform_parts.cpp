/*
 * Keeps one process-wide record of the operating-system parts and the location service built over
 * them, guarded by a single mutex. installPlatform() fills it and registers the shutdown step that
 * empties it; the accessors throw while it is empty. Because the installed flag survives that
 * emptying, a later install is refused too.
 */
#include "tavri_core/platform_parts.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "tavri_common/shutdown.h"
#include "tavri_expert_mode/network_connection_type_service.h"

namespace tavri {
namespace {

struct ProcessPlatform {
    std::mutex mutex;
    // Stays set after the shutdown: the platform is installed once per process.
    bool installed = false;
    std::optional<PlatformParts> parts;
    std::unique_ptr<LocationService> location;
};

// Never destroyed: what it holds ends with the shutdown step, not with the statics.
ProcessPlatform& processPlatform() {
    static auto* process = new ProcessPlatform;
    return *process;
}

bool endPlatformServices(std::chrono::milliseconds) {
    ProcessPlatform& process = processPlatform();
    std::unique_ptr<LocationService> location;
    std::optional<PlatformParts> parts;
    {
        std::lock_guard lock(process.mutex);
        location = std::move(process.location);
        parts = std::move(process.parts);
        // Moving from an optional leaves it engaged, so without this reset installedPlatform()
        // would return parts with null pointers instead of throwing.
        process.parts.reset();
    }
    // Released outside the lock: a platform's destructor may call back into instance().
    location.reset();
    parts.reset();
    return true;
}

}  // namespace

std::shared_ptr<FetchDeviceInformation> PlatformParts::deviceInformation() const {
    return std::make_shared<FetchDeviceInformation>(deviceInfo, battery);
}

void installPlatform(PlatformParts parts) {
    if (!parts.location || !parts.connectivity || !parts.networkInfo || !parts.deviceInfo ||
        !parts.battery)
        throw std::invalid_argument("installPlatform needs every platform part");
    ProcessPlatform& process = processPlatform();
    {
        std::lock_guard lock(process.mutex);
        if (process.installed)
            throw std::logic_error("the platform can only be installed once");
        // Comes before any change to the record: if the provider is refused with an exception,
        // nothing is stored and installed stays false.
        NetworkConnectionTypeService::installProvider(parts.connectivity);
        process.location = std::make_unique<LocationService>(parts.location);
        process.parts = std::move(parts);
        process.installed = true;
    }
    // Registered after the mutex is released, since a shutdown already under way runs the step at
    // once and endPlatformServices() takes the same mutex.
    registerShutdownStep("platform services", ShutdownLayer::platform,
                         std::chrono::milliseconds(500), endPlatformServices);
}

PlatformParts installedPlatform() {
    ProcessPlatform& process = processPlatform();
    std::lock_guard lock(process.mutex);
    if (!process.parts)
        throw std::logic_error("no platform is installed");
    // The copy shares ownership, so a caller that keeps it keeps the platform objects alive past
    // the shutdown step.
    return *process.parts;
}

LocationService& LocationService::instance() {
    ProcessPlatform& process = processPlatform();
    std::lock_guard lock(process.mutex);
    if (!process.location)
        throw std::logic_error("no platform is installed: there is no location service");
    return *process.location;
}

}  // namespace tavri

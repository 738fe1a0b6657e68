/*
 * Describes the device in a result holding a single row. The installed platform's device
 * information is used unless another source is given; generateLMAPContextMetrics asks it four
 * questions in turn and merges the answers, with the start and end times taken around them.
 */
#include "tavri_core/device_info_static_environment_attributes_service.h"

#include <string>
#include <vector>

#include "tavri_common/context_records.h"
#include "tavri_core/platform_parts.h"

namespace tavri {

// Only the clock's address is kept, so the clock must outlive this object and the tasks it hands
// out.
DeviceInfoStaticEnvironmentAttributesService::DeviceInfoStaticEnvironmentAttributesService(
    std::shared_ptr<FetchDeviceInformation> device, const Clock& clock)
    : device_(device ? std::move(device) : installedPlatform().deviceInformation()),
      clock_(&clock) {}

QCoro::Task<std::shared_ptr<DeviceInfoStaticEnvironmentAttributesResult>>
DeviceInfoStaticEnvironmentAttributesService::generateLMAPContextMetrics() const {
    // Both members are copied to locals before the first suspension, so nothing is read through
    // this object after it, and the shared pointer keeps the device source alive until the last
    // query ends.
    const std::shared_ptr<FetchDeviceInformation> device = device_;
    const Clock& clock = *clock_;
    auto result = std::make_shared<DeviceInfoStaticEnvironmentAttributesResult>(
        DeviceInfoStaticEnvironmentAttributesResult::runColumns(), std::vector<Json>{},
        std::vector<std::string>{});
    result->startMs = clock.epochMillis();
    // The queries run one at a time, and none is caught here: if one throws, the whole result is
    // lost, not just its columns.
    const DeviceInfoBatteryInfo battery = co_await device->getBatteryInfo();
    const std::optional<std::string> chipset = co_await device->getChipsetInfo();
    const DeviceInfoModelInfo model = co_await device->getDeviceModelAndManufacturer();
    const DeviceInfoOperatingSystemInfo system = co_await device->getOperatingSystemInfo();
    result->values.push_back(DeviceInfoStaticEnvironmentAttributes{
        .deviceManufacturer = model.deviceManufacturer,
        .deviceModel = model.deviceModelName,
        .deviceChipset = chipset,
        .operatingSystemName = system.operatingSystemName,
        .operatingSystemVersion = system.operatingSystemVersion,
        .batteryLevel = battery.batteryLevel,
        .energySavingEnabled = battery.energySavingEnabled,
    });
    result->endMs = clock.epochMillis();
    co_return result;
}

}  // namespace tavri

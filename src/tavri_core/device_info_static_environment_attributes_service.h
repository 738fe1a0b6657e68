// tavri_core/device_info_static_environment_attributes_service: the device's fixed
// attributes (maker, model, chipset, operating system, battery) as a run's context result.
#pragma once

#include <memory>

#include <QCoroTask>

#include "fetch_device_information/fetch_device_information.h"
#include "tavri_common/clock.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {

class DeviceInfoStaticEnvironmentAttributesService {
  public:
    // The installed platform's device information (installPlatform) when none is given; the
    // clock outlives the tasks.
    explicit DeviceInfoStaticEnvironmentAttributesService(
        std::shared_ptr<FetchDeviceInformation> device = nullptr,
        const Clock& clock = Clock::system());

    // A new result with one row; the first failing reading fails it. Its event time stays
    // 0 until the run's results are standardized.
    QCoro::Task<std::shared_ptr<DeviceInfoStaticEnvironmentAttributesResult>>
    generateLMAPContextMetrics() const;

  private:
    std::shared_ptr<FetchDeviceInformation> device_;
    const Clock* clock_;
};

}  // namespace tavri

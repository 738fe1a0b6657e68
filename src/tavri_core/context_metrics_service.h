// tavri_core/context_metrics_service: the circumstances of a run (device samples, fixed
// device attributes, position, a short network diagnostic), collected while the run goes and
// appended to its results at the end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "tavri_core/device_info_static_environment_attributes_service.h"
#include "tavri_core/geolocation_service.h"
#include "tavri_core/measurement_context.h"
#include "tavri_core/sampling_device_info_environment_attributes_service.h"
#include "tavri_expert_mode/network_info_service.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {

// What the measurement controller needs of the context metrics. Everything runs on the UI
// event loop.
class InterfaceContextMetricsService {
  public:
    virtual ~InterfaceContextMetricsService() = default;

    // Called when a run's context is made: starts sampling the device.
    virtual void initialize() = 0;
    // Called when the run's measurements are over: stops sampling.
    virtual void onMeasurementEnd() = 0;
    // Appends the diagnostic, geolocation, static and sampled results, in this order, to the
    // context's results; a part that fails is logged and left out. Never fails.
    virtual QCoro::Task<void> appendContextMetrics(MeasurementContextPtr context) = 0;
};

// The end-of-run diagnostic, given the Wi-Fi gateway's address when there is one.
using NetworkDiagnosticRoutine =
    std::function<QCoro::Task<std::shared_ptr<NetworkDiagnosticResult>>(
        std::optional<std::string> gatewayAddress)>;

// The parts of the service. Each one left empty is the process's: the installed platform's
// network information, location service and device information (installPlatform), and the
// network diagnostic configured from the settings source.
struct ContextMetricsParts {
    std::shared_ptr<NetworkInfoService> networkInfo = nullptr;
    // Made over `networkInfo` when not given.
    std::shared_ptr<SamplingDeviceInfoEnvironmentAttributesService> sampler = nullptr;
    std::shared_ptr<GeolocationService> geolocation = nullptr;
    std::shared_ptr<DeviceInfoStaticEnvironmentAttributesService> staticInfo = nullptr;
    NetworkDiagnosticRoutine diagnostic = nullptr;
};

// Made once for the measurement controller, which it outlives.
class ContextMetricsService final : public InterfaceContextMetricsService {
  public:
    explicit ContextMetricsService(ContextMetricsParts parts = {});

    void initialize() override;
    void onMeasurementEnd() override;
    QCoro::Task<void> appendContextMetrics(MeasurementContextPtr context) override;

    const SamplingDeviceInfoEnvironmentAttributesService& sampler() const { return *sampler_; }

  private:
    std::shared_ptr<NetworkInfoService> networkInfo_;
    std::shared_ptr<SamplingDeviceInfoEnvironmentAttributesService> sampler_;
    std::shared_ptr<GeolocationService> geolocation_;
    std::shared_ptr<DeviceInfoStaticEnvironmentAttributesService> staticInfo_;
    NetworkDiagnosticRoutine diagnostic_;
};

}  // namespace tavri

/*
 * Builds the controller from the inside out. Empty places in the context-metrics parts are filled
 * from the platform, the three services are made, and the controller receives them as shared
 * pointers. The network information must be settled before the sampler, which is built on it.
 */
#include "tavri_core/measurement_controller_builder.h"

#include <stdexcept>
#include <utility>

#include "tavri_core/agent_registry_service.h"
#include "tavri_core/collector_service.h"
#include "tavri_core/result_processor_service.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {
namespace {

// The context metrics' parts with the platform's in the places left empty.
ContextMetricsParts overPlatform(ContextMetricsParts parts, const PlatformParts& platform) {
    // A caller's own network information makes the platform's unnecessary, so the exception is
    // thrown just when both are missing.
    if (!parts.networkInfo) {
        if (!platform.networkInfo)
            throw std::invalid_argument("the production controller needs network information");
        parts.networkInfo = platform.networkInfo;
    }
    // The default sampler reads parts.networkInfo rather than the platform's, so network
    // information given by the caller feeds it too.
    if (!parts.sampler) {
        parts.sampler = std::make_shared<SamplingDeviceInfoEnvironmentAttributesService>(
            parts.networkInfo, platform.deviceInformation());
    }
    if (!parts.staticInfo) {
        parts.staticInfo = std::make_shared<DeviceInfoStaticEnvironmentAttributesService>(
            platform.deviceInformation());
    }
    if (!parts.geolocation) {
        if (!platform.location)
            throw std::invalid_argument("the production controller needs a location platform");
        parts.geolocation = std::make_shared<GeolocationService>(
            std::make_shared<const LocationService>(platform.location));
    }
    return parts;
}

}  // namespace

std::unique_ptr<MeasurementControllerProduction> buildProductionController(
    TavriDatabaseRepository repository, ProductionControllerParts parts) {
    // A missing platform part throws here, before the orchestrator or the controller exists.
    auto contextMetrics = std::make_shared<ContextMetricsService>(
        overPlatform(std::move(parts.contextMetrics), parts.platform));
    auto orchestrator = std::make_shared<MeasurementOrchestratorService>(
        AgentRegistryService(AgentRegistryService::defaultWindowMs, TavriStorageRepository()),
        std::move(parts.orchestrator));
    // This registry client is a separate object from the orchestrator's, made with the same
    // window.
    auto resultProcessor = std::make_shared<ResultProcessorService>(
        std::move(repository),
        AgentRegistryService(AgentRegistryService::defaultWindowMs, TavriStorageRepository()),
        CollectorService());
    return std::make_unique<MeasurementControllerProduction>(
        std::move(contextMetrics), std::move(orchestrator), std::move(resultProcessor),
        TavriStorageRepository(), parts.connectionTypeService);
}

}  // namespace tavri

#include "tavri_core/measurement_controller_builder.h"

#include <utility>

#include "tavri_core/agent_registry_service.h"
#include "tavri_core/collector_service.h"
#include "tavri_core/result_processor_service.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {

std::unique_ptr<MeasurementControllerProduction> buildProductionController(
    TavriDatabaseRepository repository, ProductionControllerParts parts) {
    auto contextMetrics = std::make_shared<ContextMetricsService>(std::move(parts.contextMetrics));
    auto orchestrator = std::make_shared<MeasurementOrchestratorService>(
        AgentRegistryService(AgentRegistryService::defaultWindowMs, TavriStorageRepository()),
        std::move(parts.orchestrator));
    auto resultProcessor = std::make_shared<ResultProcessorService>(
        std::move(repository),
        AgentRegistryService(AgentRegistryService::defaultWindowMs, TavriStorageRepository()),
        CollectorService());
    return std::make_unique<MeasurementControllerProduction>(
        std::move(contextMetrics), std::move(orchestrator), std::move(resultProcessor),
        TavriStorageRepository(), parts.connectionTypeService);
}

}  // namespace tavri

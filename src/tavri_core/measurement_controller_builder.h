// tavri_core/measurement_controller_builder: the production measurement controller with the
// services it runs on, as the composition root makes it once for the process.
#pragma once

#include <memory>

#include "tavri_core/context_metrics_service.h"
#include "tavri_core/measurement_controller.h"
#include "tavri_core/measurement_orchestrator_service.h"
#include "tavri_core/platform_parts.h"
#include "tavri_core/tavri_database_repository.h"

namespace tavri {

// What the controller is made of. The platform is the composition root's choice; each other
// part left empty is made over it, or is the process's.
struct ProductionControllerParts {
    // The run's network and device information and its position come from it. Its
    // connectivity serves through the process's connection-type service, which
    // installPlatform() sets up.
    PlatformParts platform = {};
    ContextMetricsParts contextMetrics = {};
    MeasurementOrchestratorOptions orchestrator = {};
    // The run contexts' connection-type service; the process's when none is given.
    NetworkConnectionTypeService* connectionTypeService = nullptr;
};

// A ContextMetricsService; a MeasurementOrchestratorService on an AgentRegistryService over the
// preference store with the 24-hour re-verification window; a ResultProcessorService with the
// repository, a second such AgentRegistryService and a CollectorService. The repository's
// database must outlive the controller. A platform part the controller needs and no other
// part replaces is required: std::invalid_argument without it.
std::unique_ptr<MeasurementControllerProduction> buildProductionController(
    TavriDatabaseRepository repository, ProductionControllerParts parts);

}  // namespace tavri

// tavri_core/measurement_controller_builder: the production measurement controller with the
// services it runs on, as the composition root makes it once for the process.
#pragma once

#include <memory>

#include "tavri_core/context_metrics_service.h"
#include "tavri_core/measurement_controller.h"
#include "tavri_core/measurement_orchestrator_service.h"
#include "tavri_core/tavri_database_repository.h"

namespace tavri {

// The platform parts a caller may replace; each one left empty is this machine's.
struct ProductionControllerParts {
    ContextMetricsParts contextMetrics;
    MeasurementOrchestratorOptions orchestrator;
    // The run contexts' connection-type service; the process's when none is given.
    NetworkConnectionTypeService* connectionTypeService = nullptr;
};

// A ContextMetricsService; a MeasurementOrchestratorService on an AgentRegistryService over the
// preference store with the 24-hour re-verification window; a ResultProcessorService with the
// repository, a second such AgentRegistryService and a CollectorService. The repository's
// database must outlive the controller.
std::unique_ptr<MeasurementControllerProduction> buildProductionController(
    TavriDatabaseRepository repository, ProductionControllerParts parts = {});

}  // namespace tavri

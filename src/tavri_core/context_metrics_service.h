// tavri_core/context_metrics_service: the circumstances of a run (device samples, fixed
// device attributes, position, a short network diagnostic), collected while the run goes and
// appended to its results at the end.
#pragma once

#include <QCoroTask>

#include "tavri_core/measurement_context.h"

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

}  // namespace tavri

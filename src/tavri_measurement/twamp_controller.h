#pragma once

#include <memory>

#include <QCoroTask>

#include "tavri_common/measurement_records.h"
#include "tavri_measurement/test_worker.h"
#include "twamp_client/twamp_context.h"
#include "twamp_client/twamp_control_service.h"

namespace tavri {

// The UI-side handle of one TWAMP session's worker.
class TwampController : public worker::TestController<TwampContext, TestPacket> {
  public:
    // Starts a worker and yields the controller once the worker is ready.
    // limits: the control exchange's time-outs (tests shorten them).
    static QCoro::Task<std::unique_ptr<TwampController>> spawn(TwampLimits limits = {});

    // Sends the session's parameters; the worker ignores them after a "cancel".
    void runTest(TwampContext context);

  private:
    TwampController();
    static void runSession(TwampLimits limits, TwampContext context,
                           worker::WorkerLink<TwampContext, TestPacket>& link);
};

}  // namespace tavri

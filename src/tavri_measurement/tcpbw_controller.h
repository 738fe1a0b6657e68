#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QCoroTask>

#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"
#include "tavri_common/peer_records.h"
#include "tavri_measurement/test_worker.h"
#include "tcpbw_client/tcpbw_context.h"

namespace tavri {

// The UI-side handle of one bandwidth test's worker.
class TcpbwController : public worker::TestController<TcpbwContext, InstantBandwidthMeasure> {
  public:
    // Starts a worker and yields the controller once the worker is ready.
    // limits: the test's time-outs (tests shorten them).
    static QCoro::Task<std::unique_ptr<TcpbwController>> spawn(TcpbwLimits limits = {});

    // Builds the test's context and sends it; done as soon as it is sent.
    // Fails with std::invalid_argument, before sending anything, when the
    // service has no host name.
    void runTest(PeerService service, std::string agentId, std::string measurementToken,
                 IpFamily family, int64_t testLength);
    // Sends a context made by the caller.
    void runTest(TcpbwContext context);

  private:
    TcpbwController();
    static void runMeasurement(TcpbwLimits limits, TcpbwContext context,
                               worker::WorkerLink<TcpbwContext, InstantBandwidthMeasure>& link);
};

}  // namespace tavri

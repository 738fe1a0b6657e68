/*
 * Runs one bandwidth test in a worker thread and forwards its output to the controller. spawn()
 * starts the worker, runTest() queues the context, and the worker then calls runMeasurement() with
 * it. The worker ends after one test, so each further test needs a new controller.
 */
#include "tavri_measurement/tcpbw_controller.h"

#include "tcpbw_client/tcpbw_controller_impl.h"

namespace tavri {

TcpbwController::TcpbwController()
    : TestController("TcpbwController", "Exception at TCPBW measurement", "TcpbwWorker") {}

QCoro::Task<std::unique_ptr<TcpbwController>> TcpbwController::spawn(TcpbwLimits limits) {
    std::unique_ptr<TcpbwController> controller(new TcpbwController());
    // Named: GCC 12 destroys a lambda written in the awaited call twice.
    auto measurement = [limits](TcpbwContext context,
                                worker::WorkerLink<TcpbwContext, InstantBandwidthMeasure>& link) {
        runMeasurement(limits, std::move(context), link);
    };
    // Resumes once the worker has reported ready, so the caller never holds a controller whose
    // thread failed to start.
    co_await controller->startWorker(std::move(measurement));
    co_return controller;
}

void TcpbwController::runTest(PeerService service, std::string agentId,
                              std::string measurementToken, IpFamily family, int64_t testLength) {
    runTest(TcpbwContext::forService(std::move(service), std::move(agentId),
                                     std::move(measurementToken), family, testLength));
}

void TcpbwController::runTest(TcpbwContext context) {
    sendParameters(std::move(context));
}

void TcpbwController::runMeasurement(
    TcpbwLimits limits, TcpbwContext context,
    worker::WorkerLink<TcpbwContext, InstantBandwidthMeasure>& link) {
    TcpbwControllerImpl test(std::move(context), limits);
    // The callbacks are set before the test runs, and hold the link by reference; it outlives the
    // test object.
    test.dataStream([&link](const InstantBandwidthMeasure& sample) { link.sendSample(sample); },
                    [&link](const std::string& error) { link.sendError(error); },
                    [&link] { link.sendClose(); });
    const io::WakeSource wake =
        link.wakeSource([&test] { test.cancel(); }, [&test] { test.abort(); });
    // The result has to go out before the stream closes, because the controller fails a pending
    // result when the close message arrives.
    link.sendResult(test.runTest(wake));
    test.close();
}

}  // namespace tavri

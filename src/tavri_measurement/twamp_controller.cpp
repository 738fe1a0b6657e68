/*
 * Runs a TWAMP session in a worker and ties it to a controller through a link. spawn() gives
 * startWorker() the session function with its own copy of the limits; runTest() later sends the
 * parameters.
 */
#include "tavri_measurement/twamp_controller.h"

#include "twamp_client/twamp_controller_impl.h"

namespace tavri {

TwampController::TwampController()
    : TestController("TwampController", "Exception at TWAMP measurement", "TwampWorker") {}

QCoro::Task<std::unique_ptr<TwampController>> TwampController::spawn(TwampLimits limits) {
    // std::make_unique can not reach the private constructor.
    std::unique_ptr<TwampController> controller(new TwampController());
    // Named: GCC 12 destroys a lambda written in the awaited call twice.
    auto session = [limits](TwampContext context,
                            worker::WorkerLink<TwampContext, TestPacket>& link) {
        runSession(limits, std::move(context), link);
    };
    co_await controller->startWorker(std::move(session));
    co_return controller;
}

void TwampController::runTest(TwampContext context) {
    sendParameters(std::move(context));
}

void TwampController::runSession(TwampLimits limits, TwampContext context,
                                 worker::WorkerLink<TwampContext, TestPacket>& link) {
    TwampControllerImpl session(std::move(context), limits);
    session.dataStream([&link](const TestPacket& packet) { link.sendSample(packet); },
                       [&link] { link.sendClose(); });
    // Both callbacks refer to the local session. The source must exist before the measurement,
    // which takes it as its argument.
    const io::WakeSource wake =
        link.wakeSource([&session] { session.cancel(); }, [&session] { session.abort(); });
    link.sendResult(session.startMeasurement(wake));
    session.close();
}

}  // namespace tavri

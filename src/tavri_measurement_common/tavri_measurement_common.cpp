/*
 * Runs the TWAMP, TCP bandwidth and DNS measurements and returns each record before its outcome is
 * known. A collecting task per test awaits the result and settles, with set() or fail(), the
 * pending results it shares with the record. TWAMP and bandwidth tests pass through two lists:
 * starting_ while the worker comes up, then runningTasks_ until a result or failure is in.
 * stopAllMeasurements() walks both. The lists are changed without a lock, so these methods and the
 * collecting tasks must share one thread.
 */
#include "tavri_measurement_common/tavri_measurement_common.h"

#include <algorithm>
#include <stdexcept>

#include "dns_client/dns_controller.h"
#include "tavri_common/logging.h"
#include "tavri_lmap_report/lmap_results.h"
#include "tavri_measurement/packet_train_processor.h"
#include "tavri_measurement/tcpbw_controller.h"
#include "tavri_measurement/twamp_controller.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("TavriMeasurementCommon");
}

const std::string kServiceUserMessage = "Serviço da Service List não disponível";

// Resumes on the next turn of the event loop.
struct NextTurn {
    // False even when nothing is pending, so the code after the co_await never runs within the
    // current call.
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeLater(handle); }
    void await_resume() const {}
};

std::string describe(const PeerService& service, IpFamily family) {
    // A service without a hostname still gives a usable log text; it then begins with " - ".
    return service.hostname.value_or("") + " - " + std::string(hostPrefix(family));
}

}  // namespace

// A test whose worker is being started; a cancel that comes meanwhile is kept here.
struct TavriMeasurementCommon::Starting {
    bool cancelRequested = false;
};

void TavriMeasurementCommon::registerWith() {
    // std::make_shared gives the object the shared owner that shared_from_this() needs in the run
    // methods.
    setInstance(std::make_shared<TavriMeasurementCommon>());
}

TavriMeasurementCommon::TavriMeasurementCommon(MeasurementCommonOptions options)
    : options_(std::move(options)) {}

void TavriMeasurementCommon::list(const std::shared_ptr<CancellableTask>& task) {
    runningTasks_.push_back(task);
}

void TavriMeasurementCommon::unlist(const CancellableTask* task) {
    // Matches by address. A task that is no longer listed removes nothing, so the catch paths may
    // call this a second time.
    std::erase_if(runningTasks_, [task](const auto& entry) { return entry.get() == task; });
}

std::shared_ptr<TavriMeasurementCommon::Starting> TavriMeasurementCommon::beginStart() {
    auto starting = std::make_shared<Starting>();
    starting_.push_back(starting);
    return starting;
}

// Moves a test from starting_ to runningTasks_ without suspending in between, so
// stopAllMeasurements() finds it in one of the two. A null task means the worker did not start:
// the entry goes, nothing is listed and a requested cancel has no target.
void TavriMeasurementCommon::endStart(const std::shared_ptr<Starting>& starting,
                                      const std::shared_ptr<CancellableTask>& task) {
    std::erase(starting_, starting);
    if (!task)
        return;
    list(task);
    // Before the parameters: the worker then answers them with the end of its stream, and
    // the test ends at once without a result.
    if (starting->cancelRequested)
        task->cancel();
}

void TavriMeasurementCommon::stopAllMeasurements() {
    // cancel() only sends a message, so the list does not change during the walk.
    for (const auto& task : runningTasks_)
        task->cancel();
    // These tests have no controller to cancel yet; endStart() turns the flag into a cancel() once
    // there is one.
    for (const auto& starting : starting_)
        starting->cancelRequested = true;
}

QCoro::Task<PacketTrainMeasurementResult> TavriMeasurementCommon::runPacketTrainMeasurement(
    MeasurementPeer peer, IpFamily family, bool isUnderLoad,
    std::optional<std::chrono::milliseconds> measurementDuration) {
    const PeerService* found = peer.service(ServicesEnum::twamp);
    if (found == nullptr) {
        throw ServiceException("Serviço TWAMP não disponível na lista de Serviços do Peer",
                               kServiceUserMessage);
    }
    const PeerService service = *found;
    // Checked before a worker exists, so that none is left behind.
    if (!service.ports || service.ports->empty()) {
        throw std::out_of_range("The TWAMP service of " + service.hostname.value_or("") +
                                " lists no control port");
    }

    // Keeps this object alive while spawn() is awaited, since both lists are used afterwards.
    // Throws std::bad_weak_ptr if no shared pointer owns the object.
    auto self = shared_from_this();
    auto starting = beginStart();
    std::shared_ptr<TwampController> controller;
    try {
        controller = co_await TwampController::spawn(options_.twampLimits);
    } catch (...) {
        endStart(starting, nullptr);
        throw;
    }
    auto packets = std::make_shared<std::vector<TestPacket>>();
    // Listens before runTest() sends the parameters. The callback shares ownership of the vector,
    // so it can still store a packet after this method has returned.
    auto collecting =
        std::make_shared<ReplayStream<TestPacket>::Subscription>(controller->stream().listen(
            [packets](const TestPacket& packet) { packets->push_back(packet); }));
    endStart(starting, controller);
    logger().info("Starting TWAMP test - " + describe(service, family));

    const TwampContext context(service, isUnderLoad, measurementDuration, service.ports->front(),
                               family);
    controller->runTest(context);

    PacketTrainMeasurementResult record{PendingLmapResults(), controller->stream()};
    // The lambda object is gone at the end of this statement while its coroutine runs on, so
    // captures would dangle. Parameters are copied into the coroutine's own frame and last as long
    // as it does.
    [](std::shared_ptr<TavriMeasurementCommon> self, std::shared_ptr<TwampController> controller,
       std::shared_ptr<std::vector<TestPacket>> packets,
       std::shared_ptr<ReplayStream<TestPacket>::Subscription> collecting, PeerService service,
       IpFamily family, int64_t packetCount, PendingLmapResults pending) -> QCoro::Task<void> {
        try {
            // The task starts running inside the call above. Suspending here lets the method reach
            // its co_return first, so the caller can have the record before the result is
            // collected.
            co_await NextTurn{};
            LmapResultPtr result = co_await controller->getLmapData();
            // The packets are worked into the same object that set() hands out below, so this has
            // to come first. A result of another type skips the step and is delivered as it came.
            if (auto* train = dynamic_cast<TwampResult*>(result.get())) {
                PacketTrainProcessor<TwampMeasurement>(*train, packetCount)
                    .processTestPacketList(*packets);
            }
            // Unlisted before the result is published, so code that reacts to the result no longer
            // finds this test in runningTaskCount().
            self->unlist(controller.get());
            logger().info("Finished TWAMP test - " + describe(service, family) + " - " +
                          std::string(enumName(result->status)));
            pending.set(LmapResultList{result});
            // The controller goes only once its stream has ended.
            co_await controller->stream().closed();
        } catch (...) {
            self->unlist(controller.get());
            pending.fail(std::current_exception());
        }
        collecting.reset();
    }(self, controller, packets, collecting, service, family, context.packetCount,
                                                                         record.lmapResult);
    co_return record;
}

QCoro::Task<BandwidthMeasurementResult> TavriMeasurementCommon::runBandwidthMeasurement(
    MeasurementPeer peer, IpFamily family, Identity identity) {
    // Tested before the service lookup: with an empty token and no TCPBW service, the caller gets
    // BandwidthMeasurementNotAllowed, not ServiceException.
    if (identity.measurementToken.empty()) {
        throw BandwidthMeasurementNotAllowed(
            "Measurement token is empty.", "O agente não possui um token para a medição de banda");
    }
    const PeerService* found = peer.service(ServicesEnum::tcpbw);
    if (found == nullptr) {
        throw ServiceException("Serviço TCPBW não disponível na lista de Serviços do Peer",
                               kServiceUserMessage);
    }
    const PeerService service = *found;

    auto self = shared_from_this();
    auto starting = beginStart();
    std::shared_ptr<TcpbwController> controller;
    try {
        controller = co_await TcpbwController::spawn(options_.tcpbwLimits);
    } catch (...) {
        endStart(starting, nullptr);
        throw;
    }
    endStart(starting, controller);
    logger().info("Starting TCPBW test - " + describe(service, family));
    try {
        controller->runTest(service, identity.agentId, identity.measurementToken, family, 11);
    } catch (...) {
        // The collecting task that normally unlists the test does not exist yet, so a failure here
        // must remove the entry itself.
        unlist(controller.get());
        throw;
    }
    BandwidthMeasurementResult record{PendingLmapResults(), controller->stream()};
    [](std::shared_ptr<TavriMeasurementCommon> self, std::shared_ptr<TcpbwController> controller,
       PeerService service, IpFamily family, PendingLmapResults pending) -> QCoro::Task<void> {
        try {
            co_await NextTurn{};
            LmapResultPtr result = co_await controller->getLmapData();
            self->unlist(controller.get());
            logger().info("Finished TCPBW test - " + describe(service, family));
            pending.set(LmapResultList{result});
            co_await controller->stream().closed();
        } catch (...) {
            // When getLmapData() throws, the test is still listed: without this the entry, and the
            // controller it owns, would stay in runningTasks_.
            self->unlist(controller.get());
            pending.fail(std::current_exception());
        }
    }(self, controller, service, family, record.lmapResult);
    co_return record;
}

QCoro::Task<DnsMeasurementResult> TavriMeasurementCommon::runDnsMeasurement(
    LatencyPhaseSignal signal) {
    logger().info("Starting DNS Measurement");
    auto controller = std::make_shared<dns::DnsController>(options_.dnsSettings, options_.resolver);
    DnsMeasurementResult record;
    // The task's own pointer keeps the DNS controller alive while startMeasurement() is suspended.
    // This test enters neither list, as it has no worker to cancel.
    [](std::shared_ptr<dns::DnsController> controller, LatencyPhaseSignal signal,
       PendingLmapResults pending) -> QCoro::Task<void> {
        try {
            co_await NextTurn{};
            std::shared_ptr<DnsResult> result = co_await controller->startMeasurement(signal);
            logger().info("Finished DNS Measurement");
            pending.set(LmapResultList{result});
        } catch (...) {
            pending.fail(std::current_exception());
        }
    }(controller, std::move(signal), record.lmapResult);
    co_return record;
}

}  // namespace tavri

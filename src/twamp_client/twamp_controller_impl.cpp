/*
 * Takes one session from the control connection to its LMAP result. startMeasurement runs the
 * exchange and the packet train in turn, records a failure in error_ instead of passing it on, and
 * then builds the result from the reflected packets. Meanwhile the test service hands packets to
 * publish, which forwards them to the sample listener until close() reports the end.
 */
#include "twamp_client/twamp_controller_impl.h"
#include "tavri_common/number.h"

#include <sys/socket.h>

#include <algorithm>

#include "tavri_common/logging.h"
#include "tavri_lmap_report/lmap_results.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("TwampControllerImpl");
}

std::string decimalOrNull(const std::optional<int64_t>& value) {
    return value ? number::integerText(*value) : "null";
}

}  // namespace

// Settings are read when this is called, so after requestSession the packet size is the clamped
// one. A loss threshold of 1'500'000 appears as "LossThresholdUs1500000".
std::string twampMetricIdentifier(const TwampContext& context) {
    return "urn:ietf:metrics:perf:Priv_MPMonitor_Active_UDP-Periodic-LossThresholdUs" +
           number::integerText(context.lossThresholdUs) + "-IntervalDurationUs" +
           number::integerText(context.intervalDurationUs) + "-PacketCount" +
           number::integerText(context.packetCount) + "-PacketSizeBytes" +
           number::integerText(context.packetSizeBytes) + "__Multiple_Raw";
}

// Missing values become the text "null". With sender port 5000 and neither a server address nor a
// reflector port, only localPort holds a number.
ConnectionEndpoints twampConnectionEndpoints(const TwampContext& context) {
    ConnectionEndpoints endpoints;
    endpoints.connectionId = "0";
    endpoints.observer = "ma";
    endpoints.localAddressFamily = "null";
    endpoints.localAddress = "null";
    endpoints.localPort = decimalOrNull(context.senderPort);
    endpoints.remoteAddressFamily = "null";
    endpoints.remoteAddress = "null";
    if (context.serverAddress) {
        endpoints.remoteAddressFamily = context.serverAddress->family() == AF_INET6 ? "ip6" : "ip4";
        endpoints.remoteAddress = context.serverAddress->hostText();
    }
    endpoints.remotePort = decimalOrNull(context.reflectorPort);
    return endpoints;
}

// The packet callback captures this, so the controller must stay at the same address for as long
// as the test service may call it.
TwampControllerImpl::TwampControllerImpl(TwampContext context, TwampLimits limits,
                                         const Clock& clock)
    : context_(std::move(context)),
      limits_(limits),
      clock_(&clock),
      testService_([this](const TestPacket& packet) { publish(packet); }, clock) {}

void TwampControllerImpl::dataStream(SampleListener onSample, EndListener onEnd) {
    onSample_ = std::move(onSample);
    onEnd_ = std::move(onEnd);
}

void TwampControllerImpl::publish(const TestPacket& packet) {
    if (onSample_ && !ended_)
        onSample_(packet);
}

LmapResultPtr TwampControllerImpl::startMeasurement(const io::WakeSource& wake) {
    startTimeUs_ = clock_->epochMicros();
    // cancel() only reaches the test service, so the control exchange asks that service whether it
    // is still running. It must already count as running here, or the first wait would throw
    // TwampCancelled.
    TwampControlService control(limits_, wake, [this] { return !testService_.running(); });
    try {
        control.startControlSession(context_);
        // Has to sit between the two control steps: it needs the addresses of the connected
        // control socket, and requestSession needs a sender port in the context.
        testService_.createTestSocket(context_, control.localAddress(), control.peerAddress());
        control.requestSession(context_);

        // The watch refers to control by reference, so control must outlive the train and stay
        // connected until it returns.
        const TwampControlWatch watch{control.socketFd(),
                                      [&control] { return control.serverEndedSession(); }};
        if (auto failure = testService_.runTrain(context_, wake, watch)) {
            // Thrown so that a failure the train returns is logged and recorded in the same way as
            // one raised by the exchange.
            throw TwampFailure(*failure);
        }
    } catch (const TwampCancelled&) {
        // Cancelled before the train: no packet is sent and nothing failed.
    } catch (const std::exception& failure) {
        logger().severe("TWAMP measurement failed", failure);
        error_ = LmapError{"TwampError", failure.what(), std::nullopt};
    } catch (...) {
        logger().severe("TWAMP measurement failed", std::current_exception());
        error_ = LmapError{"TwampError", describeException(std::current_exception()), std::nullopt};
    }
    // The session is over either way; nothing stays open behind it.
    control.stopSessions();
    // Reached after failure and cancellation as well. A session cancelled during the exchange has
    // no error set, so its status is ok.
    return generateLmapResult();
}

bool TwampControllerImpl::cancel() {
    testService_.cancel();
    return true;
}

void TwampControllerImpl::close() {
    testService_.close();
    if (!ended_) {
        // Set before the listener runs, so a listener that calls close() again does not get a
        // second end event.
        ended_ = true;
        if (onEnd_)
            onEnd_();
    }
}

LmapResultPtr TwampControllerImpl::generateLmapResult() const {
    std::vector<std::optional<TwampMeasurement>> rows;
    for (const ReflectedTwampPacket& packet : testService_.reflectedPackets()) {
        rows.push_back(TwampMeasurement{packet.senderSeqNum, packet.reflectorSeqNum,
                                        packet.receiverSeqNum, packet.senderTimeUs,
                                        packet.reflectorRecvTimeUs, packet.reflectorSendTimeUs,
                                        packet.receiverTimeUs, packet.rttUs});
    }
    const ConnectionEndpoints endpoints = twampConnectionEndpoints(context_);
    ConnectionEndpointsResult endpointsResult(
        "urn:ietf:metrics:perf:Priv_MPMonitor_Active_UDP-ConnectionEndpoints__Multiple_Raw");
    endpointsResult.values.push_back(endpoints);

    // Generic because the two result types differ. It moves the rows out, so it may run only once
    // per call; each branch below uses it once.
    auto fill = [&](auto& result) {
        result.values = std::move(rows);
        result.error = error_;
        result.status = error_ ? Status::error : Status::ok;
        result.tags.push_back(lmapReportConstants().prefix + "_peer-name:" + context_.hostName());
        // Whole milliseconds, the rest dropped: 1'234'567 µs gives 1234. The start was taken
        // before connecting, so the reported span includes the control exchange.
        result.eventMs = startTimeUs_ / 1000;
        result.startMs = startTimeUs_ / 1000;
        result.endMs = clock_->epochMillis();
        result.ipFamily = context_.family;
        result.peerService = context_.service;
        if (!endpoints.isAllNull())
            result.additionalTables.push_back(endpointsResult.toLmapTable());
    };
    if (context_.isUnderLoad) {
        auto result = std::make_shared<TwampBufferBloatResult>(twampMetricIdentifier(context_));
        fill(*result);
        return result;
    }
    auto result = std::make_shared<TwampResult>(twampMetricIdentifier(context_));
    fill(*result);
    return result;
}

}  // namespace tavri

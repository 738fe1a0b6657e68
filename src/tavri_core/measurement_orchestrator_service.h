// tavri_core/measurement_orchestrator_service: the phases of one measurement, carried out for
// the controller: the server lists, the connection type, the agent identity, the admission of
// one server per IP family, the latency trains beside the DNS checks, the choice of the IP
// family, and the bandwidth test beside a train under load. Every outcome goes into the run's
// MeasurementContext; the live samples go out on two streams.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "tavri_common/async/latency_phase_signal.h"
#include "tavri_common/async/replay_stream.h"
#include "tavri_common/async/subscription.h"
#include "tavri_common/clock.h"
#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"
#include "tavri_common/retry.h"
#include "tavri_core/agent_registry_service.h"
#include "tavri_core/measurement_context.h"
#include "tavri_measurement/packet_train_processor.h"
#include "tavri_measurement_common/tavri_peer_selection_service.h"
#include "tavri_measurement_platform_interface/tavri_measurement_platform.h"

namespace tavri {

class InterfaceMeasurementOrchestratorService {
  public:
    using TimeoutCompleted = std::function<void()>;
    using TimeoutNotice = std::function<void(std::string message, std::chrono::milliseconds)>;
    // (IPv4 list, IPv6 list, IPv4 server or null, IPv6 server or null)
    using PeersChosen =
        std::function<void(std::vector<MeasurementPeerPtr>, std::vector<MeasurementPeerPtr>,
                           MeasurementPeerPtr, MeasurementPeerPtr)>;
    using DirectionChanged = std::function<void(Direction, MeasurementContextPtr)>;

    virtual ~InterfaceMeasurementOrchestratorService() = default;

    // The server lists. onTimeout is called while they are late, onTimeoutCompleted once
    // when the request ends, successfully or not.
    virtual QCoro::Task<PeerSelectionResult> fetchAvailablePeerList(
        TimeoutCompleted onTimeoutCompleted, TimeoutNotice onTimeout) = 0;
    // New, empty live streams for a run.
    virtual void resetStreams() = 0;
    // Connection type, agent identity and one admitted server per family.
    virtual QCoro::Task<void> prepareMeasurementEnvironment(MeasurementContextPtr context,
                                                            MeasurementPeerPtr preferredV4,
                                                            MeasurementPeerPtr preferredV6,
                                                            PeersChosen onPeersChosen) = 0;
    // Both families' trains; fires the signal once they ended.
    virtual QCoro::Task<void> runLatencyTests(MeasurementContextPtr context,
                                              LatencyPhaseSignal signal) = 0;
    virtual QCoro::Task<void> runDnsMeasurement(MeasurementContextPtr context,
                                                LatencyPhaseSignal signal) = 0;
    // Chooses the IP family, then runs the bandwidth test beside a train under load on it.
    virtual QCoro::Task<void> startBandwidthAndLatencyMeasurements(
        MeasurementContextPtr context, std::chrono::milliseconds measurementDuration,
        DirectionChanged onDirectionChanged) = 0;
    // Sets the cancel flag and stops every running engine task.
    virtual void cancelMeasurements() = 0;
    // Clears the cancel flag.
    virtual void stopMeasurement() = 0;
    // Ends the run's connection-type subscription.
    virtual void onMeasurementEnd() = 0;
    // Each call gives a view of the stream that is current at that moment.
    virtual ReplayStream<InstantBandwidthMeasure> bandwidthStream() const = 0;
    virtual ReplayStream<TestPacket> packetTrainStream() const = 0;
    virtual bool shouldCancel() const = 0;
};

struct MeasurementOrchestratorOptions {
    // TavriPeerSelectionService when none is given.
    std::shared_ptr<InterfacePeerSelectionService> peerSelection;
    // The slow-list notices: the first this long after the request starts, the second this
    // long after the first.
    std::chrono::milliseconds firstNoticeDelay = std::chrono::seconds(2);
    std::chrono::milliseconds secondNoticeDelay = std::chrono::seconds(2);
    // The waits of the retried "getBestPeers" and "getAgentIdentity".
    RetryOptions retry;
    // The times of the agent-info result; the system clock when none is given.
    const Clock* clock = nullptr;
};

// One for the process. Everything runs on the UI event loop; the tasks it hands out use the
// service, which must outlive them.
class MeasurementOrchestratorService final : public InterfaceMeasurementOrchestratorService {
  public:
    // The packets a train under load of the run's duration is expected to bring back.
    static constexpr int64_t underLoadPacketCount = 750;

    explicit MeasurementOrchestratorService(AgentRegistryService agentRegistry,
                                            MeasurementOrchestratorOptions options = {});

    QCoro::Task<PeerSelectionResult> fetchAvailablePeerList(TimeoutCompleted onTimeoutCompleted,
                                                            TimeoutNotice onTimeout) override;
    void resetStreams() override;
    QCoro::Task<void> prepareMeasurementEnvironment(MeasurementContextPtr context,
                                                    MeasurementPeerPtr preferredV4,
                                                    MeasurementPeerPtr preferredV6,
                                                    PeersChosen onPeersChosen) override;
    QCoro::Task<void> runLatencyTests(MeasurementContextPtr context,
                                      LatencyPhaseSignal signal) override;
    QCoro::Task<void> runDnsMeasurement(MeasurementContextPtr context,
                                        LatencyPhaseSignal signal) override;
    QCoro::Task<void> startBandwidthAndLatencyMeasurements(
        MeasurementContextPtr context, std::chrono::milliseconds measurementDuration,
        DirectionChanged onDirectionChanged) override;
    void cancelMeasurements() override;
    void stopMeasurement() override;
    void onMeasurementEnd() override;
    ReplayStream<InstantBandwidthMeasure> bandwidthStream() const override {
        return bandwidthStream_;
    }
    ReplayStream<TestPacket> packetTrainStream() const override { return packetTrainStream_; }
    bool shouldCancel() const override { return cancel_; }

    // The steps of the phases.

    QCoro::Task<void> determineConnectionType(MeasurementContextPtr context);
    QCoro::Task<void> obtainAgentIdentity(MeasurementContextPtr context);
    QCoro::Task<void> determineMeasurementPeer(MeasurementContextPtr context,
                                               PeersChosen onPeersChosen,
                                               MeasurementPeerPtr preferredV4,
                                               MeasurementPeerPtr preferredV6);
    // The servers named like the preferred one, then the rest in order; the preferred server
    // alone when none is.
    static std::vector<MeasurementPeerPtr> reorderPeersWithPreferredPeer(
        const std::vector<MeasurementPeerPtr>& candidates, const MeasurementPeerPtr& preferred);
    // Nothing, at once, for a family without an admitted server.
    QCoro::Task<LmapResultList> performPacketTrainMeasurement(
        MeasurementContextPtr context, IpFamily family, bool isUnderLoad = false,
        std::optional<std::chrono::milliseconds> measurementDuration = std::nullopt);
    QCoro::Task<LoadTimestamps> performBandwidthMeasurement(MeasurementContextPtr context,
                                                            IpFamily family,
                                                            DirectionChanged onDirectionChanged);
    static LoadTimestamps extractBandwidthTimestamps(const LmapResultList& results);
    // IPv6 when its train succeeded and was not slower than IPv4's, else IPv4.
    static void determineAvailableFamilies(MeasurementContext& context);

  private:
    // Fails with CancelMeasurementException once a cancellation was asked for.
    void checkCancel() const;

    AgentRegistryService agentRegistry_;
    MeasurementOrchestratorOptions options_;
    std::shared_ptr<InterfacePeerSelectionService> peerSelection_;
    const TavriMeasurementImpl measurement_{};
    AgentInfoService agentInfo_;
    bool cancel_ = false;
    std::optional<Subscription> connectionTypeSubscription_;
    ReplayStream<InstantBandwidthMeasure> bandwidthStream_;
    ReplayStream<TestPacket> packetTrainStream_;
};

}  // namespace tavri

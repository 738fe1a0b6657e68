// peer_selection: the measurement servers of each IP family in priority order (service
// lists, latency pretest, ordering), admission by the servers' monitors, and the
// selection's LMAP result.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "peer_selection/latency_pretest.h"
#include "peer_selection/server_monitor.h"
#include "peer_selection/service_list.h"
#include "peer_selection/service_list_result.h"
#include "tavri_common/clock.h"
#include "tavri_common/peer_records.h"

namespace tavri {

struct PeerSelectionResult {
    std::optional<AutonomousSystem> autonomousSystemV4;
    std::optional<AutonomousSystem> autonomousSystemV6;
    std::optional<PeerServices> globalServices;
    // Shared with every holder: admission writes the monitors' answers into them.
    std::vector<MeasurementPeerPtr> peersV4;
    std::vector<MeasurementPeerPtr> peersV6;
    std::shared_ptr<ServiceListResult> serviceListResult;
};

// The pretest's pass limits.
struct PretestLimits {
    int64_t warmUpMs = 500;
    int64_t passMs = 500;
    int64_t lastChanceMs = 3000;
};

class PeerSelectionService {
  public:
    // pretestTransport: the transport under the pretest's client (the libcurl one when
    // none); clock: the selection's start and end times.
    PeerSelectionService(ServiceListService serviceList = ServiceListService(),
                         LatencyPretestService pretest = LatencyPretestService(),
                         ServerMonitorService serverMonitor = ServerMonitorService(),
                         std::shared_ptr<HttpTransport> pretestTransport = nullptr,
                         const Clock& clock = Clock::system(), PretestLimits limits = {});
    virtual ~PeerSelectionService() = default;

    // Both families' servers, probed and ordered. A family whose list cannot be had has
    // no servers; this never fails on account of the lists.
    QCoro::Task<PeerSelectionResult> getPeersByPriority() const;

    // The first server, in order, whose monitor allows measuring, with the measurement
    // token it handed out; PeerSelectionException when none does.
    QCoro::Task<std::pair<std::string, MeasurementPeerPtr>> fetchServerMonitor(
        std::vector<MeasurementPeerPtr> peers, Identity identity) const;

    // Fills the selection's ServiceListResult and returns it; either server may be null.
    std::shared_ptr<ServiceListResult> generateLmapResult(PeerSelectionResult& selection,
                                                          bool manualSelection,
                                                          const MeasurementPeerPtr& peerV4,
                                                          const MeasurementPeerPtr& peerV6) const;

    // Priority order of one family's servers: servers with a latency first, then by
    // group rank, latency and host name; servers without one keep their order.
    static void sortPeers(std::vector<MeasurementPeerPtr>& peers);

  private:
    ServiceListService serviceList_;
    LatencyPretestService pretest_;
    ServerMonitorService serverMonitor_;
    std::shared_ptr<HttpTransport> pretestTransport_;
    const Clock* clock_;
    PretestLimits limits_;
};

}  // namespace tavri

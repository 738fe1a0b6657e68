// tavri_measurement_common/tavri_peer_selection_service: the application's server
// selection, over the service lists, the latency pretest and the server monitors, and the
// abstract type through which the run reaches it (so that a run can be tested without them).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "peer_selection/peer_selection_service.h"

namespace tavri {

class InterfacePeerSelectionService {
  public:
    virtual ~InterfacePeerSelectionService() = default;

    // Both families' servers, probed and in priority order.
    virtual QCoro::Task<PeerSelectionResult> getBestPeers() const = 0;
    // The first server, in order, whose monitor admits the agent, with its measurement
    // token; PeerSelectionException when none does.
    virtual QCoro::Task<std::pair<std::string, MeasurementPeerPtr>> fetchServerMonitor(
        std::vector<MeasurementPeerPtr> peers, Identity identity) const = 0;
    // Fills the selection's service-list result with the chosen servers (either may be null)
    // and returns it.
    virtual std::shared_ptr<ServiceListResult> generateLmapResult(
        PeerSelectionResult& selection, bool manualSelection, const MeasurementPeerPtr& peerV4,
        const MeasurementPeerPtr& peerV6) const = 0;
};

// The tasks it hands out use the service: it must outlive them.
class TavriPeerSelectionService final : public InterfacePeerSelectionService {
  public:
    TavriPeerSelectionService(PeerSelectionService selection = PeerSelectionService())
        : selection_(std::move(selection)) {}

    // The servers of both families in priority order, as getPeersByPriority gives them.
    QCoro::Task<PeerSelectionResult> getBestPeers() const override {
        return selection_.getPeersByPriority();
    }
    QCoro::Task<std::pair<std::string, MeasurementPeerPtr>> fetchServerMonitor(
        std::vector<MeasurementPeerPtr> peers, Identity identity) const override {
        return selection_.fetchServerMonitor(std::move(peers), std::move(identity));
    }
    std::shared_ptr<ServiceListResult> generateLmapResult(
        PeerSelectionResult& selection, bool manualSelection, const MeasurementPeerPtr& peerV4,
        const MeasurementPeerPtr& peerV6) const override {
        return selection_.generateLmapResult(selection, manualSelection, peerV4, peerV6);
    }

  private:
    PeerSelectionService selection_;
};

}  // namespace tavri

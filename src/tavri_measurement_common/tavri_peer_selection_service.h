// tavri_measurement_common/tavri_peer_selection_service: the application's server
// selection, over the service lists, the latency pretest and the server monitors.
#pragma once

#include <QCoroTask>

#include "peer_selection/peer_selection_service.h"

namespace tavri {

class TavriPeerSelectionService final : public PeerSelectionService {
  public:
    using PeerSelectionService::PeerSelectionService;

    // The servers of both families in priority order, as getPeersByPriority gives them.
    QCoro::Task<PeerSelectionResult> getBestPeers() const { return getPeersByPriority(); }
};

}  // namespace tavri

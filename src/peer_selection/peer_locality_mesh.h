// peer_selection/peer_locality_mesh: the IPv4 and IPv6 servers of one locality, group and
// probe as one row, rows grouped by server group, for the server list and the selection
// report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavri_common/enums.h"
#include "tavri_common/peer_records.h"

namespace tavri {

struct PeerLocalityLatency {
    std::string locality;
    PeersGroups group = PeersGroups::unknown;
    MeasurementPeerPtr peerV4;  // null when absent
    MeasurementPeerPtr peerV6;

    // The smaller present latency of the two peers.
    std::optional<double> minLatency() const;
    // This family's latency equals minLatency (none equal to none).
    bool isV4MinLatency() const;
    bool isV6MinLatency() const;
    std::string displayName() const;
};

struct PeerGroup {
    int64_t localityIndex = 0;
    PeersGroups group = PeersGroups::unknown;
    std::vector<PeerLocalityLatency> localities;
};

// Both lists in selection order; the groups and their rows in display order.
std::vector<PeerGroup> buildPeerGroups(const std::vector<MeasurementPeerPtr>& peersV4,
                                       const std::vector<MeasurementPeerPtr>& peersV6);
// Each family's first choice as one row of group bestPeers; none for two empty lists.
std::optional<PeerLocalityLatency> buildBestPeerLocality(
    const std::vector<MeasurementPeerPtr>& peersV4, const std::vector<MeasurementPeerPtr>& peersV6);

}  // namespace tavri

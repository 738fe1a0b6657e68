/*
 * Pairs the IPv4 and IPv6 peers that share a mesh key into one row per locality, then gathers the
 * rows into groups for display. meshPeers joins the two lists through KeyedPeers, and
 * buildPeerGroups splits the rows by group, sorts each group by latency and orders the groups by
 * locality index. buildBestPeerLocality skips all that and pairs the heads of the two lists. A row
 * may lack one family's peer, so the helpers treat a missing peer like one without a latency.
 */
#include "peer_selection/peer_locality_mesh.h"

#include <algorithm>
#include <map>
#include <utility>

#include <QString>

namespace tavri {
namespace {

std::optional<double> latencyOf(const MeasurementPeerPtr& peer) {
    return peer ? peer->latencyMs() : std::nullopt;
}

// Peers by mesh key, in first-appearance order; a later peer takes the earlier one's place.
class KeyedPeers {
  public:
    explicit KeyedPeers(const std::vector<MeasurementPeerPtr>& peers) {
        for (const auto& peer : peers) {
            if (!peer)
                continue;
            auto key = peer->meshKey();
            // The map stores the position in order_, not the peer. Keys A, B, A leave two entries,
            // A then B, with A holding the third peer.
            auto [it, inserted] = index_.emplace(key, order_.size());
            if (inserted) {
                order_.emplace_back(std::move(key), peer);
            } else {
                order_[it->second].second = peer;
            }
        }
    }
    const std::vector<std::pair<PeerMeshKey, MeasurementPeerPtr>>& entries() const {
        return order_;
    }
    MeasurementPeerPtr find(const PeerMeshKey& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : order_[it->second].second;
    }

  private:
    std::map<PeerMeshKey, std::size_t> index_;
    std::vector<std::pair<PeerMeshKey, MeasurementPeerPtr>> order_;
};

std::vector<PeerLocalityLatency> meshPeers(const std::vector<MeasurementPeerPtr>& peersV4,
                                           const std::vector<MeasurementPeerPtr>& peersV6) {
    const KeyedPeers v4(peersV4);
    const KeyedPeers v6(peersV6);
    std::vector<PeerLocalityLatency> rows;
    // The key comes from one of the two lists, so at least one peer is found and the group can be
    // read from peer6 when peer4 is null.
    auto addRow = [&](const PeerMeshKey& key) {
        auto peer4 = v4.find(key);
        auto peer6 = v6.find(key);
        rows.push_back(PeerLocalityLatency{std::get<0>(key),
                                           peer4 ? peer4->group() : peer6->group(), peer4, peer6});
    };
    for (const auto& [key, peer] : v4.entries())
        addRow(key);
    // IPv4 rows come first; this pass adds just the keys IPv4 lacks, so a key present in both
    // lists gives a single row.
    for (const auto& [key, peer] : v6.entries()) {
        if (!v4.find(key))
            addRow(key);
    }
    return rows;
}

// The first row with an IPv4 peer decides the index; without one, the first row's IPv6 peer does.
// Rows must not be empty, because front() is read.
int64_t groupLocalityIndex(const std::vector<PeerLocalityLatency>& rows) {
    for (const auto& row : rows) {
        if (row.peerV4)
            return row.peerV4->localityIndex();
    }
    return rows.front().peerV6 ? rows.front().peerV6->localityIndex() : 0;
}

// <0: x first, >0: y first, 0: equal; a present value comes before a missing one.
int compareOptionalDouble(const std::optional<double>& x, const std::optional<double>& y) {
    if (x && y)
        return *x < *y ? -1 : (*y < *x ? 1 : 0);
    if (x)
        return -1;
    if (y)
        return 1;
    return 0;
}

// Locality names compare by UTF-16 code units, as QString does.
bool utf16Less(const std::string& a, const std::string& b) {
    return QString::fromStdString(a) < QString::fromStdString(b);
}

// Ties fall through to the next criterion. Rows with IPv4/IPv6 latencies 10/20 and 20/10 share the
// minimum 10, so the IPv4 value puts the first one ahead. Rows without a latency go last, ordered
// by locality name.
bool comparePeers(const PeerLocalityLatency& a, const PeerLocalityLatency& b) {
    if (int c = compareOptionalDouble(a.minLatency(), b.minLatency()); c != 0)
        return c < 0;
    if (int c = compareOptionalDouble(latencyOf(a.peerV4), latencyOf(b.peerV4)); c != 0)
        return c < 0;
    if (int c = compareOptionalDouble(latencyOf(a.peerV6), latencyOf(b.peerV6)); c != 0)
        return c < 0;
    return utf16Less(a.locality, b.locality);
}

}  // namespace

std::optional<double> PeerLocalityLatency::minLatency() const {
    const auto v4 = latencyOf(peerV4);
    const auto v6 = latencyOf(peerV6);
    if (v4 && v6)
        return std::min(*v4, *v6);
    return v4 ? v4 : v6;
}

// Compares optionals, so with equal latencies both this and isV6MinLatency are true, and likewise
// when neither peer has a latency.
bool PeerLocalityLatency::isV4MinLatency() const {
    return latencyOf(peerV4) == minLatency();
}
bool PeerLocalityLatency::isV6MinLatency() const {
    return latencyOf(peerV6) == minLatency();
}

std::string PeerLocalityLatency::displayName() const {
    if (group == PeersGroups::bestPeers)
        return "Melhor Servidor";
    if (peerV4)
        return peerV4->displayName();
    if (peerV6)
        return peerV6->displayName();
    return "";
}

std::vector<PeerGroup> buildPeerGroups(const std::vector<MeasurementPeerPtr>& peersV4,
                                       const std::vector<MeasurementPeerPtr>& peersV6) {
    std::vector<PeerGroup> groups;
    for (auto& row : meshPeers(peersV4, peersV6)) {
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const PeerGroup& g) { return g.group == row.group; });
        if (it == groups.end()) {
            // The index 0 is a placeholder until the loop below. push_back may move the storage
            // and invalidate iterators, so the position is taken anew from the end.
            groups.push_back(PeerGroup{0, row.group, {}});
            it = groups.end() - 1;
        }
        it->localities.push_back(std::move(row));
    }
    for (auto& group : groups) {
        // Read before the sort, so the index follows the order of the input lists and not the
        // latencies. Each group got a row when it was created, so the list is not empty.
        group.localityIndex = groupLocalityIndex(group.localities);
        std::stable_sort(group.localities.begin(), group.localities.end(), comparePeers);
    }
    // Stable, so groups with equal indexes stay in the order in which their first rows appeared.
    std::stable_sort(groups.begin(), groups.end(), [](const PeerGroup& a, const PeerGroup& b) {
        return a.localityIndex < b.localityIndex;
    });
    return groups;
}

std::optional<PeerLocalityLatency> buildBestPeerLocality(
    const std::vector<MeasurementPeerPtr>& peersV4,
    const std::vector<MeasurementPeerPtr>& peersV6) {
    // The lists are not sorted or searched here: the caller's order decides which peer counts as
    // best. An empty list and a null head both mean no peer for that family.
    MeasurementPeerPtr first4 = peersV4.empty() ? nullptr : peersV4.front();
    MeasurementPeerPtr first6 = peersV6.empty() ? nullptr : peersV6.front();
    if (!first4 && !first6)
        return std::nullopt;
    // The two peers may belong to different localities; the row then carries the IPv4 peer's. The
    // bestPeers group makes displayName return its fixed title instead of a peer's name.
    return PeerLocalityLatency{first4 ? first4->locality() : first6->locality(),
                               PeersGroups::bestPeers, first4, first6};
}

}  // namespace tavri

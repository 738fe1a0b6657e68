// tavri_common/peer_records: who measures and against whom: a measurement server with its
// services, a probed locality for the selection report, and the agent's identity and
// information.
//
// Peers are shared: server selection writes each server monitor's answer into the very
// peer objects its result hands out, so hold them by MeasurementPeerPtr wherever several
// holders must see that answer. A peer's equality and hash include the answer, so a peer
// must never be the key of a hashed container.
#pragma once

#include "tavri_common/enums.h"
#include "tavri_common/json.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tavri {

// One service of a measurement server or of the service list.
struct PeerService {
    ServicesEnum serviceName = ServicesEnum::twamp;
    std::string protocol;  // for example a URL scheme
    std::optional<std::string> hostname;
    std::optional<std::vector<int64_t>> ports;
    std::string basePath;  // path prefix of the service's requests, as the list gives it

    // Strict: "service_name" must be a member name exactly, "protocol" and "base_path" are
    // required texts, "ports" an optional array of numbers (truncated), "hostname" optional.
    static PeerService fromJson(const Json& object);
    Json toJson() const;
    // The same service on another host; none keeps the current host name.
    PeerService copyWith(const std::optional<std::string>& newHostname) const;

    bool operator==(const PeerService&) const = default;
    std::size_t hash() const;
};

// The services of one server, one per kind, in the order the service list gave them.
class PeerServices {
  public:
    using Entry = std::pair<ServicesEnum, PeerService>;

    PeerServices() = default;
    PeerServices(std::initializer_list<Entry> entries);

    // A kind already present gets the new service in its old place.
    void set(ServicesEnum kind, PeerService service);
    const PeerService* find(ServicesEnum kind) const;

    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    // Kind's JSON text -> the service's JSON form, in order.
    Json toJson() const;

    // Equal when both hold the same kinds with equal services, whatever their order; the
    // hash agrees.
    bool operator==(const PeerServices& other) const;
    std::size_t hash() const;

  private:
    std::vector<Entry> entries_;
};

// (locality, group, probe label): IPv4 and IPv6 peers of one place and probe share it.
using PeerMeshKey = std::tuple<std::string, PeersGroups, std::string>;

// One measurement server of one IP family. Everything but the server monitor's answer is
// fixed at construction.
class MeasurementPeer {
  public:
    MeasurementPeer(std::string hostname, std::string locality, PeersGroups group,
                    IpFamily ipFamily, int64_t localityIndex, std::optional<double> latencyMs,
                    Json serverMonitorResponse, PeerServices services);
    MeasurementPeer(std::string hostname, std::string locality, PeersGroups group,
                    IpFamily ipFamily, int64_t localityIndex, std::optional<double> latencyMs,
                    Json serverMonitorResponse, std::shared_ptr<const PeerServices> services);

    // Begins with the family's label and a dot ("ipv4.").
    const std::string& hostname() const { return hostname_; }
    const std::string& locality() const { return locality_; }
    PeersGroups group() const { return group_; }
    IpFamily ipFamily() const { return ipFamily_; }
    // Position of the peer's group among the distinct groups of its family's list.
    int64_t localityIndex() const { return localityIndex_; }
    // Pretest latency; none when the server did not answer.
    const std::optional<double>& latencyMs() const { return latencyMs_; }

    // The last server-monitor answer (null until asked); written by admission.
    const Json& serverMonitorResponse() const { return serverMonitorResponse_; }
    void setServerMonitorResponse(Json response) { serverMonitorResponse_ = std::move(response); }

    const PeerServices& services() const { return *services_; }
    // The map itself: a re-targeted peer with the same host name shares it.
    const std::shared_ptr<const PeerServices>& sharedServices() const { return services_; }
    const PeerService* service(ServicesEnum kind) const { return services_->find(kind); }

    std::string displayName() const;
    // Last "-"-separated part of the first host-name label holding "-p"; "" when none does.
    std::string probeNumber() const;
    PeerMeshKey meshKey() const;
    std::string displayLmapName() const;

    // The same server under another host name: the server's own services follow it, the
    // central ones keep theirs; the monitor's answer and the locality index are kept.
    MeasurementPeer copyWith(const std::optional<std::string>& newHostname = std::nullopt) const;

    Json toJson() const;
    std::string toString() const;

    // localityIndex takes no part.
    bool operator==(const MeasurementPeer& other) const;
    std::size_t hash() const;

  private:
    std::string hostname_;
    std::string locality_;
    PeersGroups group_;
    IpFamily ipFamily_;
    int64_t localityIndex_;
    std::optional<double> latencyMs_;
    Json serverMonitorResponse_;
    std::shared_ptr<const PeerServices> services_;
};

using MeasurementPeerPtr = std::shared_ptr<MeasurementPeer>;

// One locality as probed by server selection, for the selection report.
struct ProbedLocality {
    PeersGroups group = PeersGroups::unknown;
    std::string locality;
    std::optional<std::string> hostname;  // without its family label
    std::optional<double> latencyV4;      // ms
    std::optional<double> latencyV6;      // ms
    Json serverMonitorResponse;           // null when absent

    std::string localityDescription() const;
    Json toJson() const;

    bool operator==(const ProbedLocality&) const = default;
    std::size_t hash() const;
};

// The agent's identity for one run; an empty measurement token means none was issued.
struct Identity {
    std::string agentId;
    std::string agentToken;  // bearer credential with the registry and the server monitors
    std::string measurementToken;

    Identity insertMeasurementToken(std::string token) const;

    bool operator==(const Identity&) const = default;
};

// The measuring agent as reported to the registry and in the agent-info context result.
// A new one holds the program's own identity texts.
class AgentInfo {
  public:
    AgentInfo();
    virtual ~AgentInfo() = default;
    AgentInfo(const AgentInfo&) = default;
    AgentInfo& operator=(const AgentInfo&) = default;

    std::optional<std::string> engineName;
    std::optional<std::string> engineVersion;
    std::optional<std::string> agentFamily;
    std::optional<std::string> agentEnvironmentName;
    std::optional<std::string> agentEnvironmentVersion;

    virtual Json toJson() const;
    // The value under `key` in this record's own JSON form; none when it has no such key.
    std::optional<Json> operator[](std::string_view key) const;

    bool operator==(const AgentInfo&) const = default;
};

}  // namespace tavri

template <>
struct std::hash<tavri::PeerService> {
    std::size_t operator()(const tavri::PeerService& s) const { return s.hash(); }
};

template <>
struct std::hash<tavri::ProbedLocality> {
    std::size_t operator()(const tavri::ProbedLocality& p) const { return p.hash(); }
};

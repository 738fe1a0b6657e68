/*
 * Holds the conversions, display names, equality and hashes of the peer records. The hashOf
 * overloads hash single values and combine folds them into one seed, from which the hash() methods
 * are built. A MeasurementPeer refers to its services through a shared pointer to a const
 * PeerServices, so copies share one set until copyWith moves a peer to another hostname and builds
 * a new one. The display name and the mesh key are worked out on each call from the locality, the
 * group and the probe number found in the hostname.
 */
#include "tavri_common/peer_records.h"

#include "tavri_common/environment_conf.h"
#include "tavri_common/number.h"
#include "tavri_common/record_json_fields.h"

#include <functional>

namespace tavri {
namespace {

// The result depends on the order of the calls, because the old seed is shifted into the new one.
// Values that compare equal must therefore be folded in the same order, and a collection without a
// fixed order needs another way, as in PeerServices::hash.
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The general case, for types that std::hash knows, such as strings and numbers. For Json, vectors
// and optionals the more specific overloads below win.
template <typename T>
std::size_t hashOf(const T& value) {
    return std::hash<T>{}(value);
}

// nlohmann's own hash tells 1 from 1.0, which its equality holds equal: numbers are hashed
// by their value as a real, so an answer of 1 and one of 1.0 hash alike.
std::size_t hashOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            // Integers beyond 2^53 may share a real and so a hash, which costs a collision but
            // never separates equal values.
            return std::hash<double>{}(value.get<double>());
        // Arrays and objects are walked here, not left to the library's hash, since a number
        // nested in them would otherwise be hashed by its type again: [1] and [1.0] are equal and
        // must hash alike.
        case Json::value_t::array: {
            std::size_t seed = value.size();
            for (const Json& element : value)
                combine(seed, hashOf(element));
            return seed;
        }
        case Json::value_t::object: {
            // The constant keeps an empty object apart from an empty array, whose hash is 0.
            std::size_t seed = value.size() ^ 0x2545f4914f6cdd1dULL;
            for (const auto& [key, element] : value.items()) {
                combine(seed, std::hash<std::string>{}(key));
                combine(seed, hashOf(element));
            }
            return seed;
        }
        // Null, booleans and strings hold no numbers, so the library's own hash agrees with
        // equality for them.
        default:
            return std::hash<Json>{}(value);
    }
}

template <typename T>
std::size_t hashOf(const std::vector<T>& values) {
    std::size_t seed = values.size();
    for (const T& value : values)
        combine(seed, hashOf(value));
    return seed;
}

// Must stay below the vector overload: for an optional list, the call inside finds that overload
// only if it is already declared, because argument-dependent lookup searches namespace std and not
// this one. An absent value gets a constant of its own, which sets it apart from an empty list
// with its hash of 0.
template <typename T>
std::size_t hashOf(const std::optional<T>& value) {
    return value ? hashOf(*value) : 0x51ed270b27a3c3f1ULL;
}

// Keeps empty parts: "a..b" gives "a", "" and "b". Even an empty text gives one part, so calling
// back() on the result is valid.
std::vector<std::string> splitAll(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// `from` must not be empty, or `start` would never advance and the loop would not end. Inserted
// text is not searched again, since the search goes on in the source behind each match.
std::string replaceAll(const std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::string groupDescription(PeersGroups group) {
    return std::string(description(group));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// PeerService

PeerService PeerService::fromJson(const Json& object) {
    JsonReader reader(object, "PeerService");
    PeerService service;
    service.serviceName = record_json::readWireEnum<ServicesEnum>(reader, "service_name");
    service.protocol = reader.requireString("protocol");
    service.basePath = reader.requireString("base_path");
    // Without a "ports" array the member keeps its default, and toJson is written to give null for
    // absent ports.
    if (const Json* ports = reader.optionalArray("ports"))
        service.ports = record_json::readIntegers(reader, "ports", *ports);
    service.hostname = reader.optionalString("hostname");
    return service;
}

Json PeerService::toJson() const {
    Json json = Json::object();
    json["service_name"] = record_json::wireJson(serviceName);
    json["protocol"] = protocol;
    json["hostname"] = jsonOrNull(hostname);
    json["ports"] = jsonOrNull(ports);
    json["base_path"] = basePath;
    return json;
}

// No argument means "keep the hostname", so this cannot clear one.
PeerService PeerService::copyWith(const std::optional<std::string>& newHostname) const {
    PeerService copy = *this;
    if (newHostname)
        copy.hostname = newHostname;
    return copy;
}

std::size_t PeerService::hash() const {
    std::size_t seed = enumIndex(serviceName);
    combine(seed, hashOf(protocol));
    combine(seed, hashOf(hostname));
    combine(seed, hashOf(ports));
    combine(seed, hashOf(basePath));
    return seed;
}

// ---------------------------------------------------------------------------------------
// PeerServices

PeerServices::PeerServices(std::initializer_list<Entry> entries) {
    // Going through set keeps one entry per kind: if the list repeats a kind, the later service
    // replaces the earlier one in its place.
    for (const Entry& entry : entries)
        set(entry.first, entry.second);
}

// Keeps each kind at most once, which find and the equality rely on. A replaced service stays at
// its old position, so the insertion order of the kinds is kept.
void PeerServices::set(ServicesEnum kind, PeerService service) {
    for (Entry& entry : entries_) {
        if (entry.first == kind) {
            entry.second = std::move(service);
            return;
        }
    }
    entries_.emplace_back(kind, std::move(service));
}

// The pointer leads into this object's own entries: it must not outlive the object, and a later
// set of the same kind changes the service behind it. An unknown kind gives nullptr.
const PeerService* PeerServices::find(ServicesEnum kind) const {
    for (const Entry& entry : entries_)
        if (entry.first == kind)
            return &entry.second;
    return nullptr;
}

Json PeerServices::toJson() const {
    Json json = Json::object();
    // The key comes from the kind of the entry, not from the serviceName inside the service, which
    // is written separately as "service_name".
    for (const auto& [kind, service] : entries_)
        json[std::string(wireText(kind))] = service.toJson();
    return json;
}

bool PeerServices::operator==(const PeerServices& other) const {
    if (size() != other.size())
        return false;
    // Since no kind occurs twice, equal sizes and a match for each entry here prove that the other
    // side has nothing more. The order of insertion does not matter.
    for (const auto& [kind, service] : entries_) {
        const PeerService* theirs = other.find(kind);
        if (!theirs || !(*theirs == service))
            return false;
    }
    return true;
}

std::size_t PeerServices::hash() const {
    // Order-free, as the equality is: a sum of per-entry hashes.
    std::size_t sum = entries_.size();
    for (const auto& [kind, service] : entries_) {
        // Kind and service are combined before the sum, so exchanging the services of two kinds
        // normally changes the result, while adding the same pairs in another order does not.
        std::size_t entry = enumIndex(kind);
        combine(entry, service.hash());
        sum += entry;
    }
    return sum;
}

// ---------------------------------------------------------------------------------------
// MeasurementPeer

MeasurementPeer::MeasurementPeer(std::string hostname, std::string locality, PeersGroups group,
                                 IpFamily ipFamily, int64_t localityIndex,
                                 std::optional<double> latencyMs, Json serverMonitorResponse,
                                 PeerServices services)
    : MeasurementPeer(std::move(hostname), std::move(locality), group, ipFamily, localityIndex,
                      latencyMs, std::move(serverMonitorResponse),
                      std::make_shared<const PeerServices>(std::move(services))) {}

// A null pointer is replaced by an empty set, so services_ is never null after construction;
// toJson, copyWith, the equality and the hash dereference it without a check.
MeasurementPeer::MeasurementPeer(std::string hostname, std::string locality, PeersGroups group,
                                 IpFamily ipFamily, int64_t localityIndex,
                                 std::optional<double> latencyMs, Json serverMonitorResponse,
                                 std::shared_ptr<const PeerServices> services)
    : hostname_(std::move(hostname)),
      locality_(std::move(locality)),
      group_(group),
      ipFamily_(ipFamily),
      localityIndex_(localityIndex),
      latencyMs_(latencyMs),
      serverMonitorResponse_(std::move(serverMonitorResponse)),
      services_(services ? std::move(services) : std::make_shared<const PeerServices>()) {}

std::string MeasurementPeer::probeNumber() const {
    // Takes the first hostname label that contains "-p" and returns what follows its last hyphen:
    // the label "ix-sp-p2" gives "p2", while "node-p1-a" gives "a". With no such label the result
    // is empty.
    for (const std::string& label : splitAll(hostname_, '.')) {
        if (label.find("-p") != std::string::npos)
            return splitAll(label, '-').back();
    }
    return "";
}

std::string MeasurementPeer::displayName() const {
    // In the IX and public names " - " inside the locality becomes "/", which leaves " - " to set
    // off the probe number: "Campinas - SP" with probe "p2" in ixPeers gives "IX Campinas/SP -
    // p2". Without a probe number the first two forms end in " - ".
    switch (group_) {
        case PeersGroups::ispPeers:
            return "Provedor " + locality_ + " - " + probeNumber();
        case PeersGroups::ixPeers:
            return "IX " + replaceAll(locality_, " - ", "/") + " - " + probeNumber();
        case PeersGroups::publicPeers:
            return "P\u00fablico " + replaceAll(locality_, " - ", "/");
        default:
            return locality_;
    }
}

// The address family and the full hostname are not in the key, so peers that differ only in these
// get equal parts.
PeerMeshKey MeasurementPeer::meshKey() const {
    return {locality_, group_, probeNumber()};
}

// Joined like ProbedLocality::localityDescription, so the same group and locality give the same
// text in both; the locality stays unedited, unlike in displayName.
std::string MeasurementPeer::displayLmapName() const {
    return groupDescription(group_) + " / " + locality_;
}

MeasurementPeer MeasurementPeer::copyWith(const std::optional<std::string>& newHostname) const {
    const std::string& target = newHostname ? *newHostname : hostname_;
    std::shared_ptr<const PeerServices> services = services_;
    // With an unchanged hostname the copy shares the service set. Otherwise a new set is built,
    // because the shared one is const and other peers may refer to it. Global services keep their
    // own hostname; the others follow the peer to the new one.
    if (target != hostname_) {
        PeerServices moved;
        for (const auto& [kind, service] : *services_)
            moved.set(kind, isGlobal(kind) ? service : service.copyWith(target));
        services = std::make_shared<const PeerServices>(std::move(moved));
    }
    // Latency and monitor response are carried over as they are, even when the hostname changes.
    return MeasurementPeer(target, locality_, group_, ipFamily_, localityIndex_, latencyMs_,
                           serverMonitorResponse_, std::move(services));
}

Json MeasurementPeer::toJson() const {
    Json json = Json::object();
    json["hostname"] = hostname_;
    json["locality"] = locality_;
    // This is the description of the group alone, not the display name.
    json["description"] = groupDescription(group_);
    json["ipFamily"] = record_json::wireJson(ipFamily_);
    json["localityIndex"] = localityIndex_;
    json["latencyMs"] = jsonOrNull(latencyMs_);
    json["serverMonitorResponse"] = serverMonitorResponse_;
    json["services"] = services_->toJson();
    return json;
}

std::string MeasurementPeer::toString() const {
    // An unknown latency prints as "N/A ms", since the unit is added in either case.
    return displayName() + " (" + hostname_ +
           ") - Latency: " + (latencyMs_ ? number::shortestReal(*latencyMs_) : std::string("N/A")) +
           " ms - LocalityIndex: " + number::integerText(localityIndex_);
}

// localityIndex_ is left out, so two peers that differ only in their index are equal. Comparing
// the pointers first spares the entry-by-entry comparison for copies that share one service set.
bool MeasurementPeer::operator==(const MeasurementPeer& other) const {
    return hostname_ == other.hostname_ && locality_ == other.locality_ && group_ == other.group_ &&
           ipFamily_ == other.ipFamily_ && latencyMs_ == other.latencyMs_ &&
           serverMonitorResponse_ == other.serverMonitorResponse_ &&
           (services_ == other.services_ || *services_ == *other.services_);
}

// Covers the same fields as the equality. localityIndex_ must stay out of it too, or equal peers
// could hash differently.
std::size_t MeasurementPeer::hash() const {
    std::size_t seed = hashOf(hostname_);
    combine(seed, hashOf(locality_));
    combine(seed, enumIndex(group_));
    combine(seed, enumIndex(ipFamily_));
    combine(seed, hashOf(latencyMs_));
    combine(seed, hashOf(serverMonitorResponse_));
    combine(seed, services_->hash());
    return seed;
}

// ---------------------------------------------------------------------------------------
// ProbedLocality

std::string ProbedLocality::localityDescription() const {
    return groupDescription(group) + " / " + locality;
}

Json ProbedLocality::toJson() const {
    Json json = Json::object();
    json["hostname"] = jsonOrNull(hostname);
    json["latency_v4"] = jsonOrNull(latencyV4);
    json["latency_v6"] = jsonOrNull(latencyV6);
    json["server_monitor_response"] = serverMonitorResponse;
    json["locality_description"] = localityDescription();
    return json;
}

// The locality description needs no part of its own, being derived from the group and locality
// already hashed.
std::size_t ProbedLocality::hash() const {
    std::size_t seed = enumIndex(group);
    combine(seed, hashOf(locality));
    combine(seed, hashOf(hostname));
    combine(seed, hashOf(latencyV4));
    combine(seed, hashOf(latencyV6));
    combine(seed, hashOf(serverMonitorResponse));
    return seed;
}

// ---------------------------------------------------------------------------------------
// Identity and AgentInfo

Identity Identity::insertMeasurementToken(std::string token) const {
    // Returns a new Identity and leaves this one unchanged. The values are matched to members by
    // position, so reordering the members of Identity would put the tokens in the wrong places.
    return Identity{agentId, agentToken, std::move(token)};
}

// The environment is read once, at construction; toJson later writes whatever the members then
// hold.
AgentInfo::AgentInfo()
    : engineName(std::string(EnvironmentConf::engineName)),
      engineVersion(std::string(EnvironmentConf::engineVersion())),
      agentFamily(std::string(EnvironmentConf::agentFamily())),
      agentEnvironmentName(std::string(EnvironmentConf::agentEnvironmentName())),
      agentEnvironmentVersion(std::string(EnvironmentConf::agentEnvironmentVersion())) {}

Json AgentInfo::toJson() const {
    Json json = Json::object();
    json["engineName"] = jsonOrNull(engineName);
    json["engineVersion"] = jsonOrNull(engineVersion);
    json["agentFamily"] = jsonOrNull(agentFamily);
    json["agentEnvironmentName"] = jsonOrNull(agentEnvironmentName);
    json["agentEnvironmentVersion"] = jsonOrNull(agentEnvironmentVersion);
    return json;
}

std::optional<Json> AgentInfo::operator[](std::string_view key) const {
    return record_json::lookup(toJson(), key);
}

}  // namespace tavri

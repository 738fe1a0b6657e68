/*
 * Turns the service lists of both IP families into servers in priority order, then gets one
 * admitted by its monitor and writes up the outcome. getPeersByPriority flattens each list into
 * candidates, probes them in passes that overwrite one latency field, then sorts and filters per
 * family. The resulting servers are shared objects: fetchServerMonitor stores each answer in them
 * and generateLmapResult reads it back. The result should therefore be generated after admission,
 * or it carries the servers' earlier answers.
 */
#include "peer_selection/peer_selection_service.h"

#include <algorithm>
#include <exception>
#include <map>
#include <variant>

#include "peer_selection/peer_locality_mesh.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/logging.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("PeerSelectionServiceV2");
}

// A list, none when it could not be had, or a failure that must pass on.
struct ListOutcome {
    // Both members empty means the failure was logged and the selection goes on without this
    // family.
    std::optional<ServiceListResponse> list;
    std::exception_ptr passOn;
};

// Never throws, so that both fetches can be started before either is awaited.
QCoro::Task<ListOutcome> fetchList(const ServiceListService* service, IpFamily family) {
    ListOutcome outcome;
    try {
        // Awaited into a variable: GCC 12 mishandles an await inside a braced return value.
        ServiceListResponse list = co_await service->getServiceList(family);
        outcome.list = std::move(list);
    } catch (const TavriBaseException& error) {
        logger().warning("Failed to fetch service list for " + enumText(family), error);
    } catch (const std::runtime_error& error) {
        logger().warning("Failed to fetch service list for " + enumText(family), error);
    } catch (...) {
        // A throw would surface at the first await and leave the other family's fetch unawaited,
        // so the exception travels in the outcome and getPeersByPriority rethrows it after both
        // are done.
        outcome.passOn = std::current_exception();
    }
    co_return outcome;
}

// One server before its probe.
struct Candidate {
    std::string hostname;
    std::string locality;
    PeersGroups group;
    IpFamily family;
    int64_t localityIndex;
    std::shared_ptr<const PeerServices> services;
    std::optional<double> latencyMs;
};

std::vector<Candidate> candidatesOf(const ServiceListResponse& list, IpFamily family) {
    std::vector<Candidate> candidates;
    std::vector<PeersGroups> seenGroups;
    for (const auto& group : list.measurementPeers) {
        // A group's rank is the position of its first appearance, and a repeated group gets its
        // earlier rank: groups A, B, A yield 0, 1, 0. Ranks are counted per list, so the same
        // group may rank differently in each family.
        auto seen = std::find(seenGroups.begin(), seenGroups.end(), group.description);
        if (seen == seenGroups.end())
            seen = seenGroups.insert(seenGroups.end(), group.description);
        const auto localityIndex = static_cast<int64_t>(seen - seenGroups.begin());
        for (const auto& locality : group.localities) {
            for (const auto& name : locality.peers) {
                const std::string host = replaceHostNameToCorrectIpFamily(name, family);
                auto services = std::make_shared<PeerServices>();
                for (const PeerServices* source : {&list.globalServices, &list.peerServices}) {
                    for (const auto& [kind, service] : *source) {
                        // Works on a copy, since the defaults filled in below belong to this one
                        // server and the list's entry is used again for the next.
                        PeerService copy = service;
                        if (!copy.hostname)
                            copy.hostname = host;
                        if (!copy.ports)
                            copy.ports = std::vector<int64_t>{};
                        services->set(kind, std::move(copy));
                    }
                }
                candidates.push_back(Candidate{host, locality.locality, group.description, family,
                                               localityIndex, std::move(services), std::nullopt});
            }
        }
    }
    return candidates;
}

// Probes every candidate at once and waits for all of them.
QCoro::Task<void> probeAll(const LatencyPretestService* pretest, HttpClient client,
                           std::vector<Candidate>* candidates, int64_t limitMs) {
    // QCoro tasks begin running when created, so the first loop starts every probe and the second
    // only collects. A pass thus lasts about as long as its slowest probe, not the sum of them
    // all.
    std::vector<QCoro::Task<std::optional<double>>> probes;
    probes.reserve(candidates->size());
    for (const auto& candidate : *candidates)
        probes.push_back(pretest->measure(client, candidate.hostname, limitMs));
    // Probe i belongs to candidate i, so the vector must not change size or order during the pass.
    // Each result replaces the earlier one: a server that answered in 20 ms before and stays
    // silent now ends with no latency.
    for (std::size_t i = 0; i < probes.size(); ++i)
        (*candidates)[i].latencyMs = co_await probes[i];
}

std::vector<MeasurementPeerPtr> peersOf(const std::vector<Candidate>& candidates, IpFamily family) {
    std::vector<MeasurementPeerPtr> peers;
    for (const auto& c : candidates) {
        if (c.family != family)
            continue;
        peers.push_back(std::make_shared<MeasurementPeer>(c.hostname, c.locality, c.group, c.family,
                                                          c.localityIndex, c.latencyMs,
                                                          Json(nullptr), c.services));
    }
    PeerSelectionService::sortPeers(peers);
    // Silent servers are dropped as soon as one server of the family answered: latencies 12, none
    // and 9 leave two. If none answered, all stay in list order, so that the monitors can still be
    // asked.
    const bool anyLatency =
        std::any_of(peers.begin(), peers.end(),
                    [](const MeasurementPeerPtr& p) { return p->latencyMs().has_value(); });
    if (anyLatency) {
        std::erase_if(peers,
                      [](const MeasurementPeerPtr& p) { return !p->latencyMs().has_value(); });
    }
    return peers;
}

// The IPv4 server's answer, else (none asked, or no such server) the IPv6 server's.
Json monitorAnswer(const PeerLocalityLatency& row) {
    // A stored false is an answer as well, so a refusal by the IPv4 server is reported even if the
    // IPv6 server said true.
    if (row.peerV4 && !row.peerV4->serverMonitorResponse().is_null())
        return row.peerV4->serverMonitorResponse();
    return row.peerV6 ? row.peerV6->serverMonitorResponse() : Json(nullptr);
}

std::string textOrNull(const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : std::string("null");
}

std::string listText(const std::vector<MeasurementPeerPtr>& peers) {
    std::string text = "[";
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += peers[i] ? peers[i]->toString() : "null";
    }
    return text + "]";
}

}  // namespace

// The clock is held by address and must outlive the service.
PeerSelectionService::PeerSelectionService(ServiceListService serviceList,
                                           LatencyPretestService pretest,
                                           ServerMonitorService serverMonitor,
                                           std::shared_ptr<HttpTransport> pretestTransport,
                                           const Clock& clock, PretestLimits limits)
    : serviceList_(std::move(serviceList)),
      pretest_(pretest),
      serverMonitor_(std::move(serverMonitor)),
      pretestTransport_(std::move(pretestTransport)),
      clock_(&clock),
      limits_(limits) {}

void PeerSelectionService::sortPeers(std::vector<MeasurementPeerPtr>& peers) {
    std::stable_sort(peers.begin(), peers.end(),
                     [](const MeasurementPeerPtr& a, const MeasurementPeerPtr& b) {
                         const auto& la = a->latencyMs();
                         const auto& lb = b->latencyMs();
                         // Two servers without a latency compare as equal, which keeps the
                         // ordering strict and lets the stable sort leave them as they were.
                         if (!la || !lb)
                             return la.has_value() && !lb.has_value();
                         // Group rank outweighs speed: rank 0 at 80 ms comes before rank 1 at 10
                         // ms. Latency decides within a rank only, and the host name settles exact
                         // ties.
                         if (a->localityIndex() != b->localityIndex())
                             return a->localityIndex() < b->localityIndex();
                         if (*la != *lb)
                             return *la < *lb;
                         return a->hostname() < b->hostname();
                     });
}

QCoro::Task<PeerSelectionResult> PeerSelectionService::getPeersByPriority() const {
    const int64_t startMicros = clock_->epochMicros();
    auto fetch4 = fetchList(&serviceList_, IpFamily::ipv4);
    auto fetch6 = fetchList(&serviceList_, IpFamily::ipv6);
    const ListOutcome list4 = co_await fetch4;
    const ListOutcome list6 = co_await fetch6;
    if (list4.passOn)
        std::rethrow_exception(list4.passOn);
    if (list6.passOn)
        std::rethrow_exception(list6.passOn);

    std::vector<Candidate> candidates;
    if (list4.list)
        candidates = candidatesOf(*list4.list, IpFamily::ipv4);
    if (list6.list) {
        auto more = candidatesOf(*list6.list, IpFamily::ipv6);
        candidates.insert(candidates.end(), more.begin(), more.end());
    }

    const HttpClient client = configureHttpClient(pretestTransport_);
    // The first pass warms up resolvers, connections and the servers themselves.
    co_await probeAll(&pretest_, client, &candidates, limits_.warmUpMs);
    co_await probeAll(&pretest_, client, &candidates, limits_.passMs);
    // The longer pass runs if no server of either family answered. A single IPv6 answer is enough
    // to skip it, and peersOf then keeps the whole unanswered IPv4 list.
    const bool anyAnswered =
        std::any_of(candidates.begin(), candidates.end(),
                    [](const Candidate& c) { return c.latencyMs.has_value(); });
    if (!anyAnswered)
        co_await probeAll(&pretest_, client, &candidates, limits_.lastChanceMs);

    PeerSelectionResult result;
    result.peersV4 = peersOf(candidates, IpFamily::ipv4);
    result.peersV6 = peersOf(candidates, IpFamily::ipv6);
    const int64_t endMicros = clock_->epochMicros();
    result.serviceListResult = std::make_shared<ServiceListResult>(std::vector<Json>{});
    result.serviceListResult->eventMs = startMicros / 1000;
    result.serviceListResult->startMs = startMicros / 1000;
    result.serviceListResult->endMs = endMicros / 1000;
    if (list4.list)
        result.autonomousSystemV4 = list4.list->autonomousSystem;
    if (list6.list)
        result.autonomousSystemV6 = list6.list->autonomousSystem;
    if (list6.list) {
        result.globalServices = list6.list->globalServices;
    } else if (list4.list) {
        result.globalServices = list4.list->globalServices;
    }
    co_return result;
}

// The arguments are taken by value so that they live in the coroutine across its suspensions.
// Servers are asked one at a time and the first admission ends the search, so later ones keep the
// answer they had.
QCoro::Task<std::pair<std::string, MeasurementPeerPtr>> PeerSelectionService::fetchServerMonitor(
    std::vector<MeasurementPeerPtr> peers, Identity identity) const {
    for (const auto& peer : peers) {
        const PeerService* monitor = peer->service(ServicesEnum::serverMonitor);
        if (monitor == nullptr) {
            logger().warning("Peer " + peer->hostname() + " has no server monitor service");
            continue;
        }
        const PeerService service = *monitor;
        const ServerMonitor answer =
            co_await serverMonitor_.fetchServerMonitor(identity.agentToken, service);
        // Stored before the decision, so that refusals show in the report too. A failed query also
        // arrives as false, because the monitor service turns failures into the not-allowed reply.
        peer->setServerMonitorResponse(Json(answer.measureAllowed));
        if (answer.measureAllowed)
            co_return std::make_pair(answer.measurementToken, peer);
        logger().severe(service.hostname.value_or("") + " - Obtained measureAllowed = false.");
    }
    // Reached with an empty list as well, which prints as [].
    throw PeerSelectionException(
        "No server available, from service list: " + listText(peers),
        "Todos os nossos servidores estão indisponíveis no momento. Tente novamente.");
}

std::shared_ptr<ServiceListResult> PeerSelectionService::generateLmapResult(
    PeerSelectionResult& selection, bool manualSelection, const MeasurementPeerPtr& peerV4,
    const MeasurementPeerPtr& peerV6) const {
    // The map is sorted by key, so the row order is remembered separately.
    std::vector<std::string> order;
    std::map<std::string, ProbedLocality> probed;
    for (const auto& group : buildPeerGroups(selection.peersV4, selection.peersV6)) {
        for (const auto& row : group.localities) {
            // The IPv4 server names the row when both are present; a row must hold at least one,
            // since source is dereferenced next.
            const MeasurementPeerPtr& source = row.peerV4 ? row.peerV4 : row.peerV6;
            const std::string key = std::string(description(source->group())) + " / " +
                                    source->locality() + " / " + source->probeNumber();
            ProbedLocality locality{
                row.group,
                row.locality,
                stripIpPrefix(source->hostname()),
                row.peerV4 ? row.peerV4->latencyMs() : std::nullopt,
                row.peerV6 ? row.peerV6->latencyMs() : std::nullopt,
                monitorAnswer(row),
            };
            // A repeated key replaces the earlier data but keeps its first position, as only a new
            // key is appended.
            if (probed.insert_or_assign(key, std::move(locality)).second)
                order.push_back(key);
        }
    }

    ServiceListValue value;
    if (peerV4) {
        value.selectedLocalityV4 = textOrNull(peerV4->displayLmapName());
        value.selectedPeerV4 = textOrNull(stripIpPrefix(peerV4->hostname()));
    }
    if (peerV6) {
        value.selectedLocalityV6 = textOrNull(peerV6->displayLmapName());
        value.selectedPeerV6 = textOrNull(stripIpPrefix(peerV6->hostname()));
    }
    if (selection.autonomousSystemV4)
        value.ipPublicSeenV4 = textOrNull(selection.autonomousSystemV4->ip);
    if (selection.autonomousSystemV6)
        value.ipPublicSeenV6 = textOrNull(selection.autonomousSystemV6->ip);
    for (const auto& key : order)
        value.probedLocalitiesData.push_back(probed.at(key));
    if (manualSelection)
        value.anomaliesDetected.push_back("manual_locality_selection");

    if (!selection.serviceListResult)
        selection.serviceListResult = std::make_shared<ServiceListResult>();
    // Assigned and not appended, so a second call replaces the first one's values. The returned
    // object is the one the selection holds, not a copy.
    selection.serviceListResult->values = {value};
    selection.serviceListResult->parameters = Json{{"deltaThresholdMs", 10}};
    return selection.serviceListResult;
}

}  // namespace tavri

// tavri_core/agent_registry_service: the measuring agent's identity, kept in the preference
// store and confirmed with the agent-registry service at most once per re-check window, and
// the agent-info context result that describes the agent in every report.
#pragma once

#include "tavri_common/clock.h"
#include "tavri_common/enums.h"
#include "tavri_common/http_client.h"
#include "tavri_common/peer_records.h"
#include "tavri_core/agent_registry.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_lmap_report/lmap_results.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavri {

// The registration state and, when there is one, the identity (its measurement token empty).
using AgentIdentity = std::pair<AgentRegistryState, std::optional<Identity>>;

// Keeps no state between calls: every call reads and writes the preference keys below, so
// several instances may share them. Calls run on the UI event loop; the service and its clock
// must outlive the tasks they hand out.
class AgentRegistryService {
  public:
    static constexpr std::string_view agentIdKey = "agentId";
    static constexpr std::string_view agentTokenKey = "agentToken";
    static constexpr std::string_view actualStateKey = "actualState";
    static constexpr std::string_view lastSeenKey = "lastSeenAgentRegistry";

    static constexpr int64_t defaultWindowMs = 86'400'000;
    // A last answer stamped up to this far ahead of the clock still counts as recent: clocks
    // are corrected by small steps. One further ahead was stamped by a clock that was wrong.
    static constexpr int64_t futureToleranceMs = 300'000;

    AgentRegistryService(int64_t windowMs, TavriStorageRepository repository,
                         const Clock& clock = Clock::system());

    // The stored identity, confirmed with the registry of `registryService` when none is
    // stored or the last processed answer is older than the window; a new agent is
    // registered when none is stored. A failing exchange with the registry keeps the stored
    // identity; an answer that claims an identity without one, or a preference file that
    // cannot be read or written, reaches the caller (one that cannot be read, before any
    // request is made).
    QCoro::Task<AgentIdentity> getAgentIdentity(PeerService registryService,
                                                std::optional<AgentInfo> agentInfo) const;
    // From the preference store alone. A pair without a state reads as registered; values of
    // another type read as (naoRegistrado, none); a preference file that cannot be read fails.
    QCoro::Task<AgentIdentity> getIdentityFromStorage() const;

    // The steps of getAgentIdentity, each usable alone.

    // GET <base>v2/agents/<id> with the agent's bearer token.
    QCoro::Task<AgentIdentity> verifyAgent(HttpClient client, PeerService registryService,
                                           Identity identity) const;
    // POST <base>v2/agents with the record (its id and token null).
    QCoro::Task<AgentIdentity> createNewAgent(HttpClient client, PeerService registryService,
                                              AgentRegistry record) const;
    // PUT <base>v2/agents/<id> with the record and the agent's bearer token.
    QCoro::Task<AgentIdentity> updateRegistry(HttpClient client, PeerService registryService,
                                              AgentRegistry record, Identity identity) const;
    // Stores what an answer the registry processed means and gives the resulting pair;
    // `method` is the method of the request it answers.
    QCoro::Task<AgentIdentity> handleResponseStatusCode(HttpResponse response,
                                                        std::string method) const;
    // <protocol>://<host>[:<first port>]/<base path>v2/agents
    static std::string baseUriAgentRegistry(const PeerService& registryService);
    // The agent's own address: the id percent-encoded as one path segment.
    static std::string agentUri(const PeerService& registryService, std::string_view agentId);

    QCoro::Task<void> saveIdentityToStorage(Identity identity) const;
    // Removes the id and the token; the state and the last answer's time stay.
    QCoro::Task<void> clearIdentityFromStorage() const;
    QCoro::Task<void> saveStateToStorage(AgentRegistryState state) const;
    QCoro::Task<void> saveLastSeenAgentRegistryToStorage(int64_t epochMillis) const;
    // None when absent, and when what is stored is not an integer (then the registry is asked
    // and its answer stores one again).
    QCoro::Task<std::optional<int64_t>> getLastSeenAgentRegistryFromStorage() const;
    // The identity of a registry record; none unless both its id and its token are usable.
    static std::optional<Identity> getIdentityFromRegistryAgent(const AgentRegistry& record);

    // An id or token that is empty or holds a control character is no credential: it would
    // corrupt a request's path or header.
    static bool isUsableCredential(const std::optional<std::string>& text);

  private:
    struct StoredIdentity {
        std::optional<AgentRegistryState> state;  // "actualState" as stored and valid
        AgentIdentity pair;
    };
    QCoro::Task<StoredIdentity> readStoredIdentity() const;
    bool insideWindow(int64_t lastSeen) const;
    // The exchange of one request; none when it failed (logged), so the stored pair stays.
    static QCoro::Task<std::optional<HttpResponse>> exchange(HttpClient client,
                                                             HttpRequest request);

    int64_t windowMs_;
    TavriStorageRepository repository_;
    const Clock* clock_;
};

// Describes this agent's software in every report.
class AgentInfoService {
  public:
    explicit AgentInfoService(const Clock& clock = Clock::system()) : clock_(&clock) {}

    // A new result without options holding one fresh AgentInfo: event and start time are
    // now, the end time is taken after the value was added.
    std::shared_ptr<AgentInfoResult> buildLmapContextMetric() const;

  private:
    const Clock* clock_;
};

}  // namespace tavri

/*
 * Obtains the agent's identity from the registry service and keeps it in local storage.
 * getAgentIdentity answers from storage while the registry's last answer is recent; otherwise it
 * creates an agent or verifies the stored one and, if that leaves an identity, sends the full
 * record with a PUT. The three exchanges share registryRequest, which builds the request, and
 * handleResponseStatusCode, which turns the status into changes of the stored identity, state and
 * time. An exchange that fails changes nothing and falls back to what storage holds.
 * AgentInfoService, at the end, reports the program's own agent information as a measurement
 * result.
 */
#include "tavri_core/agent_registry_service.h"

#include "tavri_common/exceptions.h"
#include "tavri_common/json.h"
#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_common/url_encoding.h"
#include "tavri_core/preference_store.h"
#include "tavri_core/service_uri.h"

#include <exception>

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("AgentRegistryService");
}

// Not found, conflict, too many requests and the server's own failures tell nothing about the
// agent: the exchange failed, and the stored identity stays in use.
bool isProcessedAnswer(int status) {
    // 401, 403 and 410 pass as answers, because handleResponseStatusCode has to act on them.
    return status != 404 && status != 409 && status != 429 && !(status >= 500 && status <= 599);
}

// Tests the character that starts at byte i. The two-byte controls are recognised by their lead
// byte 0xC2: C2 85 is one, while C3 80, the letter "À", is not, although its second byte lies in
// the same range.
bool isControlCharacter(const std::string& text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f)
        return true;
    // U+0080 to U+009F in UTF-8.
    return byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

// The token and the record are independent: verifying sends only the token, creating only the
// record, and updating both. Without a record there is neither a body nor a content type.
HttpRequest registryRequest(std::string method, std::string url,
                            const std::optional<std::string>& bearerToken,
                            const std::optional<AgentRegistry>& record) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.validateStatus = isProcessedAnswer;
    if (bearerToken)
        request.headers.set("Authorization", "Bearer " + *bearerToken);
    if (record) {
        request.headers.set("Content-Type", "application/json");
        request.body = writeJson(record->toJson());
    }
    return request;
}

// The identity a 200 or 201 answer carries. Its body is never quoted in the failure: it holds
// the agent token.
Identity identityOfAnswer(const HttpResponse& response) {
    Json body;
    try {
        body = parseJson(response.body, "AgentRegistry");
    } catch (const JsonNestingError&) {
        // Passed on unchanged; this handler stands first so that the one below cannot replace the
        // error.
        throw;
    } catch (const JsonConversionError&) {
        // A syntax error's cause quotes the text where it stopped.
        throw JsonConversionError("AgentRegistry", "", "the registry's answer is not JSON text");
    }
    const AgentRegistry record = AgentRegistry::fromJson(body);
    std::optional<Identity> identity = AgentRegistryService::getIdentityFromRegistryAgent(record);
    if (!identity) {
        // Names the first unusable key: an id "a1" with an empty token reports "agent_token", and
        // when both are unusable "agent_id" is reported.
        const char* key =
            AgentRegistryService::isUsableCredential(record.agentId) ? "agent_token" : "agent_id";
        throw JsonConversionError("AgentRegistry", key,
                                  "the registry's answer " + number::integerText(response.status) +
                                      " lacks it, or it is empty or holds a control character");
    }
    return *identity;
}

}  // namespace

// Only the address of the clock is kept, so the clock must outlive the service.
AgentRegistryService::AgentRegistryService(int64_t windowMs, TavriStorageRepository repository,
                                           const Clock& clock)
    : windowMs_(windowMs), repository_(repository), clock_(&clock) {}

// The id goes into a URL and the token into a header line, where a control character such as a
// line break has no place. The same test guards answers and stored values, so an identity that
// could not be sent is treated as none.
bool AgentRegistryService::isUsableCredential(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return false;
    for (std::size_t i = 0; i < text->size(); ++i) {
        if (isControlCharacter(*text, i))
            return false;
    }
    return true;
}

std::optional<Identity> AgentRegistryService::getIdentityFromRegistryAgent(
    const AgentRegistry& record) {
    if (!isUsableCredential(record.agentId) || !isUsableCredential(record.agentToken))
        return std::nullopt;
    return Identity{*record.agentId, *record.agentToken, ""};
}

bool AgentRegistryService::insideWindow(int64_t lastSeen) const {
    int64_t elapsed = 0;
    // The stored time may be any 64-bit number. A difference that does not fit counts as outside
    // the window, which leads to a new request.
    if (__builtin_sub_overflow(clock_->epochMillis(), lastSeen, &elapsed))
        return false;
    // Both ends belong to the window: with windowMs_ at 1000, an elapsed time of 1000 is inside
    // and 1001 is not. A negative value means the stored time lies ahead of the clock; beyond the
    // tolerance it is ignored, or a clock set back would hold off requests until it caught up.
    return elapsed <= windowMs_ && elapsed >= -futureToleranceMs;
}

QCoro::Task<AgentIdentity> AgentRegistryService::getAgentIdentity(
    PeerService registryService, std::optional<AgentInfo> agentInfo) const {
    const std::optional<int64_t> lastSeen = co_await getLastSeenAgentRegistryFromStorage();
    logger().fine("lastSeenAgentRegistry: " + (lastSeen ? number::integerText(*lastSeen) : "null"));
    const StoredIdentity stored = co_await readStoredIdentity();
    // Refers into `stored`, which lives in the coroutine frame and is not changed afterwards, so
    // it stays valid across the awaits below.
    const std::optional<Identity>& storedIdentity = stored.pair.second;

    if (lastSeen && insideWindow(*lastSeen)) {
        // The stored state, not the pair: a blocked agent has no identity stored, and must
        // still not register again before the window ends.
        if (stored.state == AgentRegistryState::bloqueado)
            co_return AgentIdentity{AgentRegistryState::bloqueado, storedIdentity};
        // Without a stored identity even a recent answer does not hold the agent back: it goes on
        // and registers.
        if (storedIdentity) {
            logger().info("ja possui identidade armazenada no storage - " +
                          storedIdentity->agentId);
            co_return stored.pair;
        }
    }

    const HttpClient client = configureHttpClient();
    AgentRegistry record;
    // Without agent information the five fields are cleared and sent as null, rather than left at
    // the program's own texts.
    record.fromAgentInfo(agentInfo ? &*agentInfo : nullptr);
    if (storedIdentity) {
        record.agentId = storedIdentity->agentId;
        record.agentToken = storedIdentity->agentToken;
    }

    AgentIdentity answer;
    if (!storedIdentity) {
        logger().info("nao possui identidade armazenada no storage");
        logger().info("requisitando um novo agente");
        answer = co_await createNewAgent(client, registryService, record);
        // A blocked agent stops here, with no update sent.
        if (answer.first == AgentRegistryState::bloqueado)
            co_return answer;
    } else {
        answer = co_await verifyAgent(client, registryService, *storedIdentity);
    }
    // Reached without an identity when creating failed or brought none, or when the registry
    // disowned the stored one. In the latter case no new agent is created in this call; the next
    // call finds no stored identity and creates one.
    if (!answer.second)
        co_return AgentIdentity{AgentRegistryState::naoRegistrado, std::nullopt};

    // The registry may have answered with another id or token than the record holds, so the update
    // must carry the ones just received.
    record.agentId = answer.second->agentId;
    record.agentToken = answer.second->agentToken;
    co_return co_await updateRegistry(client, std::move(registryService), std::move(record),
                                      *answer.second);
}

// Gives the stored state twice: `state` is the bare stored value, and the pair's state falls back
// to naoRegistrado when no usable identity goes with it. getAgentIdentity needs the first to
// recognise a blocked agent.
QCoro::Task<AgentRegistryService::StoredIdentity> AgentRegistryService::readStoredIdentity() const {
    const StoredIdentity unregistered{std::nullopt,
                                      {AgentRegistryState::naoRegistrado, std::nullopt}};
    std::optional<std::string> agentId;
    std::optional<std::string> agentToken;
    std::optional<int64_t> index;
    try {
        agentId = co_await repository_.getValueByKey<std::string>(std::string(agentIdKey));
        agentToken = co_await repository_.getValueByKey<std::string>(std::string(agentTokenKey));
        index = co_await repository_.getValueByKey<int64_t>(std::string(actualStateKey));
    } catch (const PreferenceTypeError&) {
        // A value of another type is no identity. A file that cannot be read passes on: it
        // may hold one, and reading it as none would register a new agent.
        co_return unregistered;
    }
    // A missing state counts as 0, and a number outside 0 to 2 is rejected before the cast, so no
    // value without an enumerator gets through.
    const int64_t stateIndex = index.value_or(0);
    if (stateIndex < 0 || stateIndex > 2)
        co_return unregistered;
    const auto state = static_cast<AgentRegistryState>(stateIndex);
    if (!isUsableCredential(agentId) || !isUsableCredential(agentToken))
        co_return StoredIdentity{state, {AgentRegistryState::naoRegistrado, std::nullopt}};
    co_return StoredIdentity{state, {state, Identity{*agentId, *agentToken, ""}}};
}

QCoro::Task<AgentIdentity> AgentRegistryService::getIdentityFromStorage() const {
    const StoredIdentity stored = co_await readStoredIdentity();
    co_return stored.pair;
}

// Takes the client and the request by value, so the coroutine owns them while it waits. Only an
// HttpError becomes an empty result; other exceptions reach the caller.
QCoro::Task<std::optional<HttpResponse>> AgentRegistryService::exchange(HttpClient client,
                                                                        HttpRequest request) {
    try {
        co_return co_await client.fetch(std::move(request));
    } catch (const HttpError& error) {
        logger().log(LogLevel::severe, "Mantendo o mesmo agent-id após erro",
                     std::string(error.what()), StackTrace::current().toString());
    }
    co_return std::nullopt;
}

QCoro::Task<AgentIdentity> AgentRegistryService::verifyAgent(HttpClient client,
                                                             PeerService registryService,
                                                             Identity identity) const {
    std::optional<HttpResponse> response = co_await exchange(
        std::move(client), registryRequest("GET", agentUri(registryService, identity.agentId),
                                           identity.agentToken, std::nullopt));
    // No answer leaves the last-seen time alone, so the window is not renewed and a later call can
    // ask again. If the stored identity is still there, getAgentIdentity goes on to the update
    // with it.
    if (!response)
        co_return co_await getIdentityFromStorage();
    co_return co_await handleResponseStatusCode(std::move(*response), "GET");
}

QCoro::Task<AgentIdentity> AgentRegistryService::createNewAgent(HttpClient client,
                                                                PeerService registryService,
                                                                AgentRegistry record) const {
    std::optional<HttpResponse> response = co_await exchange(
        std::move(client),
        registryRequest("POST", baseUriAgentRegistry(registryService), std::nullopt, record));
    if (!response)
        co_return co_await getIdentityFromStorage();
    co_return co_await handleResponseStatusCode(std::move(*response), "POST");
}

QCoro::Task<AgentIdentity> AgentRegistryService::updateRegistry(HttpClient client,
                                                                PeerService registryService,
                                                                AgentRegistry record,
                                                                Identity identity) const {
    std::optional<HttpResponse> response = co_await exchange(
        std::move(client), registryRequest("PUT", agentUri(registryService, identity.agentId),
                                           identity.agentToken, record));
    if (!response)
        co_return co_await getIdentityFromStorage();
    co_return co_await handleResponseStatusCode(std::move(*response), "PUT");
}

// Applies one answer to storage and returns the resulting identity. The method matters only for
// 410, which blocks the agent on a POST but merely drops the identity on a GET or PUT.
QCoro::Task<AgentIdentity> AgentRegistryService::handleResponseStatusCode(
    HttpResponse response, std::string method) const {
    const int status = response.status;
    // Read before anything is stored: an answer that claims an identity without carrying a
    // usable one changes nothing.
    std::optional<Identity> answered;
    if (status == 200 || status == 201)
        answered = identityOfAnswer(response);

    // Any answer that gets here renews the window, even one that deletes the identity; an unusable
    // 200 or 201 has already thrown and does not.
    co_await saveLastSeenAgentRegistryToStorage(clock_->epochMillis());
    // Taken before the changes below, for the branches that keep what was stored.
    const AgentIdentity stored = co_await getIdentityFromStorage();

    if (answered) {
        co_await saveIdentityToStorage(*answered);
        co_await saveStateToStorage(AgentRegistryState::registrado);
        co_return AgentIdentity{AgentRegistryState::registrado, answered};
    }
    if (status == 204 || status == 401 || status == 403) {
        logger().info("Deleting identity from storage");
        co_await clearIdentityFromStorage();
        co_await saveStateToStorage(AgentRegistryState::naoRegistrado);
        co_return AgentIdentity{AgentRegistryState::naoRegistrado, std::nullopt};
    }
    // The stored identity is not cleared here. The saved state is what makes getAgentIdentity
    // return early until the window ends.
    if (status == 410 && method == "POST") {
        co_await saveStateToStorage(AgentRegistryState::bloqueado);
        co_return AgentIdentity{AgentRegistryState::bloqueado, stored.second};
    }
    if (status == 410) {
        co_await clearIdentityFromStorage();
        co_await saveStateToStorage(AgentRegistryState::naoRegistrado);
        co_return AgentIdentity{AgentRegistryState::naoRegistrado, std::nullopt};
    }
    // Any other status, such as 400, keeps the identity and state; only the last-seen time has
    // changed.
    co_return stored;
}

std::string AgentRegistryService::baseUriAgentRegistry(const PeerService& registryService) {
    return serviceUri(registryService, "v2/agents");
}

std::string AgentRegistryService::agentUri(const PeerService& registryService,
                                           std::string_view agentId) {
    // The id is encoded as one segment, so a "/" in it becomes "%2F" and cannot add a level to the
    // path.
    return baseUriAgentRegistry(registryService) + "/" + urlEncoded(agentId, UrlPart::pathSegment);
}

QCoro::Task<void> AgentRegistryService::saveIdentityToStorage(Identity identity) const {
    co_await repository_.addStringValueByKey(std::string(agentIdKey), identity.agentId);
    co_await repository_.addStringValueByKey(std::string(agentTokenKey), identity.agentToken);
}

// One missing entry is enough for readStoredIdentity to find no identity, so a stop between the
// two removals leaves no half identity in use.
QCoro::Task<void> AgentRegistryService::clearIdentityFromStorage() const {
    co_await repository_.removeEntryByKey(std::string(agentIdKey));
    co_await repository_.removeEntryByKey(std::string(agentTokenKey));
}

QCoro::Task<void> AgentRegistryService::saveStateToStorage(AgentRegistryState state) const {
    // The enumerator's number is what is stored and later cast back, so reordering the enumerators
    // would change the meaning of values already saved.
    co_await repository_.addIntValueByKey(std::string(actualStateKey), static_cast<int64_t>(state));
}

QCoro::Task<void> AgentRegistryService::saveLastSeenAgentRegistryToStorage(
    int64_t epochMillis) const {
    co_await repository_.addIntValueByKey(std::string(lastSeenKey), epochMillis);
}

QCoro::Task<std::optional<int64_t>> AgentRegistryService::getLastSeenAgentRegistryFromStorage()
    const {
    try {
        co_return co_await repository_.getValueByKey<int64_t>(std::string(lastSeenKey));
    } catch (const PreferenceTypeError& error) {
        // An empty result makes getAgentIdentity skip the window check, and the next answer writes
        // a proper time over the bad value.
        logger().warning("lastSeenAgentRegistry is not a time; asking the registry", error);
    }
    co_return std::nullopt;
}

// The clock is read once before and once after the value is built; the event and the start share
// the first reading.
std::shared_ptr<AgentInfoResult> AgentInfoService::buildLmapContextMetric() const {
    auto result = std::make_shared<AgentInfoResult>();
    result->eventMs = clock_->epochMillis();
    result->startMs = result->eventMs;
    result->values.emplace_back(AgentInfo());
    result->endMs = clock_->epochMillis();
    return result;
}

}  // namespace tavri

/*
 * Parses a service-list body into a ServiceListResponse for one IP family and holds the host-name
 * and path checks it needs. parseServiceList rejects unusable bodies step by step, each time
 * through failServiceList, and hands the rest to readDocument. Reading is strict inside known
 * objects, where a missing required member fails the whole list, but lenient about unknown
 * services and ill-formed names, which are left out. The prefix functions near the end let one
 * server name be used for either family.
 */
#include "peer_selection/service_list.h"

#include <exception>

#include "tavri_common/exceptions.h"
#include "tavri_common/logging.h"

namespace tavri {
namespace {

constexpr std::string_view kUserMessage = "Não foi possível obter a lista de servidores de teste.";

Logger& logger() {
    return Logger::get("ServiceListService");
}

// A present member that must be an object; absent or null gives nullptr.
const Json* objectMember(const Json& object, std::string_view record, std::string_view key) {
    JsonReader reader(object, std::string(record));
    return reader.optionalObject(key);
}

PeerServices readServices(const Json* list) {
    PeerServices services;
    if (list == nullptr || !list->is_array())
        return services;
    for (const Json& element : *list) {
        if (!element.is_object())
            continue;
        // An entry without a name fails the whole list, whereas one whose name matches no known
        // kind is passed over.
        const std::string name = JsonReader(element, "PeerService").requireString("service_name");
        const auto kind = enumFromName<ServicesEnum>(name);
        if (!kind)
            continue;
        PeerService service = PeerService::fromJson(element);
        // An absent host is accepted, since the selection fills in the server's own host name
        // later.
        if ((service.hostname && !isWellFormedHostName(*service.hostname)) ||
            !isWellFormedBasePath(service.basePath)) {
            logger().warning("Skipping service " + name +
                             " of the service list: its host name or base path is not well formed");
            continue;
        }
        services.set(*kind, std::move(service));
    }
    return services;
}

// Each field falls back on its own, so the result can mix sources: with an isp that has an asn but
// no name, the asn comes from isp and the name from autonomous_system. The ip prefers
// autonomous_system and then request_ip; the prefix has the one source.
AutonomousSystem readAutonomousSystem(const Json* requestInfo) {
    // Takes the place of a missing request_info, so the reads below find nothing and need no null
    // checks; static, so the reference to it stays valid.
    static const Json empty = Json::object();
    const Json& info = requestInfo ? *requestInfo : empty;
    const Json* as = objectMember(info, "request_info", "autonomous_system");
    const Json* isp = objectMember(info, "request_info", "isp");
    const JsonReader infoReader(info, "request_info");
    const std::optional<JsonReader> asReader =
        as ? std::optional<JsonReader>(JsonReader(*as, "AutonomousSystem")) : std::nullopt;
    const std::optional<JsonReader> ispReader =
        isp ? std::optional<JsonReader>(JsonReader(*isp, "isp")) : std::nullopt;

    AutonomousSystem result;
    if (ispReader)
        result.asn = ispReader->optionalInt("asn");
    if (!result.asn && asReader)
        result.asn = asReader->optionalInt("asn");
    if (ispReader)
        result.name = ispReader->optionalString("name");
    if (!result.name && asReader)
        result.name = asReader->optionalString("name");
    if (asReader)
        result.ip = asReader->optionalString("ip");
    if (!result.ip)
        result.ip = infoReader.optionalString("request_ip");
    if (asReader)
        result.prefix = asReader->optionalString("prefix");
    return result;
}

ServiceListResponse readDocument(const Json& document, IpFamily family) {
    ServiceListResponse response;
    response.globalServices =
        readServices(JsonReader(document, "ServiceListResponse").find("global_services"));
    response.peerServices =
        readServices(JsonReader(document, "ServiceListResponse").find("peer_services"));
    const std::string key(hostPrefix(family));
    // parseServiceList has checked that the key exists, not that it holds an object; another kind
    // throws here and becomes a list failure there.
    const Json& familyObject = JsonReader(document, "ServiceListResponse").requireObject(key);
    response.autonomousSystem =
        readAutonomousSystem(objectMember(familyObject, key, "request_info"));
    const Json* groups = JsonReader(familyObject, key).find("measurement_peers");
    if (groups != nullptr && groups->is_array()) {
        for (const Json& group : *groups) {
            // Entries that are not objects are skipped, but an object with a faulty member throws
            // and loses the whole list.
            if (group.is_object())
                response.measurementPeers.push_back(ServiceListPeerGroup::fromJson(group));
        }
    }
    // A server's host name becomes the host of every service that names none, the server
    // monitor's (which gets the agent token) included.
    for (auto& group : response.measurementPeers) {
        for (auto& locality : group.localities) {
            // Erasing can leave a locality with no servers. It stays in the list, and its group
            // still takes up a rank in the selection.
            std::erase_if(locality.peers, [](const std::string& host) {
                if (isWellFormedHostName(host))
                    return false;
                logger().warning("Skipping server " + host +
                                 " of the service list: its host name is not well formed");
                return true;
            });
        }
    }
    return response;
}

bool isHostCharacter(char c) {
    // Spelled out as ASCII ranges, so the locale has no say and bytes of accented letters are
    // refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

}  // namespace

// ---------------------------------------------------------------------------------------

void failServiceList(const std::string& message, std::optional<StackTrace> stack) {
    // Ends in a throw on every path; parseServiceList relies on this to stop at the first failed
    // check.
    logger().warning(message);
    throw PeerListException(message, std::string(kUserMessage), std::move(stack));
}

AutonomousSystem AutonomousSystem::fromJson(const Json& object) {
    const JsonReader reader(object, "AutonomousSystem");
    return AutonomousSystem{reader.optionalInt("asn"), reader.optionalString("document"),
                            reader.optionalString("name"), reader.optionalString("ip"),
                            reader.optionalString("prefix")};
}

Json AutonomousSystem::toJson() const {
    return Json{{"asn", jsonOrNull(asn)},
                {"document", jsonOrNull(document)},
                {"name", jsonOrNull(name)},
                {"ip", jsonOrNull(ip)},
                {"prefix", jsonOrNull(prefix)}};
}

ServiceListLocality ServiceListLocality::fromJson(const Json& object) {
    // Checked here because the group reader passes array elements on without looking at their
    // kind.
    if (!object.is_object())
        throw JsonConversionError("ServiceListLocality", "",
                                  "expected an object, got " + jsonKindName(object));
    const JsonReader reader(object, "ServiceListLocality");
    ServiceListLocality result{reader.requireString("locality"), {}};
    for (const Json& peer : reader.requireArray("peers")) {
        if (!peer.is_string())
            reader.fail("peers", "expected a host-name text, got " + jsonKindName(peer));
        result.peers.push_back(peer.get<std::string>());
    }
    return result;
}

Json ServiceListLocality::toJson() const {
    return Json{{"locality", locality}, {"peers", peers}};
}

ServiceListPeerGroup ServiceListPeerGroup::fromJson(const Json& object) {
    const JsonReader reader(object, "ServiceListPeerGroup");
    ServiceListPeerGroup result{peersGroupFromJson(reader.requireString("description")), {}};
    for (const Json& locality : reader.requireArray("localities")) {
        result.localities.push_back(
            reader.nested("localities", [&] { return ServiceListLocality::fromJson(locality); }));
    }
    return result;
}

Json ServiceListPeerGroup::toJson() const {
    Json localitiesJson = Json::array();
    for (const auto& locality : localities)
        localitiesJson.push_back(locality.toJson());
    // The qualifier is needed because the member description hides the free function of that name.
    return Json{{"description", std::string(tavri::description(description))},
                {"localities", localitiesJson}};
}

ServiceListResponse parseServiceList(std::string_view body, IpFamily family) {
    // The checks run from cheap to specific and build on the ones before: contains and empty below
    // are asked of a document known to be an object.
    if (body.empty())
        failServiceList("Service list v2 is empty", StackTrace::current());
    Json document;
    try {
        document = parseJson(body, "ServiceListResponse");
    } catch (const std::exception& error) {
        failServiceList(std::string("Failed to fetch service list v2: ") + error.what(),
                        StackTrace::current());
    }
    // A body of JSON null is no list at all, like an empty one.
    if (document.is_null())
        failServiceList("Service list v2 is empty", StackTrace::current());
    if (!document.is_object())
        failServiceList("Failed to fetch service list v2: the reply is a JSON " +
                            jsonKindName(document) + ", not an object",
                        StackTrace::current());
    if (document.empty())
        failServiceList("Service list v2 is empty", StackTrace::current());
    if (document.contains("error")) {
        failServiceList("Received invalid response from service list v2. Received: \"" +
                            writeJson(document) + "\"",
                        StackTrace::current());
    }
    const std::string key(hostPrefix(family));
    if (!document.contains(key))
        failServiceList("Service list v2 does not contain ipFamily: " + key + ".",
                        StackTrace::current());
    // Errors from the readers are rewrapped, so that a malformed document surfaces as the same
    // exception as the checks above.
    try {
        return readDocument(document, family);
    } catch (const std::exception& error) {
        failServiceList(std::string("Failed to fetch service list v2: ") + error.what(),
                        StackTrace::current());
    }
}

// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------

std::string stripIpPrefix(std::string_view hostName) {
    // Removes one prefix at most and matches lower case only: ipv4.ipv6.a becomes ipv6.a.
    if (hostName.starts_with("ipv4.") || hostName.starts_with("ipv6."))
        hostName.remove_prefix(5);
    return std::string(hostName);
}

std::string replaceHostNameToCorrectIpFamily(std::string_view hostName, IpFamily family) {
    // Stripping first means an existing prefix is replaced and not stacked.
    return std::string(hostPrefix(family)) + "." + stripIpPrefix(hostName);
}

bool isWellFormedHostName(std::string_view hostName) {
    // 253 characters is the longest host name DNS allows in text form.
    if (hostName.empty() || hostName.size() > 253)
        return false;
    if (hostName.front() == '[') {
        if (hostName.back() != ']' || hostName.size() < 4)
            return false;
        for (char c : hostName.substr(1, hostName.size() - 2)) {
            const bool hex =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.')
                return false;
        }
        return true;
    }
    if (hostName.front() == '.' || hostName.front() == '-')
        return false;
    for (char c : hostName) {
        if (!isHostCharacter(c))
            return false;
    }
    return hostName.find("..") == std::string_view::npos;
}

bool isWellFormedBasePath(std::string_view basePath) {
    for (char c : basePath) {
        // The characters ? and # are not in the set, so a path cannot open a query or fragment in
        // a URL built from it.
        const bool allowed = isHostCharacter(c) || c == '/' || c == '~' || c == '%' || c == '+' ||
                             c == '=' || c == ',' || c == ';' || c == ':' || c == '@' || c == '!' ||
                             c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*';
        if (!allowed)
            return false;
    }
    // A dot segment would climb out of the service's own path.
    std::string_view rest = basePath;
    // Walks the segments between slashes: a/../b stops at the second and fails, while a/..b/
    // passes because ..b is an ordinary name. Without a slash the substr call takes all that is
    // left, as npos means to the end. An empty path passes.
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "." || segment == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

}  // namespace tavri

// peer_selection/service_list: one IP family's list of measurement servers and services,
// as the product's API publishes it, and the host-name forms of the two families.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>

#include "tavri_common/enums.h"
#include "tavri_common/exceptions.h"
#include "tavri_common/http_client.h"
#include "tavri_common/json.h"
#include "tavri_common/peer_records.h"

namespace tavri {

// The network the list service saw the request come from.
struct AutonomousSystem {
    std::optional<int64_t> asn;
    std::optional<std::string> document;
    std::optional<std::string> name;
    std::optional<std::string> ip;
    std::optional<std::string> prefix;

    static AutonomousSystem fromJson(const Json& object);
    Json toJson() const;
    bool operator==(const AutonomousSystem&) const = default;
};

struct ServiceListLocality {
    std::string locality;
    std::vector<std::string> peers;  // host names of the locality's servers

    static ServiceListLocality fromJson(const Json& object);
    Json toJson() const;
    bool operator==(const ServiceListLocality&) const = default;
};

struct ServiceListPeerGroup {
    PeersGroups description = PeersGroups::unknown;
    std::vector<ServiceListLocality> localities;

    static ServiceListPeerGroup fromJson(const Json& object);
    Json toJson() const;
    bool operator==(const ServiceListPeerGroup&) const = default;
};

struct ServiceListResponse {
    PeerServices globalServices;
    PeerServices peerServices;
    AutonomousSystem autonomousSystem;
    std::vector<ServiceListPeerGroup> measurementPeers;

    bool operator==(const ServiceListResponse&) const = default;
};

// Reads one family's part of a service-list reply body. Every way the body can be wrong
// ends in a PeerListException (already logged under "ServiceListService"), so a bad list
// costs only its own family.
ServiceListResponse parseServiceList(std::string_view body, IpFamily family);

// Logs the message at WARNING under "ServiceListService" and throws the PeerListException
// of a list that could not be had.
[[noreturn]] void failServiceList(const std::string& message, std::optional<StackTrace> stack);

// The list service's host (with an optional ":port") of each family.
struct ServiceListHosts {
    std::string ipv4;
    std::string ipv6;

    static constexpr const char* ipv4Variable = "TAVRI_SERVICE_LIST_HOST_V4";
    static constexpr const char* ipv6Variable = "TAVRI_SERVICE_LIST_HOST_V6";

    // The two settings, as the settings source finds them.
    static ServiceListHosts fromEnvironment();
    const std::string& of(IpFamily family) const { return family == IpFamily::ipv4 ? ipv4 : ipv6; }
};

class ServiceListService {
  public:
    explicit ServiceListService(std::optional<ServiceListHosts> hosts = std::nullopt,
                                std::shared_ptr<HttpTransport> transport = nullptr);

    // HTTPS GET of "service-list-v2/services" on the family's host. Fails with
    // PeerListException.
    QCoro::Task<ServiceListResponse> getServiceList(IpFamily family) const;

  private:
    std::optional<ServiceListHosts> hosts_;
    std::shared_ptr<HttpTransport> transport_;
};

// The host name without one leading "ipv4." or "ipv6." label.
std::string stripIpPrefix(std::string_view hostName);
// The host name with the family's label in front, in place of any other family label.
std::string replaceHostNameToCorrectIpFamily(std::string_view hostName, IpFamily family);

// Whether a service's host name and base path can go into a URL as they are: a host name
// is a DNS name or an address literal, a base path holds only path characters.
bool isWellFormedHostName(std::string_view hostName);
bool isWellFormedBasePath(std::string_view basePath);

}  // namespace tavri

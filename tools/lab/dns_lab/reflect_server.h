// A DNS server that answers A and AAAA lookups under its zones with the address
// of whoever asked, which for a name behind a resolver is the resolver itself.
// It counts the queries per name and misbehaves on request, so that tests can
// see the resolver's cache at work and drive every failure path of the checks.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavri::lab {

enum class ReflectAction {
    answer,    // the asker's address, or no data when the asker's family differs from the query's
    drop,      // no reply at all
    servFail,  // rcode SERVFAIL
    noData,    // NOERROR without records
};

struct ReflectServerConfig {
    // "127.0.0.10:53", "[fd53::10]:53"; port 0 picks a free one.
    std::vector<std::string> listen;
    // Names at or below these are answered; anything else is refused.
    std::vector<std::string> zones;
    std::uint32_t ttl = 300;
};

class ReflectDnsServer {
  public:
    // Binds every listen address and starts serving; throws std::runtime_error when a bind fails.
    explicit ReflectDnsServer(ReflectServerConfig config);
    ~ReflectDnsServer();
    ReflectDnsServer(const ReflectDnsServer&) = delete;
    ReflectDnsServer& operator=(const ReflectDnsServer&) = delete;

    // The bound address of each listen entry, in the same form, with the real port.
    std::vector<std::string> endpoints() const;

    // The action for every name that no rule below matches.
    void setAction(ReflectAction action);
    // The action for names holding `fragment` (later rules win over earlier ones).
    void setActionFor(std::string fragment, ReflectAction action);

    // Queries seen for `name` (any letter case, final dot optional), whatever was done with them.
    int queriesFor(std::string name) const;
    std::map<std::string, int> queryCounts() const;

  private:
    void serve();
    void handle(int socket);
    ReflectAction actionFor(const std::string& name) const;
    bool inZone(const std::string& name) const;

    ReflectServerConfig config_;
    std::vector<int> sockets_;
    std::vector<std::string> endpoints_;
    int wakeFd_ = -1;

    mutable std::mutex mutex_;
    ReflectAction defaultAction_ = ReflectAction::answer;
    std::vector<std::pair<std::string, ReflectAction>> rules_;
    std::map<std::string, int> counts_;

    std::jthread thread_;
};

// "host:port" or "[v6host]:port" into a socket address; throws std::invalid_argument.
sockaddr_storage parseEndpoint(const std::string& text, socklen_t& length);
std::string endpointText(const sockaddr_storage& address);

}  // namespace tavri::lab

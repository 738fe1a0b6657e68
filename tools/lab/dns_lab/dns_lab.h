// The DNS lab: a private network namespace with only loopback in which the
// system resolver is a validating resolver of our own (unbound), backed by an
// authoritative server (nsd) for three zones signed at start (one correctly,
// one with signatures that expired long ago, one not at all) and by the
// reflection server for the reflection zone. resolv.conf and hosts of the
// namespace are bind-mounted from the lab's folder, so getaddrinfo in this
// process goes through the lab and nowhere else.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dns_lab/dns_wire.h"
#include "dns_lab/lab_process.h"
#include "dns_lab/reflect_server.h"

namespace tavri::lab {

struct DnsLabOptions {
    bool validating = true;       // false: the resolver does not check signatures
    bool ipv6Path = true;         // false: the resolver cannot reach anything over IPv6
    bool resolverRunning = true;  // false: resolv.conf names a resolver that is not there
};

// The names the checks are configured with when they run in the lab.
struct DnsLabNames {
    std::string reflectionZone = "dnslab.test";
    std::string signedName = "www.signed.test";
    std::string brokenName = "www.expired.test";
    std::string thirdName = "www.unsigned.test";
};

// Addresses inside the namespace, for tests that check what the records say.
struct DnsLabAddresses {
    static constexpr const char* resolver = "127.0.0.1";  // the one nameserver of resolv.conf
    static constexpr const char* resolverOut4 =
        "127.0.0.2";  // where the resolver's queries come from
    static constexpr const char* resolverOut6 = "fd53::2";
    static constexpr const char* authoritative = "127.0.0.20";  // nsd
    static constexpr const char* reflector4 = "127.0.0.10";
    static constexpr const char* reflector6 = "fd53::10";
    // The A record of the name below each zone's apex, so rows can be traced to their zone.
    static constexpr const char* signedAddress = "192.0.2.10";
    static constexpr const char* expiredAddress = "198.51.100.10";
    static constexpr const char* unsignedAddress = "203.0.113.10";
};

// Sends a question to the DNS server at `endpoint` ("host:port", "[v6]:port") until
// a reply comes back: the server is up. False at the limit, or as soon as `alive`
// says the server has died.
bool dnsServerAnswers(const std::string& endpoint, const std::string& name, DnsType type,
                      std::chrono::milliseconds limit, const std::function<bool()>& alive);

class DnsLab {
  public:
    // Moves this process into a new network and mount namespace with loopback up
    // (once per process; later calls give the first outcome). As root directly; an
    // ordinary user first enters a user namespace of their own in which they are
    // root, which only a process of one thread may do, so this comes before the
    // process's first thread. Gives the empty text on success, else why it is not
    // possible here (no unprivileged user namespaces, no namespaces at all).
    static std::string enterNamespace();

    // Starts the servers; enterNamespace must have succeeded. Throws std::runtime_error.
    explicit DnsLab(DnsLabOptions options = {});
    ~DnsLab();
    DnsLab(const DnsLab&) = delete;
    DnsLab& operator=(const DnsLab&) = delete;

    const DnsLabNames& names() const { return names_; }
    ReflectDnsServer& reflector() { return *reflector_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Stops the resolver while the lab stays up (a resolver that dies mid-run).
    void stopResolver();

  private:
    void teardown();
    void writeZones();
    void startAuthoritative();
    void startResolver();
    void mountResolverFiles();

    DnsLabOptions options_;
    DnsLabNames names_;
    std::filesystem::path folder_;
    std::string trustAnchors_;
    std::unique_ptr<ReflectDnsServer> reflector_;
    std::unique_ptr<LabProcess> nsd_;
    std::unique_ptr<LabProcess> unbound_;
    bool resolvMounted_ = false;
    bool hostsMounted_ = false;
};

}  // namespace tavri::lab

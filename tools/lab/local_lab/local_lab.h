// The local lab: every server the program talks to, on 127.0.0.1 and ::1 inside the process's
// own network and mount namespace (lab::DnsLab::enterNamespace), with the names, the trust and
// the settings that point the program at them. The DNS lab is the system's resolver; the
// service lists of both families name the lab's measurement servers (TWAMP reflectors with a
// few milliseconds of added delay, the bandwidth server, monitors that allow, the latency
// pretest's HEAD endpoints), its agent registry and its collector; the network diagnostic has
// its page and two TCP test hosts; the map its tile service; the updater a feed that offers
// nothing newer than the running version (or, on request, a newer package made from the built
// one), signed with a key made at start, and the lab home a recording installer of Debian
// packages in place of the desktop's. Names resolve through
// the hosts file laid over the system's, and the lab's CA joins the system's trusted CAs the same
// way, so the program verifies TLS as always.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_lab/lab_home.h"
#include "local_lab/update_offer.h"

namespace tavri::lab {

class AgentRegistryLab;
class CollectorLab;
class UpdateLabServer;

struct LocalLabOptions {
    // The lab home (created when missing); empty: a temporary one, removed with the lab.
    std::filesystem::path home;
    // Both service lists answer this status, without a body unless it is 200.
    int serviceListStatus = 200;
    // The diagnostic's page answers this status; 0: there is no page (its connection is
    // refused), so the diagnostic goes on to its TCP and name-resolution stages.
    int diagnosticPageStatus = 200;
    // Both collectors answer every upload with this status, without a body unless it is 200.
    int collectorStatus = 200;
    // Without the bandwidth servers their port refuses every connection; the monitors still
    // admit the run.
    bool bandwidthServers = true;
    // The namespace drops every UDP datagram but those of DNS (port 53): the TWAMP test
    // packets are lost, the TWAMP control connection and the DNS checks go through.
    bool blockUdp = false;
    // Once the bandwidth streams have carried this many MiB, all together, the namespace drops
    // every later packet of theirs: the path goes silent in the middle of the bandwidth test.
    std::optional<int> silentStreamsAfterMiB;
    // The Linux feed offers this version: a package made from `builtPackage` (the same files,
    // the version raised), signed with the lab's key and paced so that its download lasts a
    // few seconds. None: every feed offers the running version itself.
    std::optional<std::string> offeredUpdate;
    std::filesystem::path builtPackage;
    // The offered package is served with one byte changed after it was signed.
    bool changedUpdate = false;
    // One line for each server that came up, and for a DNS lab that did not.
    std::function<void(const std::string&)> report;
};

// Why the lab could not start, in one line.
class LabStartFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class LocalLab {
  public:
    // Makes the lab's folder, its home, certificates, update key and position file; starts no
    // server and no thread, so that the environment can be set first. Throws
    // LabStartFailure.
    explicit LocalLab(LocalLabOptions options);
    ~LocalLab();
    LocalLab(const LocalLab&) = delete;
    LocalLab& operator=(const LocalLab&) = delete;

    // What the program run inside the lab is given on top of the caller's environment: its
    // settings for the lab, its home, and the session's addresses made explicit (read from
    // `original`, the caller's environment).
    std::vector<EnvironmentChange> environment(const Environment& original) const;
    const LabHome& home() const;

    // Lays the hosts file and the CA bundle over the system's and starts every server, each
    // reported as it comes up. Needs the namespace. Throws LabStartFailure naming the cause (a
    // port in use, a server that did not come up); a DNS lab that cannot start is reported and
    // the lab goes on with a resolver that does not answer.
    void start();
    // Stops every server and takes the overlays off; also done by the destructor.
    void stop();

    AgentRegistryLab& registry();
    CollectorLab& collector();

  private:
    struct Servers;
    // Puts the offered update on the Linux feed; the text the ready line gives of it.
    std::string offerUpdate(UpdateLabServer& updates) const;
    // The nftables rules of blockUdp and silentStreamsAfterMiB, once the stream ports are known.
    void applyPacketRules();

    LocalLabOptions options_;
    std::filesystem::path folder_;
    bool temporaryHome_ = false;
    std::string updatePrivateKey_;
    std::string updatePublicKey_;
    std::optional<OfferedUpdate> offeredUpdate_;
    std::unique_ptr<LabHome> home_;
    std::unique_ptr<Servers> servers_;
};

}  // namespace tavri::lab

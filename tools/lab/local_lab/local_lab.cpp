/*
 * Brings up a set of measurement, web, tile and update servers on fixed loopback ports, together
 * with the names, certificates and settings a client needs to reach them. The constructor prepares
 * files and keys, environment() describes the servers to a client, and start() launches them one
 * after another, with stop() undoing it. Everything running belongs to one Servers object, so
 * dropping it ends the lab, also after a start that failed halfway. The fixed ports and host names
 * tie the parts together: the service list, the settings and the servers all use the same
 * constants.
 */
#include "local_lab/local_lab.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <system_error>

#include <httplib.h>

#include "bandwidth_lab_server.h"
#include "dns_lab/dns_lab.h"
#include "dns_lab/lab_process.h"
#include "http_services/http_lab_server.h"
#include "http_services/http_server_runner.h"
#include "local_lab/file_overlay.h"
#include "local_lab/lab_certificates.h"
#include "local_lab/position_file.h"
#include "tavri_common/environment_conf.h"
#include "tavri_common/json.h"
#include "tile_server/tile_lab_server.h"
#include "twamp_lab_server.h"
#include "update_server/update_lab_server.h"
#include "update_sign/update_sign.h"

namespace tavri::lab {
namespace {

using namespace std::chrono_literals;

// The lab has the namespace to itself, so its ports are fixed and its settings known before
// any server starts.
constexpr uint16_t kApiPort = 9443;
constexpr uint16_t kMonitorPort = 8443;
constexpr uint16_t kPretestPort = 80;
constexpr uint16_t kTwampPort = 862;
constexpr uint16_t kBandwidthPort = 443;
constexpr uint16_t kDiagnosticPagePort = 4443;
constexpr uint16_t kDiagnosticTcpPort = 8888;
constexpr uint16_t kTilePort = 8090;
constexpr uint16_t kDownloadPort = 8445;
constexpr const char* kDiagnosticTcpHosts[] = {"127.0.0.88", "127.0.0.89"};
// The delay and the jitter are passed to the reflectors separately; start() reports their range as
// 4 to 6 ms.
constexpr auto kTwampDelay = 4ms;
constexpr auto kTwampJitter = 2ms;

// "ipv4.<name>.test" and "ipv6.<name>.test" for each: the service-list API with the registry
// and the collector, the measurement server, the diagnostic's page, the download server.
const std::vector<std::string> kNames{"api", "lab", "www", "download"};

// One row per address family, so that the same loop can build the IPv4 and the IPv6 server of each
// kind.
struct Family {
    const char* label;  // the host-name prefix and service-list key
    const char* address;
    const char* requestIp;  // the client's address as the list reports it
};
// The order matters: index 0 is IPv4, and settings that take a single host name, such as the page
// and download addresses, use it. The labels must match those hostsText writes.
constexpr Family kFamilies[] = {{"ipv4", "127.0.0.1", "192.0.2.1"}, {"ipv6", "::1", "2001:db8::1"}};

std::string hostOf(const Family& family, const std::string& name) {
    return std::string(family.label) + "." + name + ".test";
}

std::string portText(uint16_t port) {
    return std::to_string(port);
}

// Sixteen hex digits, each from the low four bits of its own draw, give 64 random bits after the
// prefix.
std::string randomToken(const std::string& prefix) {
    static constexpr char hex[] = "0123456789abcdef";
    std::random_device device;
    std::string token = prefix;
    for (int i = 0; i < 16; ++i)
        token += hex[device() & 0x0f];
    return token;
}

// Both families' lists name the IPv4 host here, so a registry or collector call goes to the IPv4
// API server whichever list it was read from.
Json apiService(const std::string& name, const std::string& basePath) {
    return {{"service_name", name},
            {"protocol", "https"},
            {"hostname", hostOf(kFamilies[0], "api")},
            {"ports", {kApiPort}},
            {"base_path", basePath}};
}

// One family's service list: the registry and the collector on the API host, and one
// measurement server offering every service.
std::string serviceList(const Family& family) {
    // The ports repeat the constants the servers are started on. The last entry, tcpbw, gives
    // none.
    Json peerServices = Json::array({
        {{"service_name", "serverMonitor"},
         {"protocol", "https"},
         {"ports", {kMonitorPort}},
         {"base_path", "monitor/"}},
        {{"service_name", "twamp"},
         {"protocol", "udp"},
         {"ports", {kTwampPort}},
         {"base_path", ""}},
        {{"service_name", "tcpbw"}, {"protocol", "https"}, {"base_path", ""}},
    });
    // The peer is listed without a family label, while the hosts file and the certificate carry
    // the labelled forms, ipv4.lab.test and ipv6.lab.test.
    Json groups = Json::array({
        {{"description", "Laboratório local"},
         {"localities",
          Json::array({{{"locality", "Laboratório"}, {"peers", {std::string("lab.test")}}}})}},
    });
    Json document{
        {"global_services", Json::array({apiService("agentRegistry", "registry/"),
                                         apiService("collector", "collector/")})},
        {"peer_services", peerServices},
        {family.label,
         {{"request_info",
           {{"request_ip", family.requestIp}, {"asn", "64500"}, {"name", "Rede do laboratório"}}},
          {"measurement_peers", groups}}}};
    return writeJson(document);
}

struct Port {
    std::string address;
    uint16_t port;
};

// Nothing else in the namespace should hold a port of the lab; a test process that already
// runs servers of its own might.
void checkFree(const Port& wanted) {
    // A colon occurs in IPv6 addresses alone, which is enough to tell the two families apart.
    const bool v6 = wanted.address.find(':') != std::string::npos;
    // No socket, for instance on a system without IPv6, gives no verdict; the server's own start
    // then decides.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Lets the trial bind succeed over connections of an earlier run still in TIME_WAIT; a
    // listening socket still makes it fail.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(wanted.port);
        ::inet_pton(AF_INET6, wanted.address.c_str(), &address->sin6_addr);
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(wanted.port);
        ::inet_pton(AF_INET, wanted.address.c_str(), &address->sin_addr);
        length = sizeof *address;
    }
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    // Saved before the close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // Other bind errors, such as a missing right to use port 80, are passed over here and left to
    // the server that needs the port.
    if (!bound && error == EADDRINUSE) {
        throw LabStartFailure("port " + portText(wanted.port) + " on " + wanted.address +
                              " is in use");
    }
}

// Fifteen in all: five ports on each of the two families, the page, two TCP hosts, the tiles and
// the downloads. A server added to start() needs its port here too, or a clash shows up only once
// the files are already overlaid.
std::vector<Port> labPorts() {
    std::vector<Port> ports;
    for (const auto& family : kFamilies) {
        for (const uint16_t port :
             {kApiPort, kMonitorPort, kPretestPort, kTwampPort, kBandwidthPort})
            ports.push_back({family.address, port});
    }
    ports.push_back({"127.0.0.1", kDiagnosticPagePort});
    for (const char* host : kDiagnosticTcpHosts)
        ports.push_back({host, kDiagnosticTcpPort});
    ports.push_back({"127.0.0.1", kTilePort});
    ports.push_back({"127.0.0.1", kDownloadPort});
    return ports;
}

// Runs one server's start; its failure becomes the lab's one line.
template <typename Start>
void startServer(const std::string& what, Start&& start) {
    try {
        start();
    } catch (const LabStartFailure&) {
        // Already a complete message, so it passes without a second prefix.
        throw;
    } catch (const std::exception& error) {
        throw LabStartFailure(what + " did not come up: " + error.what());
    }
}

// Lays one of the lab's files over the system's; the overlay's error names the file.
template <typename Lay>
void layOver(Lay&& lay) {
    try {
        lay();
    } catch (const std::exception& error) {
        throw LabStartFailure(error.what());
    }
}

// Text without a line break comes back whole, since substr accepts npos as a length.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Shared by the rules that create the table and the command that deletes it; the two must agree
// for the table to come off.
constexpr const char* kPacketRulesTable = "tavri_lab";

// The lab's nftables table inside its namespace, taken off with the lab: a test that runs the
// lab in its own process keeps using the namespace afterwards.
class PacketRules {
  public:
    // The temporary stream is destroyed at the end of its statement, so the file is written out
    // and closed before nft reads it.
    PacketRules(const std::filesystem::path& folder, const std::string& rules) {
        const std::filesystem::path file = folder / "packet-rules.nft";
        std::ofstream(file) << rules;
        runTool({"nft", "-f", file.string()}, folder);
    }
    // An exception leaving a destructor would end the process, so a table that cannot be deleted
    // is passed over.
    ~PacketRules() {
        try {
            runTool({"nft", "delete", "table", "inet", kPacketRulesTable},
                    std::filesystem::temp_directory_path());
        } catch (const std::exception&) {
        }
    }
    PacketRules(const PacketRules&) = delete;
    PacketRules& operator=(const PacketRules&) = delete;
};

std::filesystem::path makeLabFolder() {
    // mkdtemp replaces the six X's in place, hence the modifiable string, and makes the folder
    // accessible to its owner alone.
    std::string pattern = (std::filesystem::temp_directory_path() / "tavri-lab-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw LabStartFailure("cannot make the lab's folder: " +
                              std::system_category().message(errno));
    }
    return pattern;
}

}  // namespace

// Destruction follows the reverse of the declaration order, and stop() relies on that alone: the
// packet rules go first, then the servers, then the CA bundle, the hosts file and the resolver
// overlay, and the DNS lab last. A new member belongs after whatever it depends on.
struct LocalLab::Servers {
    // Started in this order and stopped in the reverse one, so each overlay comes off in the
    // order it went on.
    std::unique_ptr<DnsLab> dns;
    std::unique_ptr<FileOverlay> deadResolver;
    std::unique_ptr<HostsOverlay> hosts;
    std::unique_ptr<CaBundleOverlay> bundle;
    std::vector<std::unique_ptr<TwampLabServer>> twamp;
    std::vector<std::unique_ptr<HttpLabServer>> http;
    // Points into `http` without owning. The vector may grow, since that moves the unique_ptrs and
    // not the servers they hold.
    HttpLabServer* api4 = nullptr;
    std::unique_ptr<HttpServerRunner> diagnosticPage;
    std::vector<std::unique_ptr<HttpServerRunner>> tcpHosts;
    std::vector<std::unique_ptr<BandwidthLabServer>> bandwidth;
    std::unique_ptr<TileLabServer> tiles;
    std::unique_ptr<UpdateLabServer> updates;
    std::unique_ptr<PacketRules> packetRules;
};

// Prepares files, keys and the home but opens no port and mounts nothing, so environment() can
// already be asked before start().
LocalLab::LocalLab(LocalLabOptions options) : options_(std::move(options)) {
    if (!options_.report)
        options_.report = [](const std::string&) {};
    folder_ = makeLabFolder();
    try {
        // Without a given home, one is made inside the lab's folder and disappears with it; a
        // given home is kept.
        temporaryHome_ = options_.home.empty();
        home_ = std::make_unique<LabHome>(temporaryHome_ ? folder_ / "home" : options_.home);
        CertificateRequest request;
        // start() rebuilds the file names from this prefix, "lab-ca.pem" and its siblings, so both
        // places have to change together.
        request.prefix = "lab";
        for (const auto& family : kFamilies) {
            // Adds eight names to the default "localhost", which stays first and so remains the
            // certificate's common name. The default loopback addresses stay in the certificate as
            // well.
            for (const auto& name : kNames)
                request.dnsNames.push_back(hostOf(family, name));
        }
        makeTestCertificates(folder_, request);
        // A fresh pair for each lab: the public half goes to the client through environment(),
        // while the private half signs the updates the lab serves.
        const update_sign::UpdateKeyPair updateKey = update_sign::makeKeyPair();
        updatePrivateKey_ = updateKey.privateKeyPem;
        updatePublicKey_ = updateKey.publicKeyBase64;
        writePositionFile(folder_ / "position.nmea", kLabPosition);
        RecordingInstaller::install(*home_);
        if (options_.offeredUpdate) {
            offeredUpdate_ =
                makeOfferedUpdate(options_.builtPackage, *options_.offeredUpdate, folder_);
        }
    } catch (const LabStartFailure&) {
        throw;
    } catch (const std::exception& error) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw LabStartFailure(std::string("cannot prepare the lab: ") + error.what());
    }
}

// The servers and overlays use files of this folder, so they have to be gone before it is removed.
LocalLab::~LocalLab() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

const LabHome& LocalLab::home() const {
    return *home_;
}

// The settings come after the home's changes, and changes are applied in order, so a name present
// in both ends with the lab's value. The DNS names come from a default DnsLabNames and the ports
// from constants, which is why no running server is needed.
std::vector<EnvironmentChange> LocalLab::environment(const Environment& original) const {
    const DnsLabNames dns;
    std::vector<EnvironmentChange> changes = home_->environment(original);
    std::string tcpHosts;
    for (const char* host : kDiagnosticTcpHosts)
        tcpHosts += (tcpHosts.empty() ? "" : ",") + std::string(host);
    const std::vector<EnvironmentChange> settings{
        {"TAVRI_SERVICE_LIST_HOST_V4", hostOf(kFamilies[0], "api") + ":" + portText(kApiPort)},
        {"TAVRI_SERVICE_LIST_HOST_V6", hostOf(kFamilies[1], "api") + ":" + portText(kApiPort)},
        {"TAVRI_DNS_REFLECTION_ZONE", dns.reflectionZone},
        {"TAVRI_DNS_SIGNED_NAME", dns.signedName},
        {"TAVRI_DNS_BROKEN_NAME", dns.brokenName},
        {"TAVRI_DNS_THIRD_NAME", dns.thirdName},
        {"TAVRI_DIAGNOSTIC_PAGE_URL",
         "https://" + hostOf(kFamilies[0], "www") + ":" + portText(kDiagnosticPagePort) + "/"},
        {"TAVRI_DIAGNOSTIC_HOST_NAME", dns.signedName},
        {"TAVRI_DIAGNOSTIC_RESOLVER", DnsLabAddresses::resolver},
        {"TAVRI_DIAGNOSTIC_TCP_HOSTS", tcpHosts},
        {"TAVRI_DOWNLOAD_BASE_URL",
         "https://" + hostOf(kFamilies[0], "download") + ":" + portText(kDownloadPort) + "/"},
        {"TAVRI_UPDATE_PUBLIC_KEY", updatePublicKey_},
        {"TAVRI_TILE_BASE_URL", "http://127.0.0.1:" + portText(kTilePort) + "/{s}/"},
        {"TAVRI_TILE_KEY", TileLabOptions{}.key},
        {"TAVRI_POSITION_NMEA_FILE", (folder_ / "position.nmea").string()},
        // The lab's tiles go to the lab home's cache, and nothing of a lab run to telemetry.
        {"TAVRI_TILE_CACHE_DIR", std::nullopt},
        {"TAVRI_TELEMETRY_ENDPOINT", std::nullopt},
        {"TAVRI_TELEMETRY_KEY", std::nullopt},
    };
    changes.insert(changes.end(), settings.begin(), settings.end());
    return changes;
}

// Call it only when an update was prepared, as offeredUpdate_ is read without a test. The returned
// text goes into the report of the update feed.
std::string LocalLab::offerUpdate(UpdateLabServer& updates) const {
    const OfferedUpdate& offer = *offeredUpdate_;
    // A 10 MiB package is cut into chunks of 209715 bytes, 51 of them, and takes about three
    // seconds with the pauses. Below 819200 bytes the 16 KiB minimum applies and there are fewer
    // chunks.
    UpdatePackage package{offer.bytes};
    // About fifty paced chunks: the update screen shows the download on its way.
    package.chunkSize = std::max<std::size_t>(16 * 1024, offer.bytes.size() / 50);
    package.chunkPause = 60ms;
    UpdateLabItem item;
    item.version = offer.version;
    item.package = offer.fileName;
    // Signs the untouched bytes. The optional change below flips one bit in the middle of the
    // served copy, so the download keeps its size but no longer matches this signature.
    item.signature = update_sign::signBytes(updatePrivateKey_, offer.bytes);
    if (options_.changedUpdate)
        package.bytes[package.bytes.size() / 2] ^= 0x01;
    updates.setPackage(offer.fileName, std::move(package));
    updates.setAppcast(appcastPathOf("linux"), {item});
    return offer.version + " (" + offer.fileName + ", made from " + options_.builtPackage.string() +
           "; public key " + updatePublicKey_ + ", signature " + *item.signature +
           (options_.changedUpdate ? "; served with one byte changed" : "") + ")";
}

// Valid from the time start() has set api4 until stop(); outside that span there is no server to
// refer to. This is the IPv4 server's registry, and the IPv6 server keeps one of its own.
AgentRegistryLab& LocalLab::registry() {
    return servers_->api4->registry();
}

CollectorLab& LocalLab::collector() {
    return servers_->api4->collector();
}

// Can be called again or before any start, as resetting an empty pointer does nothing. References
// taken from registry() or collector() end here.
void LocalLab::stop() {
    servers_.reset();
}

// The order follows dependencies: free ports first, then names and trust, then the servers. When a
// step throws, servers_ keeps what was already started until stop() or the destructor takes it
// down.
void LocalLab::start() {
    servers_ = std::make_unique<Servers>();
    Servers& s = *servers_;
    const auto& report = options_.report;
    const CertificateFiles certificates{folder_ / "lab-ca.pem", folder_ / "lab-server.pem",
                                        folder_ / "lab-server-key.pem"};
    // Tested before the first overlay, so a busy port ends the start with the system files still
    // uncovered.
    for (const auto& port : labPorts())
        checkFree(port);

    // The one step whose failure does not end the start: the rest of the lab works through the
    // hosts file and needs no resolver.
    try {
        s.dns = std::make_unique<DnsLab>();
        const DnsLabNames& names = s.dns->names();
        report("DNS lab ready: resolver " + std::string(DnsLabAddresses::resolver) +
               ", reflection zone " + names.reflectionZone + ", signed " + names.signedName +
               ", broken " + names.brokenName);
    } catch (const std::exception& error) {
        // As against a dead resolver: the names of the lab's hosts still resolve by the hosts
        // file, the resolver checks fail.
        report("the DNS lab did not come up (" + firstLine(error.what()) +
               "); the resolver checks will fail");
        // Names the lab's own resolver address although its server did not come up, so lookups do
        // not fall through to the resolver the system had configured.
        layOver([&] {
            s.deadResolver = std::make_unique<FileOverlay>(
                folder_ / "resolv.conf",
                "nameserver " + std::string(DnsLabAddresses::resolver) + "\n", "/etc/resolv.conf");
        });
    }
    // Has to follow the DNS lab: the later mount is the one programs see, and the lab's host names
    // must be in it.
    layOver([&] { s.hosts = std::make_unique<HostsOverlay>(folder_ / "hosts", kNames); });
    layOver([&] {
        s.bundle = std::make_unique<CaBundleOverlay>(folder_ / "ca-certificates.crt",
                                                     certificates.caCertificate);
    });
    report(
        "names and trust ready: ipv4.<name>.test and ipv6.<name>.test for api, lab, www, "
        "download; the lab's CA joins " +
        std::string(kSystemCaBundle));

    // The measurement servers: pretest endpoints, monitors, reflectors, bandwidth.
    std::string tokens[2];
    // Each family's token is made here because two servers need the same one: the monitor is given
    // it and the bandwidth server later expects it.
    for (std::size_t i = 0; i < 2; ++i) {
        const Family& family = kFamilies[i];
        tokens[i] = randomToken(std::string("lab-measurement-") + family.label + "-");
        startServer(std::string("the TWAMP reflector on ") + family.address, [&] {
            TwampLabOptions twamp;
            twamp.bindAddress = family.address;
            twamp.controlPort = kTwampPort;
            twamp.addedDelay = kTwampDelay;
            twamp.randomDelay = kTwampJitter;
            // Stored before it is started, so Servers owns the reflector even when start() throws.
            s.twamp.push_back(std::make_unique<TwampLabServer>(twamp));
            s.twamp.back()->start();
        });
    }
    report("TWAMP reflectors ready: " + hostOf(kFamilies[0], "lab") + ":" + portText(kTwampPort) +
           " and " + hostOf(kFamilies[1], "lab") + ":" + portText(kTwampPort) + ", " +
           std::to_string(kTwampDelay.count()) + " to " +
           std::to_string((kTwampDelay + kTwampJitter).count()) + " ms added");

    // Gives back a server that is not started yet, so that the caller can set its answers before
    // the first request. The reference stays good while more servers are added, as each lives in
    // its own allocation.
    auto serveHttp = [&s, &certificates](const std::string& address, uint16_t port,
                                         bool tls) -> HttpLabServer& {
        HttpLabOptions http;
        http.bindAddress = address;
        http.port = port;
        if (tls) {
            http.certificateFile = certificates.serverCertificate.string();
            http.keyFile = certificates.serverKey.string();
        }
        s.http.push_back(std::make_unique<HttpLabServer>(http));
        return *s.http.back();
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const Family& family = kFamilies[i];
        startServer(std::string("the service list on ") + family.address, [&] {
            HttpLabServer& api = serveHttp(family.address, kApiPort, true);
            const int status = options_.serviceListStatus;
            // Any status but 200 goes out with an empty body, so a client gets a failure and no
            // list.
            api.setServiceList(status == 200 ? serviceList(family) : "", status);
            // These paths are the base_path values of the service list with a leading slash;
            // changing one side alone would send clients to the wrong place.
            api.registry().setBasePath("/registry/");
            api.registry().issueUuids();
            api.collector().setBasePath("/collector/");
            if (const int answer = options_.collectorStatus; answer != 200)
                api.collector().setReply(CollectorReply{answer, "", 0ms});
            api.start();
            // Kept once the IPv4 server has started, for registry() and collector().
            if (i == 0)
                s.api4 = &api;
        });
        startServer(std::string("the server monitor on ") + family.address, [&] {
            // The host it is given carries the label of its own family, so a client measuring over
            // IPv6 is pointed to ipv6.lab.test.
            HttpLabServer& monitor = serveHttp(family.address, kMonitorPort, true);
            monitor.setMonitor("monitor/", MonitorBehaviour::allow, tokens[i],
                               hostOf(family, "lab"));
            monitor.start();
        });
        startServer(std::string("the pretest endpoint on ") + family.address, [&] {
            // Plain HTTP on port 80, so it gets no certificate.
            HttpLabServer& heads = serveHttp(family.address, kPretestPort, false);
            heads.setHead(hostOf(family, "lab"), 1ms);
            heads.start();
        });
    }
    const std::string api = "https://" + hostOf(kFamilies[0], "api") + ":" + portText(kApiPort);
    report("service lists ready: " + api + "/service-list-v2/services and https://" +
           hostOf(kFamilies[1], "api") + ":" + portText(kApiPort) +
           "/service-list-v2/services, answering " + std::to_string(options_.serviceListStatus));
    report("agent registry ready: " + api + "/registry/");
    report("collector ready: " + api + "/collector/, answering " +
           std::to_string(options_.collectorStatus));
    report("server monitors ready: https://" + hostOf(kFamilies[0], "lab") + ":" +
           portText(kMonitorPort) + "/monitor/ and https://" + hostOf(kFamilies[1], "lab") + ":" +
           portText(kMonitorPort) + "/monitor/, allowing");
    report("latency pretest ready: http://" + hostOf(kFamilies[0], "lab") + "/ and http://" +
           hostOf(kFamilies[1], "lab") + "/");

    // With the servers switched off the loop body never runs, nothing listens on port 443 and
    // s.bandwidth stays empty, which applyPacketRules checks.
    for (std::size_t i = 0; i < 2 && options_.bandwidthServers; ++i) {
        const Family& family = kFamilies[i];
        startServer(std::string("the bandwidth server on ") + family.address, [&] {
            BandwidthLabOptions bandwidth;
            bandwidth.bindAddress = family.address;
            bandwidth.certificate = certificates.serverCertificate;
            bandwidth.privateKey = certificates.serverKey;
            // The same index as the monitor's token above; a mismatch would make the server expect
            // a token that no monitor hands out.
            bandwidth.expectedToken = tokens[i];
            s.bandwidth.push_back(std::make_unique<BandwidthLabServer>(bandwidth));
            s.bandwidth.back()->start(kBandwidthPort, 0);
        });
    }
    if (options_.bandwidthServers) {
        report("bandwidth servers ready: https://" + hostOf(kFamilies[0], "lab") +
               "/ (streams on " + portText(s.bandwidth[0]->streamPort()) + ") and https://" +
               hostOf(kFamilies[1], "lab") + "/ (streams on " +
               portText(s.bandwidth[1]->streamPort()) + "), checking the monitors' tokens");
    } else {
        report("bandwidth servers left out: their connections are refused");
    }
    // Placed after the bandwidth servers because the rules name their stream ports, which are read
    // back from the running servers.
    applyPacketRules();

    // Zero stands for no page at all; any other value is the status it answers with.
    if (options_.diagnosticPageStatus != 0) {
        startServer("the diagnostic's page", [&] {
            s.diagnosticPage = std::make_unique<HttpServerRunner>(
                certificates.serverCertificate, certificates.serverKey, "127.0.0.1");
            const int status = options_.diagnosticPageStatus;
            // The pattern matches any path. The status is captured by value because the handler
            // runs later, when this block's locals are gone.
            s.diagnosticPage->server().Get(
                "/.*", [status](const httplib::Request&, httplib::Response& response) {
                    response.status = status;
                    response.set_content("<html><body>Tavri lab</body></html>", "text/html");
                });
            s.diagnosticPage->start(kDiagnosticPagePort);
        });
        report("diagnostic page ready: https://" + hostOf(kFamilies[0], "www") + ":" +
               portText(kDiagnosticPagePort) + "/, answering " +
               std::to_string(options_.diagnosticPageStatus));
    } else {
        report("diagnostic page left out: its connection is refused");
    }
    std::string tcpHosts;
    for (const char* host : kDiagnosticTcpHosts) {
        startServer(std::string("the diagnostic's TCP host ") + host, [&] {
            s.tcpHosts.push_back(std::make_unique<HttpServerRunner>(host));
            s.tcpHosts.back()->start(kDiagnosticTcpPort);
        });
        tcpHosts += (tcpHosts.empty() ? "" : " and ") + std::string(host) + ":" +
                    portText(kDiagnosticTcpPort);
    }
    report("diagnostic TCP hosts ready: " + tcpHosts);

    startServer("the tile service", [&] {
        s.tiles = std::make_unique<TileLabServer>();
        s.tiles->start(kTilePort);
    });
    report("tile service ready: " + s.tiles->baseUrl());

    // Every system's feed offers the running version itself: the update check runs, verifies
    // and finds nothing newer. An offered update takes the Linux feed's place.
    const std::string version(EnvironmentConf::appVersion);
    // The report's wording for a lab without an offered update; offerUpdate's text replaces it
    // otherwise.
    std::string offered = version + " (nothing newer)";
    startServer("the update feed", [&] {
        s.updates = std::make_unique<UpdateLabServer>(UpdateLabOptions{
            certificates.serverCertificate, certificates.serverKey, updatePrivateKey_});
        const std::string package = "tavri_" + version + ".deb";
        s.updates->setPackage(package, UpdatePackage{"the lab's package of " + version});
        // Five feeds share one small package, whose content is just a line of text. The items set
        // no signature here, unlike the one in offerUpdate.
        for (const char* system : {"windows", "macos", "linux", "ios", "android"}) {
            UpdateLabItem item;
            item.version = version;
            item.package = package;
            item.os = system;
            s.updates->setAppcast(appcastPathOf(system), {item});
        }
        // Comes after the loop, which would otherwise put the running version back into the Linux
        // feed, and before the start, so no client sees the earlier entry.
        if (offeredUpdate_)
            offered = offerUpdate(*s.updates);
        s.updates->start(kDownloadPort);
    });
    report("update feed ready: https://" + hostOf(kFamilies[0], "download") + ":" +
           portText(kDownloadPort) + appcastPathOf("linux") + ", offering " + offered +
           ", signed with a key made at start");
    report("installer of Debian packages: " + std::string(RecordingInstaller::kDesktopId) +
           ", keeping what it is handed in " + RecordingInstaller::receivedFolder(*home_).string());
    report("lab home: " + home_->root().string() + (temporaryHome_ ? " (removed at the end)" : ""));
}

// Collects the rule lines first and loads them as one table, so nft is run at most once. It reads
// the stream ports of running servers and therefore belongs after their start.
void LocalLab::applyPacketRules() {
    Servers& s = *servers_;
    std::string rules;
    // DNS passes by rules of its own: nft merges two "!=" tests of neighbouring ports into
    // one test of both, which would drop a query (from any port to 53) as well.
    if (options_.blockUdp) {
        // The first verdict that matches wins for a packet in this chain, so both accepts must
        // stand before the drop. Port 53 as destination lets queries through, and as source the
        // replies.
        rules +=
            "    udp dport 53 accept\n"
            "    udp sport 53 accept\n"
            "    meta l4proto udp drop\n";
    }
    std::string quota;
    if (options_.silentStreamsAfterMiB && !s.bandwidth.empty()) {
        // A named quota is one counter shared by the rules that refer to it: both directions and
        // both families' streams add up to the same total. "over" matches once that total is
        // exceeded, and from then on the packets are dropped without a reset, so connections stall
        // instead of closing.
        quota = "  quota streams { over " + std::to_string(*options_.silentStreamsAfterMiB) +
                " mbytes }\n";
        std::string ports;
        for (const auto& server : s.bandwidth)
            ports += (ports.empty() ? "" : ", ") + portText(server->streamPort());
        // On loopback both directions arrive as input: packets to the server match by destination
        // port, its replies by source port. With stream ports 50001 and 50002 the first line
        // reads: tcp dport { 50001, 50002 } quota name "streams" drop.
        for (const char* side : {"dport", "sport"})
            rules +=
                "    tcp " + std::string(side) + " { " + ports + " } quota name \"streams\" drop\n";
    }
    // Without a restriction no table is made, and this step does not need nft.
    if (rules.empty())
        return;
    startServer("the packet rules (nft)", [&] {
        // The quota is declared ahead of the chain that refers to it. The accept policy lets
        // everything pass that no rule drops, so the other servers are unaffected.
        s.packetRules = std::make_unique<PacketRules>(
            folder_, "table inet " + std::string(kPacketRulesTable) + " {\n" + quota +
                         "  chain input {\n"
                         "    type filter hook input priority filter; policy accept;\n" +
                         rules + "  }\n}\n");
    });
    if (options_.blockUdp)
        options_.report("UDP blocked: every datagram but those of DNS is dropped");
    // Tests the text and not the option, so nothing is claimed when the limit was asked for but no
    // bandwidth server runs.
    if (!quota.empty()) {
        options_.report("bandwidth streams go silent after " +
                        std::to_string(*options_.silentStreamsAfterMiB) + " MiB");
    }
}

}  // namespace tavri::lab

/*
 * Builds a closed DNS world on the loopback of private network and mount namespaces.
 * DnsLab::enterNamespace has to succeed first; the constructor refuses to run otherwise. It then
 * starts a reflecting server, writes and signs three zones, starts nsd to serve them and unbound
 * to resolve them, and finally lays its own resolv.conf and hosts over the system's. Zone signing
 * also gathers the trust anchors that a validating unbound loads. teardown() undoes it all, both
 * for the destructor and for a constructor that fails halfway.
 */
#include "dns_lab/dns_lab.h"

#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "dns_lab/dns_wire.h"

namespace tavri::lab {
namespace {

using namespace std::chrono_literals;

// Reads errno when called, so it belongs directly after the call that failed.
std::string errnoText(const std::string& what) {
    return what + ": " + std::system_category().message(errno);
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty text, which lets failure messages include a log that
// was never created.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns an empty text on success and the reason otherwise. A new network namespace starts with
// lo down, and nothing can be reached over it until this has run.
std::string bringUpLoopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errnoText("socket");
    // Zeroed, and the copy leaves out the last byte, so the name is always terminated.
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        failure = errnoText("reading the flags of lo");
    } else {
        // Adds to the flags just read, because the call that sets them replaces the whole set.
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
            failure = errnoText("bringing lo up");
    }
    ::close(fd);
    return failure;
}

// Zone file with an apex address, a name server and a "www" host. The final dots make names
// absolute; without them they would be taken relative to the origin. The apex borrows the first
// three parts of the www address, so one ending in .80 gives an apex ending in .1.
std::string zoneText(const std::string& zone, const std::string& wwwAddress) {
    return "$ORIGIN " + zone +
           ".\n"
           "$TTL 300\n"
           "@ IN SOA ns." +
           zone + ". hostmaster." + zone +
           ". 1 3600 600 86400 60\n"
           "@ IN NS ns." +
           zone +
           ".\n"
           "ns IN A " +
           DnsLabAddresses::authoritative +
           "\n"
           "@ IN A " +
           wwwAddress.substr(0, wwwAddress.rfind('.')) +
           ".1\n"
           "www IN A " +
           wwwAddress + "\n";
}

std::string zoneOf(const std::string& name) {
    return name.substr(name.find('.') + 1);
}

// A server that says nothing in its logs still says why it is not answering.
std::string whyNotUp(LabProcess& server, const std::string& logs) {
    int status = 0;
    std::string why = "it did not answer in time";
    // A wait of zero only asks whether the process has ended; if it still runs, the time-out text
    // stands.
    if (server.waitForExit(0ms, &status)) {
        if (WIFEXITED(status))
            why = "it ended with code " + std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            why = "it was ended by signal " + std::to_string(WTERMSIG(status));
    }
    return logs.empty() ? why : why + "; " + logs;
}

}  // namespace

// Repeats a UDP query until a reply with the right id comes, `limit` passes or `alive` says the
// server has gone. The response code itself does not matter: an error reply also proves that the
// server is up.
bool dnsServerAnswers(const std::string& endpoint, const std::string& name, DnsType type,
                      std::chrono::milliseconds limit, const std::function<bool()>& alive) {
    socklen_t length = 0;
    const sockaddr_storage address = parseEndpoint(endpoint, length);
    const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool up = false;
    // One id for every try: a server slow to answer replies to an earlier try, and
    // with a new id each time the probe would stay one reply behind for good.
    constexpr std::uint16_t id = 0x1234;
    const auto query = buildQuery(id, name, type);
    while (!up && std::chrono::steady_clock::now() < deadline && alive()) {
        ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 length);
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) == 1) {
            std::vector<std::uint8_t> reply(4096);
            const ssize_t got = ::recv(fd, reply.data(), reply.size(), 0);
            if (got > 0) {
                reply.resize(static_cast<std::size_t>(got));
                up = responseCode(reply, id).has_value();
            }
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    ::close(fd);
    return up;
}

namespace {

// Set once all steps of enterNamespace have worked, and checked by the constructor before it
// touches any mount.
std::atomic<bool> insideNamespace{false};

// Reads the "Threads:" line, whose label is the 8 characters skipped. Returns 0 when the line is
// not found, in which case enterAsUser goes on and leaves the verdict to unshare.
int threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:"))
            return std::atoi(line.c_str() + 8);
    }
    return 0;
}

bool writeProcFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The explicit flush pushes the text to the kernel while the result can still be checked; a
    // refused write would otherwise surface only in the destructor, which reports nothing.
    return static_cast<bool>(out.flush());
}

// An ordinary user gets the network and mount namespaces inside a user namespace of their own
// in which they are root, so the lab's servers may bind low ports and lay its files over the
// system's. The kernel refuses a user namespace to a process of more than one thread.
std::string enterAsUser() {
    if (threadCount() > 1) {
        return "the namespace must be entered before the process starts its first thread "
               "(it runs " +
               std::to_string(threadCount()) + ")";
    }
    // Read before unshare: inside the new user namespace the ids appear as the overflow id until
    // the maps are written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0)
        return errnoText("run as root or allow unprivileged user namespaces (unshare)");
    // Without "deny" the kernel refuses a group map from an unprivileged writer.
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return errnoText("mapping the user to root in the user namespace");
    }
    return "";
}

std::string enterAsRoot() {
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return errnoText("network and mount namespaces are not available here (unshare)");
    return "";
}

}  // namespace

// Moves the calling process, once, and remembers the outcome: later calls return the same text,
// empty for success, without trying again.
std::string DnsLab::enterNamespace() {
    static std::once_flag once;
    static std::string outcome;
    std::call_once(once, [] {
        outcome = ::geteuid() == 0 ? enterAsRoot() : enterAsUser();
        if (!outcome.empty())
            return;
        // Private propagation keeps the bind mounts of the lab out of the host.
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            outcome = errnoText("making the mounts private");
            return;
        }
        // Has to precede the IPv6 addresses below, which are put on this interface.
        outcome = bringUpLoopback();
        if (!outcome.empty())
            return;
        try {
            // "nodad" skips duplicate address detection, so the addresses can be bound as soon as
            // the tool returns.
            for (const char* address :
                 {DnsLabAddresses::resolverOut6, DnsLabAddresses::reflector6}) {
                runTool({"ip", "-6", "addr", "add", std::string(address) + "/128", "dev", "lo",
                         "nodad"},
                        std::filesystem::temp_directory_path());
            }
        } catch (const std::exception& e) {
            outcome = std::string("IPv6 on loopback is not available: ") + e.what();
        }
        insideNamespace = outcome.empty();
    });
    return outcome;
}

DnsLab::DnsLab(DnsLabOptions options) : options_(options) {
    // Outside its own namespace the lab would replace the host's resolv.conf.
    if (!insideNamespace)
        throw std::logic_error("the DNS lab runs only after DnsLab::enterNamespace succeeded");
    // mkdtemp replaces the six X in place, so the string then holds the real path of the folder.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavri-dns-lab-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(errnoText("making the lab folder"));
    folder_ = pattern;
    // A constructor that throws does not get its destructor run, so processes, mounts and folder
    // are cleaned up in the handler.
    try {
        reflector_ = std::make_unique<ReflectDnsServer>(ReflectServerConfig{
            {std::string(DnsLabAddresses::reflector4) + ":53",
             "[" + std::string(DnsLabAddresses::reflector6) + "]:53"},
            {"reflect.ip4." + names_.reflectionZone, "reflect.ip6." + names_.reflectionZone},
            300});
        // The order matters: this writes the configuration nsd starts from and the trust anchors
        // unbound loads. The system files are replaced last, after the resolver has answered.
        writeZones();
        startAuthoritative();
        // Without the resolver, resolv.conf still names its address, so lookups meet a server that
        // is not there.
        if (options_.resolverRunning)
            startResolver();
        mountResolverFiles();
    } catch (...) {
        teardown();
        throw;
    }
}

DnsLab::~DnsLab() {
    teardown();
}

// Can run after a partial start and more than once: flags, pointers and folder name are cleared as
// it goes. The mounts go first because their files lie in the folder, then the servers that write
// there, then the folder itself.
void DnsLab::teardown() {
    if (resolvMounted_)
        ::umount2("/etc/resolv.conf", MNT_DETACH);
    if (hostsMounted_)
        ::umount2("/etc/hosts", MNT_DETACH);
    resolvMounted_ = hostsMounted_ = false;
    unbound_.reset();
    nsd_.reset();
    reflector_.reset();
    if (!folder_.empty()) {
        // The overload with an error code does not throw for file system errors, which matters in
        // a path the destructor takes.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        folder_.clear();
    }
}

// Keeps the mounts and the process object, so lookups go on being sent to an address where unbound
// no longer answers. Does nothing if the resolver was never started.
void DnsLab::stopResolver() {
    if (unbound_)
        unbound_->stop();
}

void DnsLab::writeZones() {
    struct Zone {
        std::string name;
        const char* address;
        bool sign;
        bool expired;
    };
    // One zone that validates, one signed with signatures past their end, and one without
    // signatures.
    const Zone zones[] = {
        {zoneOf(names_.signedName), DnsLabAddresses::signedAddress, true, false},
        {zoneOf(names_.brokenName), DnsLabAddresses::expiredAddress, true, true},
        {zoneOf(names_.thirdName), DnsLabAddresses::unsignedAddress, false, false},
    };
    std::string nsdZones;
    for (const auto& zone : zones) {
        const std::string file = zone.name + ".zone";
        writeFile(folder_ / file, zoneText(zone.name, zone.address));
        std::string served = file;
        if (zone.sign) {
            // The tool prints the base name of the key files it made. Trailing line ends are
            // removed and the last line is taken; with a single line, rfind finds nothing and the
            // whole text is kept.
            std::string key =
                runTool({"ldns-keygen", "-a", "ECDSAP256SHA256", "-k", zone.name}, folder_);
            while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
                key.pop_back();
            key = key.substr(key.rfind('\n') + 1);
            std::vector<std::string> sign = {"ldns-signzone", "-f", file + ".signed"};
            if (zone.expired) {
                // Signatures that were valid for one month long ago.
                sign.insert(sign.end(), {"-i", "20200101000000", "-e", "20200201000000"});
            }
            sign.insert(sign.end(), {file, key});
            runTool(sign, folder_);
            // The expired zone's key is added too, so a validating resolver trusts the key and
            // fails on the dates of the signatures.
            trustAnchors_ += readFile(folder_ / (key + ".key"));
            served = file + ".signed";
        }
        nsdZones += "zone:\n  name: \"" + zone.name + "\"\n  zonefile: \"" + served + "\"\n";
    }
    // The empty username keeps nsd from switching to another user, which could not work in a user
    // namespace that maps a single id. Its working files all go to the lab folder, so teardown
    // removes them.
    writeFile(folder_ / "nsd.conf",
              "server:\n"
              "  ip-address: " +
                  std::string(DnsLabAddresses::authoritative) +
                  "\n"
                  "  port: 53\n"
                  "  username: \"\"\n"
                  "  chroot: \"\"\n"
                  "  zonesdir: \"" +
                  folder_.string() +
                  "\"\n"
                  "  database: \"\"\n"
                  "  zonelistfile: \"" +
                  (folder_ / "nsd.zonelist").string() +
                  "\"\n"
                  "  xfrdfile: \"" +
                  (folder_ / "nsd.xfrd").string() +
                  "\"\n"
                  "  xfrdir: \"" +
                  folder_.string() +
                  "\"\n"
                  "  pidfile: \"" +
                  (folder_ / "nsd.pid").string() +
                  "\"\n"
                  "  logfile: \"" +
                  (folder_ / "nsd.log").string() +
                  "\"\n"
                  "  server-count: 1\n"
                  "  verbosity: 1\n"
                  "remote-control:\n"
                  "  control-enable: no\n" +
                  nsdZones);
    writeFile(folder_ / "trust-anchors", trustAnchors_);
}

// "-d" keeps nsd in the foreground, so the process started here is the server itself and its end
// can be seen while waiting. The probe asks for the unsigned zone's SOA record.
void DnsLab::startAuthoritative() {
    nsd_ = std::make_unique<LabProcess>(
        std::vector<std::string>{"nsd", "-d", "-c", (folder_ / "nsd.conf").string()},
        folder_ / "nsd.out", folder_);
    if (!dnsServerAnswers(std::string(DnsLabAddresses::authoritative) + ":53",
                          zoneOf(names_.thirdName), DnsType::SOA, 10s,
                          [this] { return nsd_->running(); })) {
        throw std::runtime_error("nsd did not come up: " +
                                 whyNotUp(*nsd_, nsd_->logTail() + readFile(folder_ / "nsd.log")));
    }
}

void DnsLab::startResolver() {
    const std::string auth = std::string(DnsLabAddresses::authoritative) + "@53";
    // Stub zones send the queries for these names straight to the lab's servers instead of
    // starting from the root servers, which cannot be reached from the namespace.
    std::string stubs;
    for (const auto& name : {names_.signedName, names_.brokenName, names_.thirdName}) {
        stubs += "stub-zone:\n  name: \"" + zoneOf(name) + "\"\n  stub-addr: " + auth + "\n";
    }
    stubs += "stub-zone:\n  name: \"reflect.ip4." + names_.reflectionZone +
             "\"\n  stub-addr: " + DnsLabAddresses::reflector4 + "@53\n";
    stubs += "stub-zone:\n  name: \"reflect.ip6." + names_.reflectionZone +
             "\"\n  stub-addr: " + DnsLabAddresses::reflector6 + "@53\n";
    std::string outgoing =
        std::string("  outgoing-interface: ") + DnsLabAddresses::resolverOut4 + "\n";
    // Without the IPv6 path, unbound also gets "do-ip6: no" below. The ip6 reflection zone has
    // only an IPv6 server, so its names then do not resolve.
    if (options_.ipv6Path)
        outgoing += std::string("  outgoing-interface: ") + DnsLabAddresses::resolverOut6 + "\n";
    // By default unbound sends no queries to loopback addresses and answers for "test." itself;
    // the do-not-query-localhost and local-zone lines lift both, or the stubs there would go
    // unused. Validation needs the validator module ahead of the iterator as well as the trust
    // anchors, so one option switches both.
    writeFile(folder_ / "unbound.conf",
              "server:\n"
              "  interface: " +
                  std::string(DnsLabAddresses::resolver) +
                  "\n"
                  "  port: 53\n"
                  "  access-control: 127.0.0.0/8 allow\n" +
                  outgoing +
                  "  do-ip4: yes\n"
                  "  do-ip6: " +
                  (options_.ipv6Path ? "yes" : "no") +
                  "\n"
                  "  num-threads: 1\n"
                  "  so-reuseport: no\n"
                  "  username: \"\"\n"
                  "  chroot: \"\"\n"
                  "  directory: \"" +
                  folder_.string() +
                  "\"\n"
                  "  pidfile: \"" +
                  (folder_ / "unbound.pid").string() +
                  "\"\n"
                  "  logfile: \"" +
                  (folder_ / "unbound.log").string() +
                  "\"\n"
                  "  use-syslog: no\n"
                  "  verbosity: 1\n"
                  "  do-daemonize: no\n"
                  "  do-not-query-localhost: no\n"
                  "  local-zone: \"test.\" nodefault\n"
                  "  qname-minimisation: no\n"
                  "  prefetch: no\n"
                  "  infra-keep-probing: yes\n"
                  "  module-config: \"" +
                  (options_.validating ? "validator iterator" : "iterator") + "\"\n" +
                  (options_.validating
                       ? "  trust-anchor-file: \"" + (folder_ / "trust-anchors").string() + "\"\n"
                       : "") +
                  "remote-control:\n"
                  "  control-enable: no\n" +
                  stubs);
    unbound_ = std::make_unique<LabProcess>(
        std::vector<std::string>{"unbound", "-d", "-c", (folder_ / "unbound.conf").string()},
        folder_ / "unbound.out", folder_);
    // unbound answers "localhost" from built-in data, so this probe tests the resolver alone and
    // not the zones behind it.
    if (!dnsServerAnswers(std::string(DnsLabAddresses::resolver) + ":53", "localhost", DnsType::A,
                          10s, [this] { return unbound_->running(); })) {
        throw std::runtime_error(
            "unbound did not come up: " +
            whyNotUp(*unbound_, unbound_->logTail() + readFile(folder_ / "unbound.log")));
    }
}

void DnsLab::mountResolverFiles() {
    writeFile(folder_ / "resolv.conf",
              std::string("nameserver ") + DnsLabAddresses::resolver + "\n");
    // Entries of the host's own file are hidden while this one is mounted, so they cannot answer a
    // name before DNS is asked.
    writeFile(folder_ / "hosts", "127.0.0.1 localhost\n::1 localhost\n");
    // A bind mount covers the system's file without changing it, and the private mount namespace
    // keeps that from the rest of the host.
    if (::mount((folder_ / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) !=
        0) {
        throw std::runtime_error(errnoText("bind-mounting resolv.conf"));
    }
    // Recorded right after its own mount: if the hosts mount below fails, teardown removes this
    // one and leaves the other alone.
    resolvMounted_ = true;
    if (::mount((folder_ / "hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        throw std::runtime_error(errnoText("bind-mounting hosts"));
    }
    hostsMounted_ = true;
}

}  // namespace tavri::lab

/*
 * Answers UDP DNS queries from one background thread, using the sender's own address as the data.
 * The constructor binds the sockets, makes an eventfd and starts serve(), which polls the sockets
 * and passes readable ones to handle(). There a query is parsed, counted, given an action and
 * answered or dropped. The action rules and counts are shared with the callers' threads under
 * mutex_; sockets, zones and endpoints are fixed before the thread starts and are read without it.
 * The destructor wakes the thread through the eventfd and joins it before closing any descriptor.
 */
#include "dns_lab/reflect_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "dns_lab/dns_wire.h"

namespace tavri::lab {
namespace {

// Brings zones, rule fragments and looked-up names to one form, so "Reflect.Example." and
// "reflect.example" compare equal. A lone "." becomes the empty string.
std::string normalName(std::string name) {
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f can have.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// Takes the cause from errno, so it belongs directly after the failing system call, before another
// call can overwrite the value.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::runtime_error(what + ": " + std::system_category().message(errno));
}

}  // namespace

sockaddr_storage parseEndpoint(const std::string& text, socklen_t& length) {
    std::string host;
    std::string port;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:53"
    // gives host "::1" and port "53". The character right after "]" must be that colon.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw std::invalid_argument("bad endpoint: " + text);
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos)
            throw std::invalid_argument("bad endpoint: " + text);
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::uint16_t portNumber = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    // The whole text must be a number that fits 16 bits: an empty port, "53x" and "65536" are all
    // refused. 0 passes and lets the kernel choose a port at bind.
    if (ec != std::errc{} || end != port.data() + port.size())
        throw std::invalid_argument("bad port: " + text);

    // Both pointers view the same zeroed storage, so fields not set below, such as the IPv6 scope
    // id, stay 0. The host must be a numeric address, as inet_pton resolves no names.
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(portNumber);
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(portNumber);
        length = sizeof(sockaddr_in6);
    } else {
        throw std::invalid_argument("bad address: " + text);
    }
    return storage;
}

std::string endpointText(const sockaddr_storage& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    char port[8] = {};
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer);
        // A port has at most five digits, so the eight-byte buffer has room for the terminator,
        // which to_chars does not write itself.
        auto r = std::to_chars(port, port + sizeof port - 1, ntohs(v4->sin_port));
        *r.ptr = '\0';
        return std::string(buffer) + ":" + port;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer);
    auto r = std::to_chars(port, port + sizeof port - 1, ntohs(v6->sin6_port));
    *r.ptr = '\0';
    return "[" + std::string(buffer) + "]:" + port;
}

ReflectDnsServer::ReflectDnsServer(ReflectServerConfig config) : config_(std::move(config)) {
    // Zones are normalised once here because inZone compares them byte for byte.
    for (auto& zone : config_.zones)
        zone = normalName(zone);
    try {
        for (const auto& text : config_.listen) {
            socklen_t length = 0;
            sockaddr_storage address = parseEndpoint(text, length);
            const int fd = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                throwErrno("socket");
            // Stored before bind, so that the catch block below also closes this socket when a
            // later step throws.
            sockets_.push_back(fd);
            if (address.ss_family == AF_INET6) {
                const int on = 1;
                ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            }
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
                throwErrno("bind " + text);
            // Asks the kernel for the address really bound; with port 0 in the config this is how
            // the chosen port gets into endpoints().
            sockaddr_storage bound{};
            socklen_t boundLength = sizeof bound;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
            endpoints_.push_back(endpointText(bound));
        }
        // A poll without timeout needs a descriptor to end it; this eventfd lets the destructor do
        // that.
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0)
            throwErrno("eventfd");
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the sockets opened
        // so far are closed here. The eventfd is the last thing made in the block and needs no
        // closing on this path.
        for (const int fd : sockets_)
            ::close(fd);
        throw;
    }
    // Started last, because serve() reads sockets_ and wakeFd_ without a lock.
    thread_ = std::jthread([this] { serve(); });
}

ReflectDnsServer::~ReflectDnsServer() {
    // An eventfd takes writes of eight bytes, hence the 64-bit value. Any non-zero count makes it
    // readable and ends serve(). The join must come before the closes, or the thread could poll
    // descriptors that are already closed.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    for (const int fd : sockets_)
        ::close(fd);
    ::close(wakeFd_);
}

std::vector<std::string> ReflectDnsServer::endpoints() const {
    // Needs no lock: the list is filled before the thread starts and does not change afterwards.
    return endpoints_;
}

void ReflectDnsServer::setAction(ReflectAction action) {
    std::lock_guard lock(mutex_);
    defaultAction_ = action;
}

void ReflectDnsServer::setActionFor(std::string fragment, ReflectAction action) {
    std::lock_guard lock(mutex_);
    // Appends without replacing an earlier rule for the same fragment; the newer one wins because
    // actionFor searches from the back.
    rules_.emplace_back(normalName(std::move(fragment)), action);
}

int ReflectDnsServer::queriesFor(std::string name) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(normalName(std::move(name)));
    return found == counts_.end() ? 0 : found->second;
}

std::map<std::string, int> ReflectDnsServer::queryCounts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

// The caller must hold mutex_, as handle() does, since rules and default may be changed from other
// threads. A fragment matches anywhere in the name, not just at label borders: "slow" also matches
// "veryslow.example".
ReflectAction ReflectDnsServer::actionFor(const std::string& name) const {
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
        if (name.find(rule->first) != std::string::npos)
            return rule->second;
    }
    return defaultAction_;
}

bool ReflectDnsServer::inZone(const std::string& name) const {
    return std::any_of(config_.zones.begin(), config_.zones.end(), [&](const std::string& zone) {
        // The dot check keeps matches on label borders. With zone "reflect.example" (15
        // characters), "a.reflect.example" (17) has its dot at index 17 - 15 - 1 = 1 and is
        // inside, while "areflect.example" (16) has "a" at index 0 and is outside.
        return name == zone || (name.size() > zone.size() && name.ends_with(zone) &&
                                name[name.size() - zone.size() - 1] == '.');
    });
}

void ReflectDnsServer::serve() {
    std::vector<pollfd> fds;
    for (const int fd : sockets_)
        fds.push_back({fd, POLLIN, 0});
    // The wake descriptor goes last: the stop check reads fds.back(), and the loop over the
    // sockets ends one short of it.
    fds.push_back({wakeFd_, POLLIN, 0});
    while (true) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the sockets, so a stop request wins over queries that are still waiting.
        if (fds.back().revents != 0)
            return;
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) != 0)
                handle(fds[i].fd);
        }
    }
}

void ReflectDnsServer::handle(int socket) {
    std::vector<std::uint8_t> message(4096);
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    // MSG_DONTWAIT matters even after poll: Linux may report a datagram and then discard it for a
    // bad checksum, and a blocking read would then hold the thread where the eventfd cannot wake
    // it.
    const ssize_t got = ::recvfrom(socket, message.data(), message.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (got <= 0)
        return;
    message.resize(static_cast<std::size_t>(got));
    // A message that does not parse as a query gets no reply and is not counted.
    const auto question = parseQuery(message);
    if (!question)
        return;

    ReflectAction action;
    {
        std::lock_guard lock(mutex_);
        // Counted before the drop and zone checks, so dropped and refused queries show up in the
        // counts too. The action is copied under the same lock, and the reply is then built and
        // sent without holding it.
        ++counts_[question->name];
        action = actionFor(question->name);
    }
    if (action == ReflectAction::drop)
        return;

    DnsRcode rcode = DnsRcode::NoError;
    std::vector<std::vector<std::uint8_t>> addresses;
    // Refusal outside the zones takes precedence over servFail and noData, but a drop has already
    // returned above and so applies to names outside the zones too.
    if (!inZone(question->name)) {
        rcode = DnsRcode::Refused;
    } else if (action == ReflectAction::servFail) {
        rcode = DnsRcode::ServFail;
    } else if (action == ReflectAction::answer) {
        if (question->type == static_cast<std::uint16_t>(DnsType::A) && peer.ss_family == AF_INET) {
            // The peer's address is already in network byte order, as a record needs it, so its 4
            // bytes (16 for IPv6) are copied unchanged. If query type and peer family do not pair
            // up, the list stays empty and the reply is NOERROR without records.
            const auto* v4 = reinterpret_cast<const std::uint8_t*>(
                &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr);
            addresses.emplace_back(v4, v4 + 4);
        } else if (question->type == static_cast<std::uint16_t>(DnsType::AAAA) &&
                   peer.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const std::uint8_t*>(
                &reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr);
            addresses.emplace_back(v6, v6 + 16);
        }
    }
    const auto reply = buildResponse(message, *question, rcode, addresses, config_.ttl);
    ::sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
             peerLength);
}

}  // namespace tavri::lab

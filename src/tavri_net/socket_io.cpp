/*
 * Wraps Linux socket calls so that a descriptor closes with its owner, addresses of both IP
 * families share one type, and a received datagram can carry an arrival time on the program's own
 * clock. The family field stored in an address decides which layout the accessors read. A socket
 * needs enableReceiveTimestamps before receiveDatagram can find a kernel stamp, which it then
 * converts by reading both clocks close together. The eventfd helpers carry only a wake-up:
 * signals add up until one drain clears them.
 */
#include "tavri_net/socket_io.h"

#include "tavri_common/clock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tavri::io {

// The source is emptied before this object closes its old descriptor, so two owners never hold the
// same one.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

// Gives up ownership without closing: the caller must close the returned descriptor or hand it to
// another owner.
int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Closes what is held, then takes ownership of the argument; the default -1 just empties the
// object. The argument must not be the descriptor already held, since that one is closed first.
void Fd::reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

// In host byte order; 0 when the address is neither IPv4 nor IPv6, as in a default-constructed
// one.
uint16_t SocketAddress::port() const {
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return 0;
}

// The family must be set first, because it selects the field to write; with any other family the
// call changes nothing.
void SocketAddress::setPort(uint16_t port) {
    if (family() == AF_INET)
        reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
    if (family() == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
}

std::string SocketAddress::hostText() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text,
                  sizeof text);
    } else if (family() == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text,
                  sizeof text);
    }
    return text;
}

// Compares field by field rather than the whole storage, so padding and the IPv6 flow label and
// scope do not count. Two addresses without an IP family are never equal, even when both are
// empty.
bool SocketAddress::sameEndpoint(const SocketAddress& other) const {
    if (family() != other.family() || port() != other.port())
        return false;
    if (family() == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&other.storage)->sin_addr.s_addr;
    }
    if (family() == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&other.storage)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    return false;
}

SocketAddress SocketAddress::fromNumeric(const std::string& host, uint16_t port) {
    SocketAddress address;
    // Both pointers view the same zeroed storage; only the branch whose parse succeeds sets the
    // family and length.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        address.length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        address.length = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("Not a numeric address: '" + host + "'");
    }
    // Has to follow the branches above, since setPort picks its field by the family they set.
    address.setPort(port);
    return address;
}

// Any family other than AF_INET6 gives the IPv4 any-address. Port 0 lets bind choose a free port.
SocketAddress SocketAddress::wildcard(int family) {
    return fromNumeric(family == AF_INET6 ? "::" : "0.0.0.0", 0);
}

std::vector<SocketAddress> resolveHost(const std::string& host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    // Without a socket type every address comes once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (status != 0) {
        // EAI_SYSTEM means the real cause is in errno, so it is read before another call can
        // overwrite it.
        const std::string reason = status == EAI_SYSTEM ? errnoText(errno) : gai_strerror(status);
        throw std::runtime_error("Failed host lookup: '" + host + "' (" + reason + ")");
    }
    std::vector<SocketAddress> addresses;
    for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        // The size check keeps the copy below within the storage.
        if (entry->ai_family != family || entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    // The entries were copied by value, so the list can go before the result is checked and no
    // path leaks it.
    freeaddrinfo(list);
    if (addresses.empty())
        throw std::runtime_error("Failed host lookup: '" + host + "' (no address)");
    return addresses;
}

std::string errnoText(int error) {
    // strerrordesc_np ignores the locale, so logs and reports read the same everywhere.
    const char* text = strerrordesc_np(error);
    if (text != nullptr)
        return text;
    // Unknown error numbers still give a usable text: 9999 becomes "error 9999".
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, error).ptr;
    return "error " + std::string(digits, end);
}

SocketAddress localAddress(int fd) {
    SocketAddress address;
    address.length = sizeof address.storage;
    // On failure the length is 0, which tells the caller that no address was obtained.
    if (getsockname(fd, address.get(), &address.length) != 0)
        address.length = 0;
    return address;
}

// Counts from an arbitrary origin, so only differences between two readings mean anything.
int64_t monotonicMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void enableReceiveTimestamps(int fd) {
    const int one = 1;
    // The result is ignored: without the option datagrams still arrive, just with no arrival time.
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
}

namespace {

struct ClockPair {
    int64_t wallNanos;
    int64_t programMicros;
};

// The wall clock read between two readings of the program's clock, whose
// midpoint stands for the instant of the wall reading. A thread preempted
// between the readings would otherwise shift every stamp mapped with the
// pair by as long as it was off the CPU, so a wide pair is read again.
ClockPair readClockPair(const Clock& clock) {
    constexpr int kAttempts = 8;
    constexpr int64_t kTightMicros = 20;
    ClockPair best{};
    int64_t bestSpan = std::numeric_limits<int64_t>::max();
    // Stops at the first span of 20 microseconds or less; after eight wide readings the narrowest
    // one is used. With readings 1000 and 1010 the span is 10, the midpoint 1005, and the loop
    // ends.
    for (int attempt = 0; attempt < kAttempts && bestSpan > kTightMicros; ++attempt) {
        const int64_t before = clock.epochMicros();
        timespec wall{};
        clock_gettime(CLOCK_REALTIME, &wall);
        const int64_t after = clock.epochMicros();
        const int64_t span = after - before;
        if (span < bestSpan) {
            bestSpan = span;
            best = {int64_t{wall.tv_sec} * 1'000'000'000 + wall.tv_nsec, before + span / 2};
        }
    }
    return best;
}

}  // namespace

std::optional<Datagram> receiveDatagram(int fd, std::span<uint8_t> buffer, const Clock& clock) {
    Datagram datagram;
    iovec io{buffer.data(), buffer.size()};
    // Room for exactly one timestamp message, aligned because the kernel writes a cmsghdr at its
    // start.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &datagram.from.storage;
    message.msg_namelen = sizeof datagram.from.storage;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT keeps this call from blocking even on a blocking socket. Every receive error,
    // not just an empty queue, is reported as no datagram.
    const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (got < 0)
        return std::nullopt;
    datagram.length = static_cast<std::size_t>(got);
    datagram.from.length = message.msg_namelen;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
        const ClockPair now = readClockPair(clock);
        // How long ago it arrived, on the wall clock the kernel stamps with.
        const int64_t ageNanos =
            now.wallNanos - (int64_t{stamp.tv_sec} * 1'000'000'000 + stamp.tv_nsec);
        // A step of the wall clock between arrival and reading can make the age negative or huge;
        // such a stamp is dropped and the arrival time stays empty. Otherwise the age is rounded
        // to the nearest microsecond: 1,234,567 ns gives 1235.
        if (ageNanos >= 0 && ageNanos < 1'000'000'000)
            datagram.arrivalEpochMicros = now.programMicros - (ageNanos + 500) / 1000;
    }
    return datagram;
}

// Starts at 0 and never blocks, so draining without a pending signal returns at once.
Fd makeEventFd() {
    Fd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd.valid())
        throw std::runtime_error("eventfd: " + errnoText(errno));
    return fd;
}

void signalEventFd(int fd) {
    const uint64_t one = 1;
    // A full counter already wakes the reader; nothing is lost by a failed write.
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
}

// One read returns the whole counter and resets it to 0, so three signals sent before a drain
// cause one wake-up, not three.
void drainEventFd(int fd) {
    uint64_t value = 0;
    [[maybe_unused]] auto got = ::read(fd, &value, sizeof value);
}

}  // namespace tavri::io

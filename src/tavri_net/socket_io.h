// tavri_net: small POSIX helpers shared by the engines and the lab servers:
// owned descriptors, resolved addresses, and waits that always end.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavri {
class Clock;
}

namespace tavri::io {

// Owns one file descriptor and closes it once.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    uint16_t port() const;
    void setPort(uint16_t port);
    // Numeric text of the host part ("127.0.0.1", "::1").
    std::string hostText() const;
    // Same family, host and port.
    bool sameEndpoint(const SocketAddress& other) const;

    static SocketAddress fromNumeric(const std::string& host, uint16_t port);
    static SocketAddress wildcard(int family);
};

// The addresses of a host name for one family (AF_INET or AF_INET6), in the
// resolver's order; throws std::runtime_error naming the host when none.
std::vector<SocketAddress> resolveHost(const std::string& host, int family);

// "Connection refused" and the like, independent of the locale.
std::string errnoText(int error);

// The local address a socket is bound to.
SocketAddress localAddress(int fd);

int64_t monotonicMicros();

// Asks the kernel to stamp every datagram when it arrives.
void enableReceiveTimestamps(int fd);

struct Datagram {
    std::size_t length = 0;
    SocketAddress from;
    // When the datagram arrived, on the given clock's epoch scale, from the
    // kernel's stamp; none when the kernel gave none.
    std::optional<int64_t> arrivalEpochMicros;
};

// One datagram without waiting; none when nothing is there. The kernel's
// wall-clock stamp is mapped onto the clock's epoch scale.
std::optional<Datagram> receiveDatagram(int fd, std::span<uint8_t> buffer, const Clock& clock);

// Something besides the socket that a wait must react to at once: the
// worker's command queue. service() runs on the waiting thread.
struct WakeSource {
    int fd = -1;
    std::function<void()> service;
};

Fd makeEventFd();
void signalEventFd(int fd);
void drainEventFd(int fd);

}  // namespace tavri::io

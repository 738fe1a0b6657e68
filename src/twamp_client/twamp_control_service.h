// The client side of TWAMP-Control over TCP: greeting, mode, session
// request, start and stop. Every wait ends: each message has its own
// deadline and a pending command wakes the wait at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavri_net/socket_io.h"
#include "twamp_client/twamp_messages.h"

namespace tavri {

struct TwampContext;

// Time limits of the control exchange; tests shorten them.
struct TwampLimits {
    std::chrono::milliseconds connectTimeout{15'000};
    std::chrono::milliseconds readTimeout{15'000};
};

// Raised when a cancellation arrives during the control exchange; the
// session then ends without sending a packet, as it would after the exchange.
class TwampCancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "cancelled"; }
};

class TwampControlService {
  public:
    // wake: the worker's command queue; cancelled: asked after each wake-up.
    explicit TwampControlService(TwampLimits limits = {}, io::WakeSource wake = {},
                                 std::function<bool()> cancelled = {});

    // Connects, reads Server-Greeting, writes Set-Up-Response, reads Server-Start.
    void startControlSession(TwampContext& context);
    // Writes Request-TW-Session, reads Accept-Session (the context keeps the
    // granted port), writes Start-Sessions, reads Start-Ack.
    void requestSession(TwampContext& context);
    // Closes the connection, first saying Stop-Sessions when the sessions
    // were started (a server in any other state expects no such message);
    // never fails.
    void stopSessions();

    // The same steps on plain values.
    void connect(const std::string& host, uint16_t port, int family);
    ServerGreeting greet();
    // Request-TW-Session and Accept-Session: the granted test port.
    uint16_t requestTestSession(twamp::IpVersion version, uint16_t senderPort,
                                uint32_t packetSizeBytes);
    // Start-Sessions and Start-Ack.
    void startSessions();

    // After Start-Ack the server has nothing to say until the client stops
    // the sessions, so the end of the connection is the server ending them,
    // as a server process that dies does. Anything it sends instead is read
    // and dropped. Never blocks.
    bool serverEndedSession();
    // The control connection, for a wait that watches it.
    int socketFd() const { return socket_.get(); }

    const std::optional<ServerGreeting>& greeting() const { return greeting_; }
    bool connected() const { return socket_.valid(); }
    // The two ends of the control connection once connected. A name may
    // stand for several hosts: the test packets must run between these two,
    // the only ones the server knows of for this session.
    const io::SocketAddress& localAddress() const { return localAddress_; }
    const io::SocketAddress& peerAddress() const { return peerAddress_; }

  private:
    // Exactly size octets, assembled from as many reads as it takes.
    std::vector<uint8_t> readMessage(std::size_t size);
    void writeMessage(std::span<const uint8_t> bytes);
    // Waits until fd has the events or the deadline passes; false on time-out.
    bool waitFor(short events, int64_t deadlineMicros);

    TwampLimits limits_;
    io::WakeSource wake_;
    std::function<bool()> cancelled_;
    io::Fd socket_;
    io::SocketAddress localAddress_;
    io::SocketAddress peerAddress_;
    std::optional<ServerGreeting> greeting_;
    bool sessionsStarted_ = false;
};

}  // namespace tavri

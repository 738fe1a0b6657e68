// A TWAMP server for the lab: TWAMP-Control (server side, unauthenticated
// mode) and the session reflector, on one thread with one poll loop. Tests
// start it in-process on an ephemeral port; it misbehaves on request.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavri::lab {

struct TwampLabOptions {
    // Numeric address to listen on: "127.0.0.1", "::1", "::" for both families.
    std::string bindAddress = "127.0.0.1";
    uint16_t controlPort = 0;

    // Modes offered in Server-Greeting (0: refuses to talk, 2: authenticated only).
    uint32_t modes = 1 | 64;
    // Accept a connection and never send a byte.
    bool silentAfterConnect = false;
    // Accept codes of Server-Start, Accept-Session and Start-Ack.
    uint8_t serverStartAccept = 0;
    uint8_t acceptSessionAccept = 0;
    uint8_t startAckAccept = 0;
    // Port announced in Accept-Session instead of the reflector's own.
    std::optional<uint16_t> announcedPort;
    // Write each control message in pieces of this many octets, a gap apart.
    std::size_t controlChunkSize = 0;
    std::chrono::milliseconds controlChunkGap{15};
    // Send Start-Ack right behind Accept-Session, in the same segment.
    bool joinStartAck = false;
    // Runs on the server thread for every control connection accepted, before
    // the greeting goes out: a test changes there what the server's name
    // resolves to, as a rotating DNS answer would between two lookups.
    std::function<void()> onControlAccepted;

    // Added to every reflection before the reflector "receives" it, so it
    // counts in the round-trip time like path delay would.
    std::chrono::microseconds addedDelay{0};
    // Plus a uniformly random delay up to this much.
    std::chrono::microseconds randomDelay{0};
    double dropRate = 0.0;
    double duplicateRate = 0.0;
    // Octets added to (or taken from) the length of every reflection, whose
    // own length is that of the test packet in the symmetrical-size mode and
    // 27 octets more (the reflector's longer header) in the plain one.
    int reflectionSizeDelta = 0;
    // Reflect from another UDP port than the granted one.
    bool reflectFromWrongPort = false;
    // Added to the sender sequence number in every reflection.
    uint32_t senderSequenceOffset = 0;
    // The server going away mid-train, as when its process is killed: after
    // this many test packets of a session its control connection is closed
    // and its reflector with it, so the later packets are refused.
    std::optional<int> closeControlAfterPackets;
    // Only the reflector goes after this many test packets; the control
    // connection stays open.
    std::optional<int> closeReflectorAfterPackets;
    uint64_t seed = 1;
};

struct TwampLabStats {
    int connectionsAccepted = 0;
    int connectionsClosed = 0;
    std::vector<uint32_t> setUpModes;
    std::vector<std::array<uint8_t, 112>> sessionRequests;
    std::vector<uint16_t> reflectorPorts;
    // Test packets from the control connection's client; those from any
    // other host are not reflected (the session request named no addresses).
    int testPacketsReceived = 0;
    int testPacketsFromOtherHosts = 0;
    int reflectionsSent = 0;
    // The length of every reflection sent.
    std::vector<std::size_t> reflectionSizes;
    int stopSessionsReceived = 0;
    // Sender sequence numbers of the received test packets, in arrival order.
    std::vector<uint32_t> receivedSequences;
    // When the server last closed a control connection of its own accord
    // (monotonic clock, microseconds).
    std::optional<int64_t> controlClosedAtMicros;
};

class TwampLabServer {
  public:
    explicit TwampLabServer(TwampLabOptions options = {});
    ~TwampLabServer();
    TwampLabServer(const TwampLabServer&) = delete;
    TwampLabServer& operator=(const TwampLabServer&) = delete;

    // Binds and starts the server thread; throws when the address is unusable.
    void start();
    void stop();

    uint16_t controlPort() const;
    TwampLabStats stats() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavri::lab

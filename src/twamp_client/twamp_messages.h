// TWAMP-Control messages and TWAMP-Test packets as octets (unauthenticated
// mode), and the NTP timestamps they carry. Pure functions: no sockets here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace tavri {

// A session failure; what() is the text that ends up in the session's error.
class TwampFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The session's own refusals and checks ("Exception: " + message).
TwampFailure twampGeneralFailure(const std::string& message);
// Time-outs and socket trouble ("SocketException: " + message).
TwampFailure twampSocketFailure(const std::string& message);

namespace twamp {

inline constexpr std::size_t kServerGreetingSize = 64;
inline constexpr std::size_t kSetUpResponseSize = 164;
inline constexpr std::size_t kServerStartSize = 48;
inline constexpr std::size_t kRequestSessionSize = 112;
inline constexpr std::size_t kAcceptSessionSize = 48;
inline constexpr std::size_t kStartSessionsSize = 32;
inline constexpr std::size_t kStartAckSize = 32;
inline constexpr std::size_t kStopSessionsSize = 32;

inline constexpr uint32_t kModeUnauthenticated = 1;
// Reflected packets as long as the sent ones (symmetrical size).
inline constexpr uint32_t kModeSymmetricalSize = 64;

inline constexpr uint8_t kCommandStartSessions = 2;
inline constexpr uint8_t kCommandStopSessions = 3;
inline constexpr uint8_t kCommandRequestSession = 5;

inline constexpr uint16_t kProposedReceiverPort = 862;
inline constexpr uint32_t kMinPacketSize = 128;
inline constexpr uint32_t kMaxPacketSize = 65'400;
// Octets of a sent test packet before its padding.
inline constexpr uint32_t kSenderHeaderSize = 14;
// The sender's Error Estimate: multiplier 1, scale 0, S bit clear (the clock
// is not known to be synchronised). A multiplier of 0 marks a packet that
// a receiver must treat as corrupt and discard.
inline constexpr uint16_t kSenderErrorEstimate = 0x0001;
// Octets of a reflected packet that are read.
inline constexpr std::size_t kReflectedHeaderSize = 36;

// Seconds between 1900-01-01 (the NTP epoch) and 1970-01-01.
inline constexpr int64_t kNtpUnixOffsetSeconds = 2'208'988'800;

struct NtpTimestamp {
    uint32_t seconds = 0;
    uint32_t fraction = 0;
    bool operator==(const NtpTimestamp&) const = default;
};

// A local time in microseconds since the Unix epoch as an NTP timestamp.
NtpTimestamp toNtpTimestamp(int64_t epochMicros);

// An NTP timestamp as microseconds since the Unix epoch. The 32-bit seconds
// wrap every 136 years; the era chosen is the one that puts the time nearest
// to referenceMicros (the local clock), so times after 2036 stay right.
int64_t timestampToMicrosec(uint32_t seconds, uint32_t fraction, int64_t referenceMicros);

void putUint16(std::span<uint8_t> out, std::size_t offset, uint16_t value);
void putUint32(std::span<uint8_t> out, std::size_t offset, uint32_t value);
uint16_t getUint16(std::span<const uint8_t> in, std::size_t offset);
uint32_t getUint32(std::span<const uint8_t> in, std::size_t offset);

}  // namespace twamp

// The first message of the server.
struct ServerGreeting {
    uint32_t modes = 0;
    uint32_t count = 0;
    std::array<uint8_t, 16> challenges{};
    std::array<uint8_t, 16> salt{};
    std::array<uint8_t, 12> mbz{};

    // Reads the 64 octets of a Server-Greeting.
    static ServerGreeting parse(std::span<const uint8_t> bytes);
    // Fails unless the server offers the unauthenticated mode.
    void requireUnauthenticated() const;
    std::string toString() const;
};

namespace twamp {

// The mode the client answers with: unauthenticated, plus symmetrical size
// when the server offers it.
uint32_t chooseMode(uint32_t serverModes);

std::array<uint8_t, kSetUpResponseSize> buildSetUpResponse(uint32_t serverModes);

// The Accept field of a Server-Start; the session fails unless it is 0.
uint8_t parseServerStartAccept(std::span<const uint8_t> bytes);

enum class IpVersion : uint8_t { v4 = 4, v6 = 6 };

std::array<uint8_t, kRequestSessionSize> buildRequestTwSession(IpVersion version,
                                                               uint16_t senderPort,
                                                               uint32_t packetSizeBytes);

struct AcceptSession {
    uint8_t accept = 0;
    uint16_t port = 0;
};
AcceptSession parseAcceptSession(std::span<const uint8_t> bytes);

std::array<uint8_t, kStartSessionsSize> buildStartSessions();
uint8_t parseStartAckAccept(std::span<const uint8_t> bytes);
std::array<uint8_t, kStopSessionsSize> buildStopSessions();

// Writes the sequence number, the send time and the error estimate into a
// test packet whose other octets stay as they are (zero).
void writeTestPacketHeader(std::span<uint8_t> packet, uint32_t sequence, NtpTimestamp sent);

// The fields of a reflected packet, times already in Unix microseconds.
struct ReflectedFields {
    uint32_t reflectorSequence = 0;
    int64_t reflectorSendTimeUs = 0;
    int64_t reflectorRecvTimeUs = 0;
    uint32_t senderSequence = 0;
    int64_t senderTimeUs = 0;
};
// Nothing for a datagram shorter than the fields read.
std::optional<ReflectedFields> parseReflectedPacket(std::span<const uint8_t> datagram,
                                                    int64_t referenceMicros);

}  // namespace twamp
}  // namespace tavri

/*
 * Builds the client's outgoing TWAMP-Control messages as zeroed fixed-size arrays, decodes the
 * server's replies at fixed offsets, and fills and reads the test packets. Replies on the control
 * connection pass a length check that throws, while a short reflected packet just yields nothing.
 * Multi-octet fields go through the big-endian put and get helpers, which check no bounds, so
 * their callers must ensure the size. No state is kept between calls. Times lose their era on the
 * way out and get it back from a reference time on the way in.
 */
#include "twamp_client/twamp_messages.h"
#include "tavri_common/integer_division.h"
#include "tavri_common/number.h"

#include <algorithm>

namespace tavri {

TwampFailure twampGeneralFailure(const std::string& message) {
    return TwampFailure("Exception: " + message);
}

TwampFailure twampSocketFailure(const std::string& message) {
    return TwampFailure("SocketException: " + message);
}

namespace twamp {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr uint64_t kEraSeconds = uint64_t{1} << 32;

// Sets a lower bound only: extra octets are accepted and ignored. A 40-octet Server-Start gives
// "Server-Start too short: 40 of 48 octets".
void requireSize(std::span<const uint8_t> bytes, std::size_t size, const char* what) {
    if (bytes.size() < size) {
        throw TwampFailure(std::string(what) + " too short: " + number::integerText(bytes.size()) +
                           " of " + number::integerText(size) + " octets");
    }
}

}  // namespace

NtpTimestamp toNtpTimestamp(int64_t epochMicros) {
    // Floor division keeps micros within 0 to 999999 even before 1970: -1 becomes second -1 plus
    // 999999, where truncation would leave a negative remainder for the unsigned cast.
    const int64_t wholeSeconds = floorDiv(epochMicros, kMicrosPerSecond);
    const auto micros = static_cast<uint64_t>(epochMicros - wholeSeconds * kMicrosPerSecond);
    // Rounded to the nearest 2^-32 s; micros < 10^6 keeps the fraction below 2^32.
    const uint64_t fraction = ((micros << 32) + kMicrosPerSecond / 2) / kMicrosPerSecond;
    // The narrowing cast wraps the seconds modulo 2^32, which drops the era; timestampToMicrosec
    // has to recover it.
    return {static_cast<uint32_t>(static_cast<uint64_t>(wholeSeconds + kNtpUnixOffsetSeconds)),
            static_cast<uint32_t>(fraction)};
}

int64_t timestampToMicrosec(uint32_t seconds, uint32_t fraction, int64_t referenceMicros) {
    const int64_t referenceNtp =
        floorDiv(referenceMicros, kMicrosPerSecond) + kNtpUnixOffsetSeconds;
    const auto era = static_cast<int64_t>(kEraSeconds);
    // The era that brings these seconds nearest to the reference.
    const int64_t k = floorDiv(referenceNtp - static_cast<int64_t>(seconds) + era / 2, era);
    // With the reference 10 s into era 1, seconds 4294967290 gives k = 0, a time 16 s earlier,
    // while seconds 5 gives k = 1, 5 s earlier.
    const int64_t fullSeconds = static_cast<int64_t>(seconds) + k * era;
    // Rounding undoes toNtpTimestamp exactly, to the microsecond. A fraction close to 2^32 can
    // round up to 1000000, which the sum below carries into the next second.
    const auto micros =
        static_cast<int64_t>((uint64_t{fraction} * kMicrosPerSecond + (uint64_t{1} << 31)) >> 32);
    return (fullSeconds - kNtpUnixOffsetSeconds) * kMicrosPerSecond + micros;
}

void putUint16(std::span<uint8_t> out, std::size_t offset, uint16_t value) {
    out[offset] = static_cast<uint8_t>(value >> 8);
    out[offset + 1] = static_cast<uint8_t>(value);
}

void putUint32(std::span<uint8_t> out, std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint16_t getUint16(std::span<const uint8_t> in, std::size_t offset) {
    return static_cast<uint16_t>((in[offset] << 8) | in[offset + 1]);
}

uint32_t getUint32(std::span<const uint8_t> in, std::size_t offset) {
    // Each octet is widened before the shift, since a value of 128 or more shifted by 24 would not
    // fit a signed int.
    return (uint32_t{in[offset]} << 24) | (uint32_t{in[offset + 1]} << 16) |
           (uint32_t{in[offset + 2]} << 8) | uint32_t{in[offset + 3]};
}

uint32_t chooseMode(uint32_t serverModes) {
    // Offered modes 71 (64 + 4 + 2 + 1) are answered with 65. Without bit 0 in the offer the
    // answer lacks it too, so requireUnauthenticated has to run first.
    return serverModes & (kModeUnauthenticated | kModeSymmetricalSize);
}

std::array<uint8_t, kSetUpResponseSize> buildSetUpResponse(uint32_t serverModes) {
    std::array<uint8_t, kSetUpResponseSize> out{};
    putUint32(out, 0, chooseMode(serverModes));
    return out;
}

uint8_t parseServerStartAccept(std::span<const uint8_t> bytes) {
    requireSize(bytes, kServerStartSize, "Server-Start");
    // Accept follows 15 other octets here, whereas Accept-Session and Start-Ack carry it in octet
    // 0.
    return bytes[15];
}

std::array<uint8_t, kRequestSessionSize> buildRequestTwSession(IpVersion version,
                                                               uint16_t senderPort,
                                                               uint32_t packetSizeBytes) {
    std::array<uint8_t, kRequestSessionSize> out{};
    out[0] = kCommandRequestSession;
    out[1] = static_cast<uint8_t>(version) & 0x0F;
    putUint16(out, 12, senderPort);
    putUint16(out, 14, kProposedReceiverPort);
    // The request states the padding, not the packet length: 128 octets become 114. A size below
    // 14 would wrap around to a huge unsigned value.
    putUint32(out, 64, packetSizeBytes - kSenderHeaderSize);
    return out;
}

AcceptSession parseAcceptSession(std::span<const uint8_t> bytes) {
    requireSize(bytes, kAcceptSessionSize, "Accept-Session");
    // The port is read whatever Accept says, so callers must check accept before using it.
    return {bytes[0], getUint16(bytes, 2)};
}

std::array<uint8_t, kStartSessionsSize> buildStartSessions() {
    std::array<uint8_t, kStartSessionsSize> out{};
    out[0] = kCommandStartSessions;
    return out;
}

uint8_t parseStartAckAccept(std::span<const uint8_t> bytes) {
    requireSize(bytes, kStartAckSize, "Start-Ack");
    return bytes[0];
}

std::array<uint8_t, kStopSessionsSize> buildStopSessions() {
    std::array<uint8_t, kStopSessionsSize> out{};
    out[0] = kCommandStopSessions;
    // Accept 0 (normal end) and one session.
    putUint32(out, 4, 1);
    return out;
}

// Needs at least 14 octets. runTrain reuses one buffer for the whole train, so all four fields are
// rewritten for each packet.
void writeTestPacketHeader(std::span<uint8_t> packet, uint32_t sequence, NtpTimestamp sent) {
    putUint32(packet, 0, sequence);
    putUint32(packet, 4, sent.seconds);
    putUint32(packet, 8, sent.fraction);
    putUint16(packet, 12, kSenderErrorEstimate);
}

std::optional<ReflectedFields> parseReflectedPacket(std::span<const uint8_t> datagram,
                                                    int64_t referenceMicros) {
    // Returns nothing instead of throwing, so a stray datagram doesn't end the session. The last
    // field read, at 28, ends exactly at octet 36.
    if (datagram.size() < kReflectedHeaderSize)
        return std::nullopt;
    auto time = [&](std::size_t offset) {
        return timestampToMicrosec(getUint32(datagram, offset), getUint32(datagram, offset + 4),
                                   referenceMicros);
    };
    ReflectedFields fields;
    fields.reflectorSequence = getUint32(datagram, 0);
    // The reflector's send time precedes its receive time in the packet, though it happened later;
    // swapping the offsets would flip the sign of the reflector's delay in rttUs.
    fields.reflectorSendTimeUs = time(4);
    fields.reflectorRecvTimeUs = time(16);
    fields.senderSequence = getUint32(datagram, 24);
    // The sender's own time comes back in the packet, so the round trip can be computed without a
    // table of sent packets.
    fields.senderTimeUs = time(28);
    return fields;
}

}  // namespace twamp

ServerGreeting ServerGreeting::parse(std::span<const uint8_t> bytes) {
    twamp::requireSize(bytes, twamp::kServerGreetingSize, "Server-Greeting");
    ServerGreeting greeting;
    // The 12 octets before the modes are skipped. The fields from here on are contiguous and end
    // at octet 64, the size checked above.
    greeting.modes = twamp::getUint32(bytes, 12);
    std::copy_n(bytes.begin() + 16, 16, greeting.challenges.begin());
    std::copy_n(bytes.begin() + 32, 16, greeting.salt.begin());
    greeting.count = twamp::getUint32(bytes, 48);
    std::copy_n(bytes.begin() + 52, 12, greeting.mbz.begin());
    return greeting;
}

void ServerGreeting::requireUnauthenticated() const {
    // Zero would fail the bit test below as well; testing it first gives a refusing server its own
    // message.
    if (modes == 0)
        throw twampGeneralFailure("TWAMP Server doesn't want to communicate. Ending test.");
    if ((modes & twamp::kModeUnauthenticated) == 0) {
        throw twampGeneralFailure("TWAMP Server doesn't support unauthenticated mode.");
    }
}

std::string ServerGreeting::toString() const {
    auto list = [](const auto& octets) {
        std::string text = "[";
        for (std::size_t i = 0; i < octets.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += number::integerText(octets[i]);
        }
        return text + "]";
    };
    return "modes = " + number::integerText(modes) + "\ncount = " + number::integerText(count) +
           "\nchallenges = " + list(challenges) + "\nsalt = " + list(salt) + "\nmbz = " + list(mbz);
}

}  // namespace tavri

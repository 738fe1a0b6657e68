/*
 * Checks the TWAMP message code on byte buffers alone, with no sockets. Messages the client sends
 * are built and then read back at fixed offsets; messages it receives are laid out by hand with
 * putUint16 and putUint32 and then parsed. Timestamp conversion underlies the test packets in both
 * directions, and it needs a reference time, here mostly kNow, to settle which NTP era a 32-bit
 * seconds count belongs to.
 */
#include <gtest/gtest.h>

#include <vector>

#include "twamp_client/twamp_messages.h"

namespace tavri {
namespace {

using namespace twamp;

// 2026-01-01T00:00:00Z, the local clock's era for these cases.
constexpr int64_t kNow = 1'767'225'600'000'000;

TEST(NtpTimestamp, ConvertsToUnixMicroseconds) {
    struct Case {
        uint32_t seconds;
        uint32_t fraction;
        int64_t reference;
        int64_t micros;
    };
    // NTP seconds count from 1900 and Unix seconds from 1970, 2'208'988'800 later, so
    // 3'471'292'800 becomes 1'262'304'000. The count wraps at 2^32: a 5 in the next era stands for
    // 4'294'967'301, which gives 2'085'978'501.
    const Case cases[] = {
        {3'471'292'800u, 0, kNow, 1'262'304'000'000'000},
        {3'471'292'800u, 1u << 31, kNow, 1'262'304'000'500'000},
        // The largest fraction rounds up to the next whole second.
        {3'471'292'800u, 0xFFFFFFFFu, kNow, 1'262'304'001'000'000},
        // A time just after the wrap of 2036 seen from 2036 belongs to the next era.
        {5, 0, 2'085'978'490'000'000, 2'085'978'501'000'000},
        // The last seconds before the wrap, seen just after it, stay in the old era.
        {4'294'967'290u, 0, 2'085'978'501'000'000, 2'085'978'490'000'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timestampToMicrosec(c.seconds, c.fraction, c.reference), c.micros)
            << c.seconds << "/" << c.fraction;
    }
}

TEST(NtpTimestamp, RoundTripsLocalTimes) {
    // The last time lies past the 2036 wrap, so its NTP seconds are just 5; kNow is some ten years
    // earlier, well under half an era, and must still pick the later era. A microsecond spans
    // about 4'295 fraction steps, so the round trip can be exact.
    const int64_t times[] = {kNow, kNow + 1, kNow + 999'999, kNow + 123'456, 2'085'978'501'000'007};
    for (int64_t t : times) {
        const NtpTimestamp ntp = toNtpTimestamp(t);
        EXPECT_EQ(timestampToMicrosec(ntp.seconds, ntp.fraction, kNow), t);
    }
    EXPECT_EQ(toNtpTimestamp(1'262'304'000'500'000), (NtpTimestamp{3'471'292'800u, 1u << 31}));
}

TEST(ServerGreeting, ReadsFieldsAndRefusesWhatItCannotSpeak) {
    std::vector<uint8_t> bytes(kServerGreetingSize, 0);
    putUint32(bytes, 12, 0x41);
    bytes[16] = 7;  // challenge
    bytes[32] = 9;  // salt
    putUint32(bytes, 48, 1024);
    const ServerGreeting greeting = ServerGreeting::parse(bytes);
    EXPECT_EQ(greeting.modes, 0x41u);
    EXPECT_EQ(greeting.count, 1024u);
    EXPECT_EQ(greeting.challenges[0], 7);
    EXPECT_EQ(greeting.salt[0], 9);
    EXPECT_NO_THROW(greeting.requireUnauthenticated());
    EXPECT_EQ(greeting.toString().substr(0, 23), "modes = 65\ncount = 1024");

    struct Case {
        uint32_t modes;
        const char* message;
    };
    // Bit 1 decides: 4 | 64 is refused although 64 is a mode bit the client can use, and an offer
    // of 0 gets a message of its own.
    const Case refusals[] = {
        {0, "Exception: TWAMP Server doesn't want to communicate. Ending test."},
        {2, "Exception: TWAMP Server doesn't support unauthenticated mode."},
        {4 | 64, "Exception: TWAMP Server doesn't support unauthenticated mode."},
    };
    for (const Case& c : refusals) {
        ServerGreeting refusing;
        refusing.modes = c.modes;
        try {
            refusing.requireUnauthenticated();
            ADD_FAILURE() << "modes " << c.modes << " accepted";
        } catch (const TwampFailure& failure) {
            EXPECT_STREQ(failure.what(), c.message);
        }
    }
    // One octet less than a whole greeting must throw, even though the fields checked above all
    // lie within the first 52.
    EXPECT_THROW(ServerGreeting::parse(std::span(bytes.data(), 63)), TwampFailure);
}

TEST(ControlMessages, SetUpResponseOffersOnlyWhatBothSpeak) {
    // The answer is the offer masked with 0x41, so 0x1F leaves 1 and bits unknown to the client
    // are never echoed.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x41, 0x41}, {0x1F, 1}, {1, 1}, {0x7F, 0x41}, {0xFFFFFFFF, 0x41}};
    for (auto [server, chosen] : cases) {
        const auto message = buildSetUpResponse(server);
        EXPECT_EQ(getUint32(message, 0), chosen) << server;
        EXPECT_TRUE(
            std::all_of(message.begin() + 4, message.end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST(ControlMessages, RequestSessionCarriesVersionPortsAndPadding) {
    struct Case {
        IpVersion version;
        uint32_t size;
        uint8_t ipvn;
        uint32_t padding;
    };
    // Padding is the packet size less the 14 octets of the sender's header (sequence 4, timestamp
    // 8, error estimate 2): 128 - 14 = 114.
    const Case cases[] = {{IpVersion::v4, 128, 4, 114},
                          {IpVersion::v6, 128, 6, 114},
                          {IpVersion::v4, 65'400, 4, 65'386}};
    for (const Case& c : cases) {
        const auto request = buildRequestTwSession(c.version, 40'001, c.size);
        EXPECT_EQ(request[0], 5);
        EXPECT_EQ(request[1], c.ipvn);
        EXPECT_EQ(getUint16(request, 12), 40'001);
        EXPECT_EQ(getUint16(request, 14), 862);
        EXPECT_EQ(getUint32(request, 64), c.padding);
        // Each index is the first octet of a field that stays zero, among them the addresses at 16
        // and 32: the session then uses those of the control connection.
        for (std::size_t i : {2u, 3u, 4u, 8u, 16u, 32u, 48u, 68u, 76u, 84u, 88u, 96u})
            EXPECT_EQ(request[i], 0) << i;
    }
    EXPECT_EQ(buildStartSessions()[0], 2);
    const auto stop = buildStopSessions();
    EXPECT_EQ(stop[0], 3);
    EXPECT_EQ(getUint32(stop, 4), 1u);
}

TEST(ControlMessages, ReadsAcceptFieldsAtTheirOffsets) {
    std::vector<uint8_t> start(kServerStartSize, 0);
    start[15] = 3;
    EXPECT_EQ(parseServerStartAccept(start), 3);

    // The 0xEE filling exposes a wrong offset or width, since any stray octet would change the
    // accept value or the port.
    std::vector<uint8_t> accept(kAcceptSessionSize, 0xEE);
    accept[0] = 0;
    putUint16(accept, 2, 20'000);
    const AcceptSession session = parseAcceptSession(accept);
    EXPECT_EQ(session.accept, 0);
    EXPECT_EQ(session.port, 20'000);

    std::vector<uint8_t> ack(kStartAckSize, 0);
    ack[0] = 1;
    EXPECT_EQ(parseStartAckAccept(ack), 1);
    EXPECT_THROW(parseStartAckAccept(std::span(ack.data(), 31)), TwampFailure);
}

TEST(TestPackets, SenderHeaderAndReflectedFields) {
    std::vector<uint8_t> sent(128, 0);
    const NtpTimestamp t1 = toNtpTimestamp(kNow + 250'000);
    writeTestPacketHeader(sent, 77, t1);
    EXPECT_EQ(getUint32(sent, 0), 77u);
    EXPECT_EQ(getUint32(sent, 4), t1.seconds);
    EXPECT_EQ(getUint32(sent, 8), t1.fraction);
    // Error Estimate: multiplier 1, scale 0, unsynchronised; a zero multiplier is invalid.
    EXPECT_EQ(sent[12], 0x00);
    EXPECT_EQ(sent[13], 0x01);
    EXPECT_TRUE(std::all_of(sent.begin() + 14, sent.end(), [](uint8_t b) { return b == 0; }));

    std::vector<uint8_t> reflected(128, 0);
    auto putTime = [&](std::size_t offset, int64_t micros) {
        const NtpTimestamp ntp = toNtpTimestamp(micros);
        putUint32(reflected, offset, ntp.seconds);
        putUint32(reflected, offset + 4, ntp.fraction);
    };
    // A sequence number above the signed 32-bit range shows that it is read as unsigned. The three
    // times below differ, so swapped timestamp fields would fail.
    putUint32(reflected, 0, 4'000'000'000u);
    putTime(4, kNow + 3'000);
    putTime(16, kNow + 1'000);
    putUint32(reflected, 24, 77);
    putTime(28, kNow);
    const auto fields = parseReflectedPacket(reflected, kNow);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->reflectorSequence, 4'000'000'000u);
    EXPECT_EQ(fields->reflectorSendTimeUs, kNow + 3'000);
    EXPECT_EQ(fields->reflectorRecvTimeUs, kNow + 1'000);
    EXPECT_EQ(fields->senderSequence, 77u);
    EXPECT_EQ(fields->senderTimeUs, kNow);
    // The sender timestamp fills octets 28 to 35, so 35 octets cut off its last one; a short
    // packet yields an empty result instead of an exception.
    EXPECT_FALSE(parseReflectedPacket(std::span(reflected.data(), 35), kNow));
}

}  // namespace
}  // namespace tavri

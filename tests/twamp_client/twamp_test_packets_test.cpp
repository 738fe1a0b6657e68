// The test packets as they travel: what the sender puts on the wire, from
// where, what the lab's reflector says of its own clock, and how long the
// reflections of each mode are.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>

#include "tavri_common/clock.h"
#include "twamp_client/twamp_control_service.h"
#include "twamp_session_support.h"

namespace tavri {
namespace {

using io::SocketAddress;

// A plain UDP socket standing where the reflector would: it sees the packets as sent.
struct Catcher {
    io::Fd socket;
    uint16_t port = 0;

    explicit Catcher(const std::string& host) {
        const SocketAddress address = SocketAddress::fromNumeric(host, 0);
        socket.reset(::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (::bind(socket.get(), address.get(), address.length) != 0)
            throw std::runtime_error("bind: " + io::errnoText(errno));
        port = io::localAddress(socket.get()).port();
    }

    std::optional<std::pair<std::vector<uint8_t>, SocketAddress>> next() {
        pollfd wait{socket.get(), POLLIN, 0};
        if (::poll(&wait, 1, 2'000) != 1)
            return std::nullopt;
        std::vector<uint8_t> bytes(65'536);
        SocketAddress from;
        from.length = sizeof from.storage;
        const ssize_t got =
            ::recvfrom(socket.get(), bytes.data(), bytes.size(), 0, from.get(), &from.length);
        if (got < 0)
            return std::nullopt;
        bytes.resize(static_cast<std::size_t>(got));
        return std::pair{bytes, from};
    }
};

TEST(SentTestPackets, CarryAValidErrorEstimateAndLeaveFromTheControlConnectionsAddress) {
    Catcher reflector("127.0.0.1");
    TwampContext context = smallTrain("127.0.0.1", 9, IpFamily::ipv4, 3);
    context.lossThresholdUs = 10'000;
    TwampTestService service;
    // Any address of the loopback net is this host's: one that a wildcard socket would
    // never send from shows that the socket is bound to the control connection's end.
    service.createTestSocket(context, SocketAddress::fromNumeric("127.0.0.5", 4321),
                             SocketAddress::fromNumeric("127.0.0.1", 862));
    ASSERT_TRUE(context.serverAddress);
    EXPECT_EQ(context.serverAddress->hostText(), "127.0.0.1");
    context.reflectorPort = reflector.port;
    EXPECT_FALSE(service.runTrain(context));

    for (uint32_t sequence = 0; sequence < 3; ++sequence) {
        const auto packet = reflector.next();
        ASSERT_TRUE(packet) << "packet " << sequence << " never came";
        const auto& [bytes, from] = *packet;
        ASSERT_EQ(bytes.size(), 128u);
        EXPECT_EQ(twamp::getUint32(bytes, 0), sequence);
        // Multiplier 1, scale 0, S clear: a zero multiplier would make the reflector drop it.
        EXPECT_EQ(bytes[12], 0x00);
        EXPECT_EQ(bytes[13], 0x01);
        EXPECT_EQ(from.hostText(), "127.0.0.5");
        EXPECT_EQ(from.port(), *context.senderPort);
    }
}

// The lab's reflector as a strict client reads it: a zero multiplier in its own Error
// Estimate would mark every reflection as corrupt.
TEST(ReflectedTestPackets, CarryAValidErrorEstimateOfTheReflector) {
    lab::TwampLabServer server;
    server.start();
    TwampControlService control;
    control.connect("127.0.0.1", server.controlPort(), AF_INET);
    control.greet();
    Catcher sender("127.0.0.1");
    const uint16_t reflectorPort =
        control.requestTestSession(twamp::IpVersion::v4, sender.port, 128);
    control.startSessions();

    std::vector<uint8_t> packet(128, 0);
    twamp::writeTestPacketHeader(packet, 0, twamp::toNtpTimestamp(Clock::system().epochMicros()));
    const SocketAddress reflector = SocketAddress::fromNumeric("127.0.0.1", reflectorPort);
    ASSERT_EQ(::sendto(sender.socket.get(), packet.data(), packet.size(), 0, reflector.get(),
                       reflector.length),
              static_cast<ssize_t>(packet.size()))
        << io::errnoText(errno);
    const auto reflection = sender.next();
    ASSERT_TRUE(reflection) << "no reflection came";
    const auto& bytes = reflection->first;
    ASSERT_GE(bytes.size(), 38u);
    // S clear (not known to be synchronised), Z clear (NTP), multiplier 1.
    EXPECT_EQ(bytes[12] & 0xC0, 0);
    EXPECT_EQ(bytes[13], 1);
    // The unit is the smallest power of two that covers the lab's microsecond stamps.
    const double errorSeconds = std::ldexp(bytes[13], (bytes[12] & 0x3F) - 32);
    EXPECT_GE(errorSeconds, 1e-6);
    EXPECT_LT(errorSeconds, 2e-6);
    // The sender's own estimate comes back as it was sent.
    EXPECT_EQ(twamp::getUint16(bytes, 36), twamp::kSenderErrorEstimate);
    control.stopSessions();
}

// The reflector answers at the length the agreed mode gives; only the symmetrical-size
// mode gives the length sent, and any other length is no answer of ours.
TEST(ReflectedTestPackets, TakeTheLengthOfTheAgreedMode) {
    struct Case {
        const char* name;
        uint32_t offeredModes;
        std::size_t reflectionSize;
        std::size_t rows;
    };
    const Case cases[] = {
        {"symmetrical size", 1 | 64, 128, 6},
        {"unauthenticated only", 1, 155, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lab::TwampLabServer server(with([&](auto& o) { o.modes = c.offeredModes; }));
        server.start();
        const Session session =
            runSession(smallTrain("127.0.0.1", server.controlPort(), IpFamily::ipv4, 6));
        EXPECT_EQ(session.result->status, Status::ok) << errorMessage(session);
        EXPECT_EQ(twampResult(session).values.size(), c.rows);
        EXPECT_EQ(session.samples.size(), c.rows);
        const lab::TwampLabStats stats = server.stats();
        EXPECT_EQ(stats.testPacketsReceived, 6);
        EXPECT_EQ(stats.reflectionSizes, std::vector<std::size_t>(6, c.reflectionSize));
    }
}

}  // namespace
}  // namespace tavri

// The lab's reflection server on plain loopback: what it answers, to whom, and what it counts.
#include "dns_lab/reflect_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "dns_lab/dns_lab.h"
#include "dns_lab/dns_wire.h"

namespace tavri::lab {
namespace {

// An answer count of zero leaves `lastAnswer` empty, so a caller must check `answers` before
// reading a byte of it.
struct Reply {
    DnsRcode rcode;
    int answers;
    std::vector<std::uint8_t> lastAnswer;  // rdata of the last record
};

// One query over UDP from `from`; nullopt when nothing comes back within 300 ms.
std::optional<Reply> ask(const std::string& server, const std::string& from,
                         const std::string& name, DnsType type) {
    // `parseEndpoint` also sets the length that `bind` and `sendto` need, since IPv4 and IPv6
    // addresses differ in size.
    socklen_t length = 0;
    const sockaddr_storage to = parseEndpoint(server, length);
    socklen_t fromLength = 0;
    const sockaddr_storage source = parseEndpoint(from, fromLength);
    // The socket takes the server's family, so `from` must be of that family too or the bind
    // fails. Port 0 in `from` lets the kernel pick a free port.
    const int fd = ::socket(to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&source), fromLength), 0);
    // The query id 77 is given again to `responseCode` below, which ties the reply to this query.
    const auto query = buildQuery(77, name, type);
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), length);
    pollfd wait{fd, POLLIN, 0};
    std::optional<Reply> reply;
    if (::poll(&wait, 1, 300) == 1) {
        std::vector<std::uint8_t> message(4096);
        const ssize_t got = ::recv(fd, message.data(), message.size(), 0);
        // A failed `recv` returns -1, which becomes an empty message instead of a huge size.
        message.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (const auto rcode = responseCode(message, 77)) {
            // The answer count is the big-endian 16-bit number in header bytes 6 and 7: bytes 0
            // and 1 give 1.
            const int count = (message[6] << 8) | message[7];
            std::vector<std::uint8_t> rdata;
            if (count > 0) {
                // Takes the address from the tail of the message, 4 bytes for A and otherwise 16.
                // This holds only while the last answer record is the last thing in the reply,
                // with no additional section after it.
                rdata.assign(message.end() - (type == DnsType::A ? 4 : 16), message.end());
            }
            reply = Reply{*rcode, count, rdata};
        }
    }
    ::close(fd);
    return reply;
}

TEST(ReflectServer, AnswersWithTheAskersAddressAndMisbehavesOnRequest) {
    ReflectDnsServer server(
        {{"127.0.0.1:0", "[::1]:0"}, {"reflect.ip4.lab.test", "reflect.ip6.lab.test"}, 300});
    // Port 0 was asked for, so the ports really bound are known only from `endpoints()`, read in
    // the order the addresses were given.
    const std::string v4 = server.endpoints()[0];
    const std::string v6 = server.endpoints()[1];
    server.setActionFor("drop", ReflectAction::drop);
    server.setActionFor("fail", ReflectAction::servFail);
    server.setActionFor("empty", ReflectAction::noData);

    const auto asked = ask(v4, "127.0.0.7:0", "X.reflect.ip4.lab.test", DnsType::A);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->rcode, DnsRcode::NoError);
    EXPECT_EQ(asked->answers, 1);
    EXPECT_EQ(asked->lastAnswer, (std::vector<std::uint8_t>{127, 0, 0, 7}));

    const auto asked6 = ask(v6, "[::1]:0", "x.reflect.ip6.lab.test", DnsType::AAAA);
    ASSERT_TRUE(asked6);
    EXPECT_EQ(asked6->answers, 1);
    EXPECT_EQ(asked6->lastAnswer.back(), 1);

    // The last row ends in the zone's text but not at a label boundary, so it must be refused like
    // a foreign name.
    const struct {
        const char* name;
        DnsType type;
        std::optional<DnsRcode> rcode;  // none: no reply
        int answers;
    } cases[] = {
        {"a.drop.reflect.ip4.lab.test", DnsType::A, std::nullopt, 0},
        {"a.fail.reflect.ip4.lab.test", DnsType::A, DnsRcode::ServFail, 0},
        {"a.empty.reflect.ip4.lab.test", DnsType::A, DnsRcode::NoError, 0},
        // An IPv6 question from an IPv4 asker has no data.
        {"b.reflect.ip4.lab.test", DnsType::AAAA, DnsRcode::NoError, 0},
        {"reflect.ip4.lab.test", DnsType::SOA, DnsRcode::NoError, 0},
        {"www.elsewhere.test", DnsType::A, DnsRcode::Refused, 0},
        {"xreflect.ip4.lab.test", DnsType::A, DnsRcode::Refused, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = ask(v4, "127.0.0.1:0", c.name, c.type);
        // Whether a reply came is settled first, because the dropped query yields none and `reply`
        // may then not be read.
        ASSERT_EQ(reply.has_value(), c.rcode.has_value());
        if (reply) {
            EXPECT_EQ(reply->rcode, *c.rcode);
            EXPECT_EQ(reply->answers, c.answers);
        }
    }
    // Counted in lower case, whatever was done with the query.
    EXPECT_EQ(server.queriesFor("x.reflect.ip4.lab.test."), 1);
    // The dropped query counts although it got no reply, and the lookup ignores the case of the
    // name it is given.
    EXPECT_EQ(server.queriesFor("A.DROP.reflect.ip4.lab.test"), 1);
    EXPECT_EQ(server.queriesFor("never.reflect.ip4.lab.test"), 0);
}

// A server whose every reply comes well after the probe's first wait, as a busy
// machine's unbound does: the probe must still see it up.
TEST(ReflectServer, TheStartProbeFindsAServerThatAnswersLate) {
    using namespace std::chrono_literals;
    socklen_t length = 0;
    const sockaddr_storage address = parseEndpoint("127.0.0.1:0", length);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), length), 0);
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    // Declared before the thread that reads it, so it outlives that thread.
    std::atomic<bool> stop{false};
    std::jthread server([&] {
        while (!stop) {
            pollfd wait{fd, POLLIN, 0};
            // Waking every 50 ms lets the loop notice `stop` even when no query arrives.
            if (::poll(&wait, 1, 50) != 1)
                continue;
            std::vector<std::uint8_t> message(512);
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            const ssize_t got = ::recvfrom(fd, message.data(), message.size(), 0,
                                           reinterpret_cast<sockaddr*>(&peer), &peerLength);
            if (got <= 0)
                continue;
            message.resize(static_cast<std::size_t>(got));
            const auto question = parseQuery(message);
            if (!question)
                continue;
            // Queries are served one at a time, so several sent close together wait 250 ms each in
            // turn.
            std::this_thread::sleep_for(250ms);
            const auto reply = buildResponse(message, *question, DnsRcode::NoError, {}, 60);
            ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
                     peerLength);
        }
    });
    EXPECT_TRUE(
        dnsServerAnswers(endpointText(bound), "localhost", DnsType::A, 3s, [] { return true; }));
    // The loop watches only this flag, not the jthread's own stop token, so joining without
    // setting it would never return. The join comes before the close because the thread still uses
    // the descriptor.
    stop = true;
    server.join();
    ::close(fd);
}

}  // namespace
}  // namespace tavri::lab

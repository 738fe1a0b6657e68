// The two name-resolution probes: the system's resolver through the resolver seam, and the
// raw query against a scripted responder on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "loopback_peers.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "tavri_network_diagnostic/dns_diagnostics.h"

namespace tavri::diagnostic {
namespace {

using namespace std::chrono_literals;
using Reply = test::DnsResponder::Reply;

// Answers each family from its own list; an empty list is a failed lookup.
class FamilyResolver final : public dns::Resolver {
  public:
    // Both lists may be empty at once, which stands for a name that resolves in neither family.
    FamilyResolver(std::vector<std::string> v4, std::vector<std::string> v6)
        : v4_(std::move(v4)), v6_(std::move(v6)) {}
    dns::LookupOutcome lookup(const std::string&, IpFamily family) override {
        // The name asked for is ignored, so the outcome depends on the family alone and the host
        // name given to the probe doesn't matter with this resolver.
        const auto& addresses = family == IpFamily::ipv4 ? v4_ : v6_;
        dns::LookupOutcome outcome;
        // An empty list sets the failure, and the loop below then adds nothing. An outcome
        // therefore carries either a failure or addresses, never both.
        if (addresses.empty())
            outcome.failure = dns::LookupFailure{-2, "Name or service not known", true};
        for (const auto& address : addresses)
            outcome.addresses.push_back({address, family == IpFamily::ipv4 ? "IPv4" : "IPv6"});
        return outcome;
    }

  private:
    std::vector<std::string> v4_, v6_;
};

// One family with an address is enough: the rows with only IPv4 or only IPv6 have a failed lookup
// beside the good one and still expect true. The first row needs a machine that can resolve
// localhost.
TEST(SystemDnsProbe, ResolvedWhenAnyFamilyHasAnAddress) {
    const struct {
        const char* what;
        std::shared_ptr<dns::Resolver> resolver;
        bool resolved;
    } cases[] = {
        {"the system's resolver and localhost", dns::systemResolver(), true},
        {"only IPv4",
         std::make_shared<FamilyResolver>(std::vector<std::string>{"192.0.2.1"},
                                          std::vector<std::string>{}),
         true},
        {"only IPv6",
         std::make_shared<FamilyResolver>(std::vector<std::string>{},
                                          std::vector<std::string>{"2001:db8::1"}),
         true},
        {"both fail",
         std::make_shared<FamilyResolver>(std::vector<std::string>{}, std::vector<std::string>{}),
         false},
    };
    for (const auto& c : cases) {
        const DnsDiagnostics probe("localhost", "127.0.0.1", c.resolver);
        const SystemDnsProbeOutcome outcome =
            test::runTask([&] { return probe.performSystemDnsTest(); });
        EXPECT_EQ(outcome.hasResolved, c.resolved) << c.what;
        EXPECT_GE(outcome.queryTime, 0) << c.what;
        // A lookup that succeeds within the clock's resolution may also report 0, so success is
        // only checked for a time that is not negative. A failed lookup must report exactly 0.
        if (!c.resolved) {
            EXPECT_EQ(outcome.queryTime, 0) << c.what;
        }
    }
}

class RawDnsProbe : public ::testing::Test {
  protected:
    // The 5 s default leaves a slow machine enough time to deliver a reply. Tests that expect
    // silence pass a shorter limit, since they have to wait it out.
    bool ask(const test::DnsResponder& responder, std::chrono::milliseconds limit = 5s,
             std::string resolver = "127.0.0.1") {
        const DnsDiagnostics probe("tavri.test", std::move(resolver), dns::systemResolver(),
                                   responder.port(), limit);
        return test::runTask([&] { return probe.performAlternativeDnsTest(); });
    }

    // GoogleTest builds a new fixture for each test, so the captured lines come from that test
    // alone.
    test::LogCapture logs;
};

TEST_F(RawDnsProbe, TakesOnlyTheResolversReplyToTheQuery) {
    const struct {
        const char* what;
        std::vector<Reply> replies;
        bool resolved;
    } cases[] = {
        {"the right answer", {Reply::answer}, true},
        {"another id first, then the right answer", {Reply::wrongId, Reply::answer}, true},
        {"a name error", {Reply::nameError}, false},
    };
    for (const auto& c : cases) {
        // The extra braces make the row's replies a script with one entry: they are sent one after
        // another for a single query, not spread over several queries.
        const test::DnsResponder responder({c.replies});
        EXPECT_EQ(ask(responder), c.resolved) << c.what;
        // One query even in the row with two replies: after a reply with a foreign id the probe
        // has to go on waiting, not ask again. That first reply is a name error, so taking it
        // would turn the expected true into false.
        EXPECT_EQ(responder.queries(), 1) << c.what;
    }
    // A name error is a proper answer of the resolver, so it gives false without a warning.
    EXPECT_TRUE(logs.linesOf("DnsDiagnostic").empty());
}

TEST_F(RawDnsProbe, AnAnswerFromAnotherPortIsIgnoredUntilTheLimit) {
    const test::DnsResponder responder({{Reply::fromOtherPort}});
    // The ignored reply holds a valid address record, so true here would mean that the sender's
    // port was not checked.
    EXPECT_FALSE(ask(responder, 300ms));
    ASSERT_EQ(responder.queries(), 1);
    ASSERT_TRUE(responder.lastAskerPort());
    // The bind fails while the probe's socket still holds the port, which shows whether the socket
    // was closed on the path that runs into the limit.
    EXPECT_TRUE(test::udpPortIsFree(*responder.lastAskerPort())) << "the socket is still open";
}

TEST_F(RawDnsProbe, AnUnusableResolverAddressGivesFalseWithOneWarning) {
    const test::DnsResponder responder;
    // The resolver has to be a numeric address. A host name gives false, and the query count of 0
    // below shows that nothing reached the responder.
    EXPECT_FALSE(ask(responder, 5s, "resolver.example"));
    EXPECT_EQ(responder.queries(), 0);
    const auto lines = logs.linesOf("DnsDiagnostic");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARNING ")) << lines[0];
}

TEST_F(RawDnsProbe, AnIpv6ResolverIsAskedFromAnIpv6Socket) {
    // Nobody answers on ::1: false at the limit, but without a warning.
    const test::DnsResponder responder;
    EXPECT_FALSE(ask(responder, 200ms, "::1"));
    EXPECT_TRUE(logs.linesOf("DnsDiagnostic").empty());
}

}  // namespace
}  // namespace tavri::diagnostic

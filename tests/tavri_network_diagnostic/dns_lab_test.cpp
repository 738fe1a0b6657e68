// Both name-resolution probes against the DNS lab's resolver, in a network namespace of
// this process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "dns_lab/dns_lab.h"
#include "support/run_task.h"
#include "tavri_network_diagnostic/dns_diagnostics.h"

namespace tavri::diagnostic {
namespace {

using namespace std::chrono_literals;
using lab::DnsLab;
using lab::DnsLabAddresses;

class DnsProbesInTheLab : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. An empty result means that the namespace was
    // entered; any other text is the reason why each test is skipped.
    static void SetUpTestSuite() { unavailable() = DnsLab::enterNamespace(); }
    static std::string& unavailable() {
        static std::string reason;
        return reason;
    }

    // The skip comes before the lab is created, so dnsLab stays null and the reset in TearDown
    // does nothing.
    void SetUp() override {
        if (!unavailable().empty())
            GTEST_SKIP() << "the DNS lab cannot run here: " << unavailable();
        test::ensureCoreApplication();
        dnsLab = std::make_unique<DnsLab>();
    }
    // The lab is taken down first; lookups still running then get up to 15 seconds to finish, so
    // that none reaches into the next test.
    void TearDown() override {
        dnsLab.reset();
        EXPECT_TRUE(dns::waitForLookupsInFlight(15s));
    }

    std::unique_ptr<DnsLab> dnsLab;
};

TEST_F(DnsProbesInTheLab, AServedNameResolvesBothWays) {
    const DnsDiagnostics probe(dnsLab->names().signedName, DnsLabAddresses::resolver);
    const SystemDnsProbeOutcome system =
        test::runTask([&] { return probe.performSystemDnsTest(); }, 20s);
    EXPECT_TRUE(system.hasResolved);
    EXPECT_TRUE(test::runTask([&] { return probe.performAlternativeDnsTest(); }, 20s));
}

TEST_F(DnsProbesInTheLab, AnUnknownNameResolvesNeitherWay) {
    const DnsDiagnostics probe("nosuch.unsigned.test", DnsLabAddresses::resolver);
    const SystemDnsProbeOutcome system =
        test::runTask([&] { return probe.performSystemDnsTest(); }, 20s);
    // The whole outcome is compared, so the value beside hasResolved must be 0 as well.
    EXPECT_EQ(system, (SystemDnsProbeOutcome{false, 0}));
    // The resolver answers NXDOMAIN, well before the probe's limit.
    EXPECT_FALSE(test::runTask([&] { return probe.performAlternativeDnsTest(); }, 5s));
}

}  // namespace
}  // namespace tavri::diagnostic

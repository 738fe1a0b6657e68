// The TCP probe against loopback listeners.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "loopback_peers.h"
#include "support/run_task.h"
#include "tavri_network_diagnostic/tcp_diagnostics.h"

namespace tavri::diagnostic {
namespace {

// The probe reports the host it picked even when the connection fails, so that the result can name
// it. Only an empty pool leaves the name empty.
TEST(TcpProbe, OutcomeByHost) {
    const test::TcpListener listener;
    const struct {
        const char* what;
        // A host must be a numeric address. A name such as tcp.test fails although the port given
        // has a listener.
        std::vector<std::string> hosts;
        uint16_t port;
        bool succeeded;
        std::string used;
    } cases[] = {
        {"a listening host", {"127.0.0.1"}, listener.port(), true, "127.0.0.1"},
        {"a refusing host", {"127.0.0.1"}, test::unusedTcpPort(), false, "127.0.0.1"},
        {"a host that is not an address", {"tcp.test"}, listener.port(), false, "tcp.test"},
        {"an empty pool", {}, listener.port(), false, ""},
    };
    for (const auto& c : cases) {
        const TcpDiagnostics probe(c.hosts, c.port);
        const TcpProbeOutcome outcome = test::runTask([&] { return probe.connectToStaticIp(); });
        EXPECT_EQ(outcome.wasSuccessful, c.succeeded) << c.what;
        EXPECT_EQ(outcome.serviceUsed, c.used) << c.what;
        EXPECT_GE(outcome.connectionTime, 0) << c.what;
        // Connecting on loopback may take less than the clock shows, so success allows 0, while a
        // failure must report exactly 0.
        if (!c.succeeded) {
            EXPECT_EQ(outcome.connectionTime, 0) << c.what;
        }
    }
}

TEST(TcpProbe, EveryHostOfThePoolGetsPicked) {
    const test::TcpListener listener;
    // Only 127.0.0.1 listens; 127.0.0.2 is loopback too and refuses.
    const TcpDiagnostics probe({"127.0.0.1", "127.0.0.2"}, listener.port());
    std::set<std::string> used;
    // A single call tries one host. The loop ends as soon as both have been seen. With an even
    // random choice, 40 calls would miss one of them with a chance of 2 to the power of -39.
    for (int i = 0; i < 40 && used.size() < 2; ++i) {
        const TcpProbeOutcome outcome = test::runTask([&] { return probe.connectToStaticIp(); });
        EXPECT_EQ(outcome.wasSuccessful, outcome.serviceUsed == "127.0.0.1");
        used.insert(outcome.serviceUsed);
    }
    EXPECT_EQ(used, (std::set<std::string>{"127.0.0.1", "127.0.0.2"}));
}

}  // namespace
}  // namespace tavri::diagnostic

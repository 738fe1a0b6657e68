// The staged diagnostic against real servers on loopback, and the classification of its
// outcome.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_services/http_lab_server.h"
#include "loopback_peers.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tavri_common/http_client.h"
#include "tavri_lmap_report/lmap_report.h"
#include "tavri_network_diagnostic/network_diagnostic.h"

namespace tavri::diagnostic {
namespace {

using namespace std::chrono_literals;
using Issue = NetworkDiagnosticIssue;
using Flag = std::optional<bool>;

// One row of the classification: a column is true, false, absent, "not true" (false or
// absent), or any.
enum class Cell { yes, no, absent, notTrue, any };

// An absent flag equals neither true nor false, so it matches notTrue but not no. The table needs
// that difference: an absent TCP result leads to another row than a failed one.
bool matches(Cell cell, const Flag& flag) {
    switch (cell) {
        case Cell::yes:
            return flag == true;
        case Cell::no:
            return flag == false;
        case Cell::absent:
            return !flag;
        case Cell::notTrue:
            return flag != true;
        case Cell::any:
            return true;
    }
    return false;
}

// Four flags with three states each give 81 combinations. The rows take 27, 18, 6, 12, 12 and 6 of
// them, in table order, which adds up to 81 with no overlap.
TEST(Classification, EveryCombinationFallsInItsRow) {
    const struct {
        Cell http, tcp, gateway, dns;
        Issue issue;
    } table[] = {
        {Cell::yes, Cell::any, Cell::any, Cell::any, Issue::none},
        // No TCP probe ran (no test hosts): nothing tells where the path breaks.
        {Cell::notTrue, Cell::absent, Cell::any, Cell::any, Issue::unknownFailure},
        {Cell::notTrue, Cell::no, Cell::yes, Cell::any, Issue::likelyExternalIpFailure},
        {Cell::notTrue, Cell::no, Cell::notTrue, Cell::any, Issue::likelyGatewayFailure},
        {Cell::notTrue, Cell::yes, Cell::any, Cell::notTrue, Issue::dnsFailure},
        {Cell::notTrue, Cell::yes, Cell::any, Cell::yes, Issue::unknownFailure},
    };
    const std::array<Flag, 3> flags{true, false, std::nullopt};
    // Counts the combinations that land in each row, for the check after the loops.
    std::array<int, std::size(table)> hits{};
    for (const Flag& http : flags)
        for (const Flag& tcp : flags)
            for (const Flag& gateway : flags)
                for (const Flag& dns : flags) {
                    NetworkDiagnosticResult result;
                    NetworkDiagnosticValue value;
                    value.internetHttpReachable = http;
                    value.tcpConnectionSucceeded = tcp;
                    value.gatewayPingSucceeded = gateway;
                    value.hostDnsResolved = dns;
                    value.altDnsResolved = true;  // never consulted
                    result.values.push_back(value);
                    std::optional<std::size_t> row;
                    // Stops at the first row that fits. As the rows don't overlap, their order has
                    // no influence on the result.
                    for (std::size_t i = 0; i < std::size(table) && !row; ++i) {
                        const auto& r = table[i];
                        if (matches(r.http, http) && matches(r.tcp, tcp) &&
                            matches(r.gateway, gateway) && matches(r.dns, dns)) {
                            row = i;
                        }
                    }
                    // A combination that fits no row ends the test here, before the empty row
                    // index is used.
                    ASSERT_TRUE(row) << writeJson(value.toJson());
                    ++hits[*row];
                    EXPECT_EQ(NetworkDiagnosticController::parseDiagnosticResult(result),
                              table[*row].issue)
                        << writeJson(value.toJson());
                }
    // A row that is never hit would be a dead entry in the table, and its expected issue would go
    // untested.
    for (const int count : hits)
        EXPECT_GT(count, 0);
}

// There are two ways to have no value: an empty list, and a list whose entry is absent. Both must
// fail with the same text.
TEST(Classification, AResultWithoutAValueFails) {
    NetworkDiagnosticResult empty;
    NetworkDiagnosticResult absent;
    absent.values.push_back(std::nullopt);
    for (const NetworkDiagnosticResult* result : {&empty, &absent}) {
        try {
            NetworkDiagnosticController::parseDiagnosticResult(*result);
            // Reached only when the call returns normally. An exception of another type isn't
            // caught here, and GoogleTest reports it as a failure.
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Result doesn't have valid values.");
        }
    }
}

// The system's lookups fail whatever the name.
class FailingResolver final : public dns::Resolver {
  public:
    // Both families fail alike, so the system stage ends unresolved and the diagnostic goes on to
    // the alternative resolver.
    dns::LookupOutcome lookup(const std::string&, IpFamily) override {
        dns::LookupOutcome outcome;
        outcome.failure = dns::LookupFailure{-3, "Temporary failure in name resolution", true};
        return outcome;
    }
};

std::string url(uint16_t port) {
    return "https://127.0.0.1:" + std::to_string(port) + "/";
}

class StagedDiagnostic : public ::testing::Test {
  protected:
    // The starting point is a page that can't be reached on a network that otherwise works: TCP
    // connects, localhost resolves and the responder answers. A test changes the one part it is
    // about before it calls run().
    void SetUp() override {
        certificates = test::makeTestCertificates(folder.path());
        setTestExtraCaFile(certificates.caCertificate);
        lab::HttpLabOptions options;
        options.certificateFile = certificates.serverCertificate.string();
        options.keyFile = certificates.serverKey.string();
        page = std::make_unique<lab::HttpLabServer>(options);
        page->start();
        // The page answers 404, so the test that reaches it also shows that an error status counts
        // as reachable.
        page->setHead("127.0.0.1", 0ms, 404);

        // Nobody listens on this port, so the first stage fails and the later ones get their turn.
        // The running page is used only when a test points the URL back to it.
        settings.pageUrl = url(test::unusedTcpPort());
        settings.hostName = "localhost";
        settings.resolverAddress = "127.0.0.1";
        settings.tcpHosts = {"127.0.0.1"};
        // The listener and the responder are members and already run when SetUp starts, so their
        // ports are known.
        probes.tcpPort = listener.port();
        probes.resolverPort = responder.port();
        probes.httpConnectTimeout = probes.httpReceiveTimeout = 5s;
        probes.dnsAnswerTimeout = 5s;
    }
    void TearDown() override { setTestExtraCaFile(std::nullopt); }

    // The controller is built here and not in SetUp, so it sees the changes a test has made to
    // settings and probes. Without an argument no gateway is known.
    std::shared_ptr<NetworkDiagnosticResult> run(std::optional<std::string> gateway = {}) {
        const NetworkDiagnosticController controller(settings, probes);
        // The 20 s cover the whole diagnostic, in which several stages may run one after the
        // other.
        auto result =
            test::runTask([&] { return controller.performNetworkDiagnostic(gateway); }, 20s);
        // These checks hold for whatever outcome a test provokes, so they stand here once for the
        // whole fixture.
        EXPECT_TRUE(result->tags.empty());
        EXPECT_GT(result->startMs, 0);
        EXPECT_LE(result->startMs, result->endMs);
        EXPECT_EQ(result->values.size(), 1u);
        return result;
    }

    // The reference points into the result, so the caller has to keep the result alive. A missing
    // entry throws, and an entry that is present must hold a value.
    static const NetworkDiagnosticValue& valueOf(const NetworkDiagnosticResult& result) {
        return *result.values.at(0);
    }

    // The cell of the report's diagnostic row under a column.
    static std::string cell(const NetworkDiagnosticResult& result, const std::string& column) {
        // Column names and the values of a row are parallel lists, so the index of the name finds
        // the value. Only the first row is read.
        const LmapTable table = lmapTableFromReport(result);
        for (std::size_t i = 0; i < table.column.size(); ++i) {
            if (table.column[i] == column)
                return table.row.at(0).value.at(i);
        }
        // A misspelt or dropped column is recorded as a failure of its own, besides the mismatch
        // that the empty text causes in the caller.
        ADD_FAILURE() << "no column " << column;
        return {};
    }

    // Declared before the page, so the certificate files are removed only after the server is
    // destroyed.
    test::TempDir folder;
    test::CertificateFiles certificates;
    std::unique_ptr<lab::HttpLabServer> page;
    test::TcpListener listener;
    test::DnsResponder responder;
    DiagnosticSettings settings;
    DiagnosticProbeOptions probes;
};

TEST_F(StagedDiagnostic, AnAnswerOfThePageEndsTheDiagnostic) {
    settings.pageUrl = url(page->port());
    const auto result = run("127.0.0.1");
    EXPECT_EQ(NetworkDiagnosticController::parseDiagnosticResult(*result), Issue::none);
    EXPECT_EQ(valueOf(*result).internetHttpReachable, true);
    // The comparison is exact: a gateway was given, yet neither it nor a TCP or DNS target
    // appears, so no later stage left a parameter behind.
    EXPECT_EQ(result->parameters, (Json{{"internetHttpUrl", settings.pageUrl}}));
    EXPECT_EQ(page->countOf("GET", "/"), 1u);
}

// The page fails, but TCP connects and the name resolves, so the findings name no culprit and fall
// in the last row of the classification.
TEST_F(StagedDiagnostic, ResolvedNameBehindAWorkingPathIsUnknown) {
    const auto result = run("127.0.0.1");
    const NetworkDiagnosticValue& value = valueOf(*result);
    EXPECT_EQ(NetworkDiagnosticController::parseDiagnosticResult(*result), Issue::unknownFailure);
    EXPECT_EQ(value.internetHttpReachable, false);
    EXPECT_EQ(value.internetHttpResponseTime, 0);
    EXPECT_EQ(value.tcpConnectionSucceeded, true);
    EXPECT_EQ(value.hostDnsResolved, true);
    // The alternative resolver is asked only after a failed system lookup, and the gateway is
    // pinged only after a failed TCP connection. Neither happened, so both stay absent and not
    // false.
    EXPECT_EQ(value.altDnsResolved, std::nullopt);
    EXPECT_EQ(value.gatewayPingSucceeded, std::nullopt);
    EXPECT_EQ(result->parameters, (Json{{"internetHttpUrl", settings.pageUrl},
                                        {"tcpConnectionIp", "127.0.0.1"},
                                        {"dnsQueryHostname", "localhost"}}));
    EXPECT_EQ(responder.queries(), 0);
}

TEST_F(StagedDiagnostic, AFailingSystemResolverWithAnAnsweringPublicOneIsADnsFailure) {
    // Replaces the system lookup only. The alternative query still goes to the responder, which
    // answers with an address.
    probes.resolver = std::make_shared<FailingResolver>();
    const auto result = run("127.0.0.1");
    EXPECT_EQ(NetworkDiagnosticController::parseDiagnosticResult(*result), Issue::dnsFailure);
    EXPECT_EQ(valueOf(*result).hostDnsResolved, false);
    EXPECT_EQ(valueOf(*result).hostDnsResolutionTime, 0);
    // The alternative result doesn't affect the classification, so it is checked in the report,
    // where a reader would look for it.
    EXPECT_EQ(cell(*result, "alt_dns_resolved"), "true");
    EXPECT_EQ(result->parameters.value("dnsQueryHostname", ""), "localhost");
    EXPECT_EQ(result->parameters.value("altDnsServerAddress", ""), "127.0.0.1");
    // TCP connected, so the gateway that was passed in is neither pinged nor named.
    EXPECT_FALSE(result->parameters.contains("gatewayAddress"));
    EXPECT_EQ(responder.queries(), 1);
}

TEST_F(StagedDiagnostic, AnsweringGatewayWithoutAPathBeyondIsAnExternalFailure) {
    // A refused port makes the TCP stage fail, and that leads to the ping of the gateway. Loopback
    // stands in for the gateway and is really pinged.
    probes.tcpPort = test::unusedTcpPort();
    const auto result = run("127.0.0.1");
    EXPECT_EQ(NetworkDiagnosticController::parseDiagnosticResult(*result),
              Issue::likelyExternalIpFailure);
    EXPECT_EQ(valueOf(*result).tcpConnectionSucceeded, false);
    EXPECT_EQ(valueOf(*result).gatewayPingSucceeded, true);
    // Without a TCP connection the DNS stage is skipped: the value is absent, and no host name is
    // among the parameters.
    EXPECT_EQ(valueOf(*result).hostDnsResolved, std::nullopt);
    EXPECT_EQ(result->parameters.value("gatewayAddress", ""), "127.0.0.1");
    EXPECT_EQ(result->parameters.value("tcpConnectionIp", ""), "127.0.0.1");
    EXPECT_FALSE(result->parameters.contains("dnsQueryHostname"));
}

// With no gateway to ping the result stays absent, and the classification treats that like a
// gateway that didn't answer.
TEST_F(StagedDiagnostic, NoPathAndNoGatewayIsAGatewayFailure) {
    probes.tcpPort = test::unusedTcpPort();
    const auto result = run();
    EXPECT_EQ(NetworkDiagnosticController::parseDiagnosticResult(*result),
              Issue::likelyGatewayFailure);
    for (const char* column : {"gateway_ping_succeeded", "host_dns_resolved", "alt_dns_resolved"}) {
        // The report writes "na" for a stage that didn't run and "false" for one that ran and
        // failed, so a reader can tell the two apart.
        EXPECT_EQ(cell(*result, column), "na") << column;
    }
    EXPECT_EQ(cell(*result, "internet_http_reachable"), "false");
    EXPECT_EQ(cell(*result, "tcp_connection_succeeded"), "false");
    EXPECT_FALSE(result->parameters.contains("gatewayAddress"));
    EXPECT_EQ(responder.queries(), 0);
}

TEST_F(StagedDiagnostic, WithoutTestHostsNoCauseIsNamed) {
    // With an empty pool the TCP result is absent, not false. The diagnostic then ends: the
    // gateway is not pinged although one is given, and no name is looked up.
    settings.tcpHosts.clear();
    const auto result = run("127.0.0.1");
    const NetworkDiagnosticValue& value = valueOf(*result);
    EXPECT_EQ(NetworkDiagnosticController::parseDiagnosticResult(*result), Issue::unknownFailure);
    EXPECT_EQ(value.internetHttpReachable, false);
    EXPECT_EQ(value.tcpConnectionSucceeded, std::nullopt);
    EXPECT_EQ(value.gatewayPingSucceeded, std::nullopt);
    EXPECT_EQ(value.hostDnsResolved, std::nullopt);
    EXPECT_EQ(cell(*result, "tcp_connection_succeeded"), "na");
    // Only the page's URL is recorded, as no other stage had a target.
    EXPECT_EQ(result->parameters, (Json{{"internetHttpUrl", settings.pageUrl}}));
    EXPECT_EQ(responder.queries(), 0);
}

}  // namespace
}  // namespace tavri::diagnostic

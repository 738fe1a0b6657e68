// The HTTPS probe against the lab's page and throw-away certificates.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "http_services/http_lab_server.h"
#include "loopback_peers.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tavri_common/http_client.h"
#include "tavri_network_diagnostic/http_diagnostics.h"

namespace tavri::diagnostic {
namespace {

using namespace std::chrono_literals;

// Runs an HTTPS page of its own for each test. Whether the client trusts the page's certificate is
// left to the test, which installs the test CA or leaves it out.
class HttpProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        // The certificate files have to exist before the options can name them, and the page has
        // to be started before pageUrl() asks for its port.
        certificates = test::makeTestCertificates(folder.path());
        lab::HttpLabOptions options;
        options.certificateFile = certificates.serverCertificate.string();
        options.keyFile = certificates.serverKey.string();
        page = std::make_unique<lab::HttpLabServer>(options);
        page->start();
    }
    // The extra CA is set through a free function and would outlive the fixture. Without this
    // reset the test of the untrusted certificate could find the CA of an earlier test still
    // installed.
    void TearDown() override { setTestExtraCaFile(std::nullopt); }

    std::string pageUrl() const {
        return "https://127.0.0.1:" + std::to_string(page->port()) + "/";
    }

    // The same limit serves as both timeouts of the probe.
    static HttpProbeOutcome get(std::string url, std::chrono::milliseconds limit = 5s) {
        const HttpDiagnostics probe(std::move(url), limit, limit);
        return test::runTask([&] { return probe.performHttpGet(); });
    }

    // Members are destroyed in reverse order, so the page is gone before the folder that holds its
    // certificate and key.
    test::TempDir folder;
    test::CertificateFiles certificates;
    std::unique_ptr<lab::HttpLabServer> page;
    test::LogCapture logs;
};

TEST_F(HttpProbe, AnyStatusIsAnAnswer) {
    setTestExtraCaFile(certificates.caCertificate);
    for (const int status : {200, 404, 503}) {
        page->setHead("127.0.0.1", 0ms, status);
        const HttpProbeOutcome outcome = get(pageUrl());
        EXPECT_TRUE(outcome.wasSuccessful) << status;
        EXPECT_GE(outcome.responseTime, 0) << status;
    }
    // One request for each of the three statuses: an error status such as 503 is not retried.
    EXPECT_EQ(page->countOf("GET", "/"), 3u);
    EXPECT_TRUE(logs.linesOf("HttpDiagnostic").empty());
}

TEST_F(HttpProbe, AnUntrustedCertificateCountsAsReachableWithAWarning) {
    // No test CA: the page's certificate is signed by nobody the client trusts.
    const HttpProbeOutcome outcome = get(pageUrl());
    EXPECT_TRUE(outcome.wasSuccessful);
    // The TLS handshake fails before a request is sent, so the page counts none. The host did
    // answer, though, and that is why the probe reports success.
    EXPECT_EQ(page->countOf("GET", "/"), 0u);
    const auto lines = logs.linesOf("HttpDiagnostic");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARNING ")) << lines[0];
}

TEST_F(HttpProbe, NoAnswerGivesNothingAndLogsNothing) {
    setTestExtraCaFile(certificates.caCertificate);
    // The page accepts the connection but holds its answer back for 30 s, far beyond the 300 ms
    // the probe is given.
    page->setHead("127.0.0.1", 30s, 200);  // the lab cuts the wait short when it stops
    EXPECT_EQ(get(pageUrl(), 300ms), (HttpProbeOutcome{0, false}));
    // Here nobody listens and the connection is refused at once. Both kinds of silence give the
    // same outcome and no log line.
    EXPECT_EQ(get("https://127.0.0.1:" + std::to_string(test::unusedTcpPort()) + "/"),
              (HttpProbeOutcome{0, false}));
    EXPECT_TRUE(logs.linesOf("HttpDiagnostic").empty());
}

TEST_F(HttpProbe, AnUnclassifiedClientFailureIsLogged) {
    // An unknown scheme is neither a timeout nor a refused connection, so it takes the path that
    // logs a warning.
    EXPECT_EQ(get("nosuch://127.0.0.1/"), (HttpProbeOutcome{0, false}));
    const auto lines = logs.linesOf("HttpDiagnostic");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARNING ")) << lines[0];
}

}  // namespace
}  // namespace tavri::diagnostic

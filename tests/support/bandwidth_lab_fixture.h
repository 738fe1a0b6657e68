// Runs the tests against the lab bandwidth server on loopback, over HTTPS
// with throw-away certificates made once per test binary.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bandwidth_lab_server.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tavri_common/http_client.h"
#include "tcpbw_client/tcpbw_context.h"

namespace tavri::test {

// Each test gets a fixture of its own and starts its servers with startLab(); they go with the
// fixture, before TearDownTestSuite() removes the folder of certificates the whole suite shares.
class BandwidthLabTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir();
        certificates_ = makeTestCertificates(folder_->path());
        setTestExtraCaFile(certificates_.caCertificate);
    }
    static void TearDownTestSuite() {
        setTestExtraCaFile(std::nullopt);
        delete folder_;
        folder_ = nullptr;
    }

    // Certificate and key are overwritten whatever the caller passes, and an empty token is filled
    // in. The reference stays valid until the fixture is destroyed, also when more servers are
    // started, because the vector holds pointers and moves only those as it grows.
    lab::BandwidthLabServer& startLab(lab::BandwidthLabOptions options = {}) {
        options.certificate = certificates_.serverCertificate;
        options.privateKey = certificates_.serverKey;
        // The token contextFor() sends, so that the two agree unless a test asks for another.
        if (options.expectedToken.empty())
            options.expectedToken = "token-7f3a";
        servers_.push_back(std::make_unique<lab::BandwidthLabServer>(options));
        servers_.back()->start();
        return *servers_.back();
    }

    // A short test: 1 s per phase, 200 ms samples, 3 streams.
    static TcpbwContext contextFor(const lab::BandwidthLabServer& server,
                                   IpFamily family = IpFamily::ipv4) {
        TcpbwContext context;
        context.controlUrl = server.controlUrl();
        // A space and an ampersand, which have to be escaped in a URL query.
        context.agentId = "agent 7&co";
        context.measurementToken = "token-7f3a";
        context.family = family;
        context.testLength = 1;
        context.numOfStreams = 3;
        context.samplingPeriod = 200;
        context.service.serviceName = ServicesEnum::tcpbw;
        context.service.hostname = "127.0.0.1";
        return context;
    }

    static TcpbwLimits quickLimits() {
        TcpbwLimits limits;
        limits.controlConnectTimeout = std::chrono::seconds(2);
        limits.controlReceiveTimeout = std::chrono::milliseconds(1500);
        limits.streamConnectTimeout = std::chrono::milliseconds(500);
        return limits;
    }

    // Repeated requests stay in the list, one entry each, in the order requests() gives them.
    static std::vector<std::string> paths(const lab::BandwidthLabServer& server) {
        std::vector<std::string> out;
        for (const auto& request : server.requests())
            out.push_back(request.path);
        return out;
    }

    static const std::vector<std::string>& allPaths() {
        static const std::vector<std::string> all{
            "/session/request",        "/session/start-upload",    "/session/finish-upload",
            "/session/start-download", "/session/finish-download", "/session/get-upload-samples"};
        return all;
    }

  private:
    // A pointer, so that the folder is made in SetUpTestSuite() and removed at a set moment, not
    // during static destruction.
    static inline TempDir* folder_ = nullptr;
    static inline CertificateFiles certificates_;
    std::vector<std::unique_ptr<lab::BandwidthLabServer>> servers_;
};

}  // namespace tavri::test

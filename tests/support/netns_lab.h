// The set-up of tests that run the lab inside a network namespace of their own process: the
// namespace itself (entered once per process, before any thread resolves names), a hosts file
// in which every lab name carries its family label ("ipv4.<name>.test" on 127.0.0.1,
// "ipv6.<name>.test" on ::1), and throw-away certificates for those names that the HTTP
// client trusts while the test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dns_lab/dns_lab.h"
#include "http_services/http_lab_server.h"
#include "local_lab/file_overlay.h"
#include "support/run_task.h"
#include "support/test_certificates.h"
#include "tavri_common/http_client.h"
#include "tavri_common/json.h"

namespace tavri::test {

using lab::HostsOverlay;

// Certificates naming every family-labelled lab name, trusted by the HTTP client while the
// object lives.
class NamespaceCertificates {
  public:
    NamespaceCertificates(const std::filesystem::path& folder,
                          const std::vector<std::string>& names) {
        CertificateRequest request;
        request.prefix = "lab";
        for (const char* family : {"ipv4", "ipv6"}) {
            for (const auto& name : names)
                request.dnsNames.push_back(std::string(family) + "." + name + ".test");
        }
        files_ = makeTestCertificates(folder, request);
        setTestExtraCaFile(files_.caCertificate);
    }
    ~NamespaceCertificates() { setTestExtraCaFile(std::nullopt); }
    NamespaceCertificates(const NamespaceCertificates&) = delete;
    NamespaceCertificates& operator=(const NamespaceCertificates&) = delete;

    const CertificateFiles& files() const { return files_; }
    std::string certificate() const { return files_.serverCertificate.string(); }
    std::string key() const { return files_.serverKey.string(); }

  private:
    CertificateFiles files_;
};

// The services of every lab server in a service list: its monitor under "monitor/", TWAMP on
// the given port and the bandwidth test on the default HTTPS port.
inline Json labPeerServices(uint16_t monitorPort, uint16_t twampPort) {
    return Json::array({
        {{"service_name", "serverMonitor"},
         {"protocol", "https"},
         {"ports", {monitorPort}},
         {"base_path", "monitor/"}},
        {{"service_name", "twamp"}, {"protocol", "udp"}, {"ports", {twampPort}}, {"base_path", ""}},
        {{"service_name", "tcpbw"}, {"protocol", "https"}, {"base_path", ""}},
    });
}

// The lab's HTTP(S) servers of one test, over the namespace's certificates.
class LabHttpServers {
  public:
    explicit LabHttpServers(const NamespaceCertificates& certificates)
        : certificates_(certificates) {}

    // A server to set up before start(); `port` 0 takes a free one.
    lab::HttpLabServer& serve(const std::string& address, uint16_t port, bool tls) {
        lab::HttpLabOptions options;
        options.bindAddress = address;
        options.port = port;
        if (tls) {
            options.certificateFile = certificates_.certificate();
            options.keyFile = certificates_.key();
        }
        servers_.push_back(std::make_unique<lab::HttpLabServer>(options));
        return *servers_.back();
    }
    void start() {
        for (auto& server : servers_)
            server->start();
    }

  private:
    const NamespaceCertificates& certificates_;
    std::vector<std::unique_ptr<lab::HttpLabServer>> servers_;
};

// A test suite inside the process's namespace; every test skips, saying why, where
// namespaces are not available.
class NamespaceLabTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { unavailable() = lab::DnsLab::enterNamespace(); }
    static std::string& unavailable() {
        static std::string reason;
        return reason;
    }
    void SetUp() override {
        if (!unavailable().empty())
            GTEST_SKIP() << "the measurement lab cannot run here: " << unavailable();
        ensureCoreApplication();
    }
};

}  // namespace tavri::test

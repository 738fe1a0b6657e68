// The set-up of tests that run the lab inside a network namespace of their own process: the
// namespace itself (entered once per process, before any thread resolves names), a hosts file
// in which every lab name carries its family label ("ipv4.<name>.test" on 127.0.0.1,
// "ipv6.<name>.test" on ::1), and throw-away certificates for those names that the HTTP
// client trusts while the test runs.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dns_lab/dns_lab.h"
#include "support/run_task.h"
#include "support/test_certificates.h"
#include "tavri_common/http_client.h"

namespace tavri::test {

// The namespace's hosts file, laid over the DNS lab's own while it lives.
class HostsOverlay {
  public:
    HostsOverlay(const std::filesystem::path& file, const std::vector<std::string>& names) {
        std::ofstream out(file);
        for (const std::string family : {"ipv4", "ipv6"}) {
            out << (family == "ipv4" ? "127.0.0.1 localhost" : "::1 localhost");
            for (const auto& name : names)
                out << " " << family << "." << name << ".test";
            out << "\n";
        }
        out.close();
        if (::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error(std::string("bind-mounting hosts: ") + std::strerror(errno));
    }
    ~HostsOverlay() { ::umount2("/etc/hosts", MNT_DETACH); }
    HostsOverlay(const HostsOverlay&) = delete;
    HostsOverlay& operator=(const HostsOverlay&) = delete;
};

// Certificates naming every family-labelled lab name, trusted by the HTTP client while the
// object lives.
class LabCertificates {
  public:
    LabCertificates(const std::filesystem::path& folder, const std::vector<std::string>& names) {
        CertificateRequest request;
        request.prefix = "lab";
        for (const char* family : {"ipv4", "ipv6"}) {
            for (const auto& name : names)
                request.dnsNames.push_back(std::string(family) + "." + name + ".test");
        }
        files_ = makeTestCertificates(folder, request);
        setTestExtraCaFile(files_.caCertificate);
    }
    ~LabCertificates() { setTestExtraCaFile(std::nullopt); }
    LabCertificates(const LabCertificates&) = delete;
    LabCertificates& operator=(const LabCertificates&) = delete;

    const CertificateFiles& files() const { return files_; }
    std::string certificate() const { return files_.serverCertificate.string(); }
    std::string key() const { return files_.serverKey.string(); }

  private:
    CertificateFiles files_;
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

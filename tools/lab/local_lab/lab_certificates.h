// Throw-away certificates for the lab's HTTPS servers, made when a lab or a test starts: a CA
// and a server certificate it signs, as PEM files in a folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavri::lab {

struct CertificateFiles {
    std::filesystem::path caCertificate;
    std::filesystem::path serverCertificate;
    std::filesystem::path serverKey;
};

struct CertificateRequest {
    // Files are named <prefix>-ca.pem, <prefix>-server.pem, <prefix>-server-key.pem.
    std::string prefix = "test";
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1", "::1"};
    int validDays = 2;
};

// Throws std::runtime_error when OpenSSL fails.
CertificateFiles makeTestCertificates(const std::filesystem::path& folder,
                                      const CertificateRequest& request = {});

}  // namespace tavri::lab

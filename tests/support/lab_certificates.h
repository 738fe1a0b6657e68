// A throw-away CA and a server certificate for the lab's HTTPS servers on loopback, trusted
// by every HTTP client made while they live.
#pragma once

#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tavri_common/http_client.h"

#include <optional>

namespace tavri::test {

// A test suite makes them once, in SetUpTestSuite.
class LabCertificates {
  public:
    LabCertificates() : files(makeTestCertificates(folder.path())) {
        setTestExtraCaFile(files.caCertificate);
    }
    ~LabCertificates() { setTestExtraCaFile(std::nullopt); }
    LabCertificates(const LabCertificates&) = delete;
    LabCertificates& operator=(const LabCertificates&) = delete;

    const TempDir folder;  // made first: it holds the files
    const CertificateFiles files;
};

}  // namespace tavri::test

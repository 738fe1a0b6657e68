// Throw-away certificates for test HTTPS servers: the lab's, made at test time.
#pragma once

#include "local_lab/lab_certificates.h"

namespace tavri::test {

using lab::CertificateFiles;
using lab::CertificateRequest;
using lab::makeTestCertificates;

}  // namespace tavri::test

/*
 * Makes a self-signed CA and a server certificate signed by it, each with its own P-256 key, and
 * writes both certificates and the server's key as PEM. Each certificate goes through the same
 * steps in a fixed order: fields and public key, then extensions, then the signature. The CA's key
 * stays in memory and is dropped on return, so nothing further can be signed by that CA.
 */
#include "local_lab/lab_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tavri::lab {

namespace {

// Carries the OpenSSL free function as a template argument, so the smart pointers need no stored
// function pointer.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("making test certificates: ") + what);
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key");
    return key;
}

// The context supplies what the value text refers to: "hash" is computed from the certificate's
// own public key, and "keyid" is copied from the issuer's subject key identifier. The CA must
// therefore have that identifier before the server's extensions are added. X509_add_ext stores a
// copy, so the extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate name itself as issuer, as a root does.
Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer, long serial,
                     int validDays) {
    Cert cert(X509_new());
    check(cert != nullptr, "certificate");
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // A little in the past, so that a clock a few seconds off does not matter.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // For two days this is 172800 seconds from now; the long factor keeps the product out of int
    // arithmetic.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * validDays);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    return cert;
}

// Must come last, because the signature covers every field and extension set before it.
void sign(X509* cert, EVP_PKEY* key) {
    check(X509_sign(cert, key, EVP_sha256()) > 0, "signature");
}

void writePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    check(file != nullptr, "open output file");
    bool ok = cert ? PEM_write_X509(file, cert) == 1
                   : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The close comes first in the expression so that it runs even after a failed write, and an
    // error in writing out buffered data counts as well.
    ok = std::fclose(file) == 0 && ok;
    check(ok, "write PEM");
}

}  // namespace

CertificateFiles makeTestCertificates(const std::filesystem::path& folder,
                                      const CertificateRequest& request) {
    Key caKey = makeKey();
    Cert ca =
        makeCertificate(caKey.get(), request.prefix + " test CA", nullptr, 1, request.validDays);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    sign(ca.get(), caKey.get());

    Key serverKey = makeKey();
    std::string commonName = request.dnsNames.empty() ? "server" : request.dnsNames.front();
    Cert server = makeCertificate(serverKey.get(), commonName, ca.get(), 2, request.validDays);
    std::string altNames;
    for (const auto& dns : request.dnsNames)
        altNames += (altNames.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : request.ipAddresses)
        altNames += (altNames.empty() ? "IP:" : ",IP:") + ip;
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage,
                 "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
    if (!altNames.empty())
        addExtension(server.get(), ca.get(), NID_subject_alt_name, altNames);
    sign(server.get(), caKey.get());

    CertificateFiles files{folder / (request.prefix + "-ca.pem"),
                           folder / (request.prefix + "-server.pem"),
                           folder / (request.prefix + "-server-key.pem")};
    writePem(files.caCertificate, ca.get(), nullptr);
    writePem(files.serverCertificate, server.get(), nullptr);
    writePem(files.serverKey, nullptr, serverKey.get());
    return files;
}

}  // namespace tavri::lab

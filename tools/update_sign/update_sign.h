// The release side of the update check: the maker's Ed25519 key pair and the signature of a
// package, as the update feed carries it. The program only ever verifies; this library signs,
// for the release and for the update lab and the tests.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavri::update_sign {

// A failure of OpenSSL or of a key or package file, with its cause.
class UpdateSignError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct UpdateKeyPair {
    // PKCS#8 PEM: the secret half, never printed.
    std::string privateKeyPem;
    // Base64 of the 32 raw bytes: the value of TAVRI_UPDATE_PUBLIC_KEY.
    std::string publicKeyBase64;
};

UpdateKeyPair makeKeyPair();

// The base64 public key of a private key in PEM.
std::string publicKeyOf(std::string_view privateKeyPem);

// Writes the private key to a new file for its owner alone (0600); throws when the file is
// already there, so a key is never replaced by mistake.
void writePrivateKey(const UpdateKeyPair& pair, const std::filesystem::path& file);
std::string readPrivateKey(const std::filesystem::path& file);

// The base64 Ed25519 signature of `bytes` (64 bytes decoded), as "sparkle:edSignature" holds it.
std::string signBytes(std::string_view privateKeyPem, std::string_view bytes);
std::string signFile(std::string_view privateKeyPem, const std::filesystem::path& package);

}  // namespace tavri::update_sign

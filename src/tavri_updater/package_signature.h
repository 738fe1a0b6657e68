// tavri_updater/package_signature: the check that an update package is the one the maker
// signed, with the maker's Ed25519 public key (the setting TAVRI_UPDATE_PUBLIC_KEY).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tavri {

using UpdatePublicKey = std::array<unsigned char, 32>;

// The key that base64 text stands for; none unless it is exactly 32 bytes.
std::optional<UpdatePublicKey> decodeUpdatePublicKey(std::string_view base64);

// A package that must not be installed: no signature, a signature that is not base64 of
// 64 bytes, a file that cannot be read, or a signature the key does not confirm.
class PackageSignatureError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Checks the whole file (mapped read-only: pure Ed25519 has no streaming form) against the
// signature; throws PackageSignatureError.
void verifyPackageSignature(const std::filesystem::path& package, std::string_view signatureBase64,
                            const UpdatePublicKey& key);

}  // namespace tavri

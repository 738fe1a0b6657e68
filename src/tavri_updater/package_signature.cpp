/*
 * Decides whether a package on disk carries a valid Ed25519 signature, and throws with the reason
 * when it does not. The key and the signature arrive as base64 and share one strict decoder, with
 * the exact length checked by each caller. The package is mapped into memory and given to OpenSSL
 * in one call. Returning normally is the only sign of success, and no state is kept between calls.
 */
#include "tavri_updater/package_signature.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <QByteArray>

namespace tavri {
namespace {

constexpr std::size_t kSignatureSize = 64;

// One illegal character rejects the whole text instead of being skipped. Empty text decodes to
// zero bytes, not to none, so callers must still check the size.
std::optional<QByteArray> strictBase64(std::string_view text) {
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

[[noreturn]] void refuse(const std::string& why) {
    throw PackageSignatureError("the update package is not verified: " + why);
}

// The file's bytes, mapped read-only for as long as it lives.
class MappedFile {
  public:
    explicit MappedFile(const std::filesystem::path& file) {
        // A symbolic link as the last path component makes the open fail, and child programs do
        // not inherit the descriptor.
        const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            refuse("cannot open it (" + std::string(std::strerror(errno)) + ")");
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            refuse("it is not a regular file");
        }
        size_ = static_cast<std::size_t>(info.st_size);
        // mmap rejects a length of zero, so an empty file gets no mapping and data_ stays null.
        if (size_ > 0) {
            data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            // Saved before close, which may overwrite errno. The mapping outlives the descriptor.
            const int error = errno;
            ::close(fd);
            // Throwing from the constructor skips the destructor, so munmap never sees MAP_FAILED.
            if (data_ == MAP_FAILED)
                refuse("cannot map it (" + std::string(std::strerror(error)) + ")");
        } else {
            ::close(fd);
        }
    }
    ~MappedFile() {
        if (size_ > 0)
            ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const unsigned char* data() const {
        // Gives an empty file a valid address to go with its size of 0.
        static const unsigned char empty = 0;
        return size_ > 0 ? static_cast<const unsigned char*>(data_) : &empty;
    }
    std::size_t size() const { return size_; }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// Padded base64 of a 32-byte key has 44 characters; text that decodes to 31 or 33 bytes yields
// none.
std::optional<UpdatePublicKey> decodeUpdatePublicKey(std::string_view base64) {
    const auto bytes = strictBase64(base64);
    UpdatePublicKey key{};
    if (!bytes || static_cast<std::size_t>(bytes->size()) != key.size())
        return std::nullopt;
    std::memcpy(key.data(), bytes->constData(), key.size());
    return key;
}

void verifyPackageSignature(const std::filesystem::path& package, std::string_view signatureBase64,
                            const UpdatePublicKey& key) {
    if (signatureBase64.empty())
        refuse("the feed gives no signature");
    const auto signature = strictBase64(signatureBase64);
    if (!signature || static_cast<std::size_t>(signature->size()) != kSignatureSize)
        refuse("the feed's signature is not base64 of 64 bytes");
    std::unique_ptr<EVP_PKEY, KeyFree> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 does its own hashing.
    if (!publicKey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        refuse("the verifier cannot start");
    // Opened only once the signature and key are usable, so malformed input is refused without
    // touching the file.
    const MappedFile file(package);
    const int verdict = EVP_DigestVerify(
        context.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
        kSignatureSize, file.data(), file.size());
    // OpenSSL returns 1 for a match and 0 or a negative value otherwise, so testing for anything
    // but 1 refuses errors as well as mismatches.
    if (verdict != 1) {
        // What OpenSSL queued about the mismatch must not surface in a later, unrelated call.
        ERR_clear_error();
        refuse("its signature does not match the maker's key");
    }
}

}  // namespace tavri

/*
 * Makes Ed25519 keys and signatures with OpenSSL and hands them out as text: private keys as PEM,
 * public keys and signatures as base64. No key object outlives a call; publicKeyOf() and
 * signBytes() parse the PEM anew through readKey(), which turns away other key types. File
 * functions are thin layers over these, and failures found here are thrown as UpdateSignError.
 */
#include "update_sign/update_sign.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "tavri_common/file_writer.h"

namespace tavri::update_sign {
namespace {

namespace fs = std::filesystem;

// These deleters let any step throw without leaking the OpenSSL objects made before it.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Reports the oldest error in OpenSSL's queue, if there is one, after the given text. The queue is
// then emptied, so that a later failure does not show a stale cause.
[[noreturn]] void fail(const std::string& what) {
    const unsigned long code = ERR_get_error();
    std::string text = what;
    if (code != 0) {
        std::array<char, 256> buffer{};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        text += ": " + std::string(buffer.data());
    }
    ERR_clear_error();
    throw UpdateSignError(text);
}

std::string base64(const unsigned char* bytes, std::size_t size) {
    // Four characters for every three bytes begun: 32 bytes give 44, 64 give 88. EVP_EncodeBlock
    // also writes a closing zero, which falls on the string's own terminator.
    std::string out(4 * ((size + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes,
                                        static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

Key readKey(std::string_view pem) {
    // The BIO reads the caller's memory without copying it, so pem must stay valid until the key
    // is parsed.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        fail("cannot read the private key");
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key)
        fail("not a PEM private key");
    // Another kind of key, such as RSA, parses without error, so the type has to be checked here.
    if (EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw UpdateSignError("the private key is not an Ed25519 key");
    return key;
}

std::string rawPublicKey(EVP_PKEY* key) {
    std::array<unsigned char, 32> raw{};
    // Holds the room on the way in and the bytes written on the way out; anything but 32 is
    // refused.
    std::size_t size = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size())
        fail("cannot read the public key");
    return base64(raw.data(), size);
}

std::string fileBytes(const fs::path& file) {
    // Binary mode keeps the bytes exact, since a signature covers each of them.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw UpdateSignError("cannot open " + file.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad())
        throw UpdateSignError("cannot read " + file.string());
    return bytes;
}

}  // namespace

UpdateKeyPair makeKeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, ContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &made) != 1)
        fail("cannot make an Ed25519 key pair");
    // Takes ownership at once, so that a failure further down still frees the key.
    Key key(made);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the PEM is not encrypted and its protection rests on
    // the file's permissions.
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("cannot write the private key");
    char* data = nullptr;
    // data points into the BIO's own buffer, so it is copied into the string before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return {std::string(data, static_cast<std::size_t>(size)), rawPublicKey(key.get())};
}

std::string publicKeyOf(std::string_view privateKeyPem) {
    // The temporary key lives until the whole expression ends, so the raw pointer stays valid
    // during the call.
    return rawPublicKey(readKey(privateKeyPem).get());
}

void writePrivateKey(const UpdateKeyPair& pair, const fs::path& file) {
    // The permissions go along with the creation, not in a later step, and a false result is taken
    // to mean that the file exists.
    if (!createFileAtomically(file, pair.privateKeyPem,
                              fs::perms::owner_read | fs::perms::owner_write))
        throw UpdateSignError(file.string() + " is already there; it is left as it is");
}

// Does not look at the content; a file that holds no key fails only in readKey().
std::string readPrivateKey(const fs::path& file) {
    return fileBytes(file);
}

std::string signBytes(std::string_view privateKeyPem, std::string_view bytes) {
    Key key = readKey(privateKeyPem);
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    // Pure Ed25519 hashes the whole message itself: no digest is named.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        fail("cannot start signing");
    std::array<unsigned char, 64> signature{};
    std::size_t size = signature.size();
    // Signs in one call, because Ed25519 in OpenSSL takes no message in pieces. The same key and
    // bytes give the same signature each time.
    if (EVP_DigestSign(context.get(), signature.data(), &size,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
        fail("cannot sign");
    return base64(signature.data(), size);
}

std::string signFile(std::string_view privateKeyPem, const fs::path& package) {
    // The one-call signing needs the whole package in memory.
    return signBytes(privateKeyPem, fileBytes(package));
}

}  // namespace tavri::update_sign

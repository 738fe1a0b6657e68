// The check of a package against the maker's key, with keys and signatures made by the
// release's own signing library.
#include "tavri_updater/package_signature.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <QByteArray>

#include "support/temp_dir.h"
#include "update_sign/update_sign.h"

namespace tavri {
namespace {

namespace sign = update_sign;

std::string base64Of(const std::string& bytes) {
    // The length is passed along, so zero bytes inside the data are kept.
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    // Binary mode writes the bytes unchanged, and the stream is closed when the statement ends, so
    // the file is complete before it is signed or checked.
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(UpdatePublicKey, OnlyBase64OfThirtyTwoBytes) {
    const std::string key = sign::makeKeyPair().publicKeyBase64;
    // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups and so
    // 44 characters.
    EXPECT_EQ(key.size(), 44u);
    EXPECT_TRUE(decodeUpdatePublicKey(key));
    // The lengths just below and above 32 are refused, as are a key cut to 40 characters, which
    // holds 30 bytes, a foreign character and a surplus one.
    for (const std::string& text :
         {std::string(), base64Of(std::string(31, 'k')), base64Of(std::string(33, 'k')),
          key.substr(0, 40), "!" + key.substr(1), key + "A"}) {
        EXPECT_FALSE(decodeUpdatePublicKey(text)) << text;
    }
}

TEST(PackageSignature, OnlyTheSignedBytesUnderTheMakersKeyPass) {
    const test::TempDir dir;
    const sign::UpdateKeyPair maker = sign::makeKeyPair();
    const sign::UpdateKeyPair stranger = sign::makeKeyPair();
    const std::string bytes(100'000, 'p');
    const auto package = dir / "TAVRI_1.deb";
    writeFile(package, bytes);
    const std::string signature = sign::signFile(maker.privateKeyPem, package);
    const auto makerKey = *decodeUpdatePublicKey(maker.publicKeyBase64);
    EXPECT_NO_THROW(verifyPackageSignature(package, signature, makerKey));

    // An empty package is no special case: a signature over zero bytes is valid for it.
    const auto empty = dir / "empty.deb";
    writeFile(empty, "");
    EXPECT_NO_THROW(
        verifyPackageSignature(empty, sign::signBytes(maker.privateKeyPem, ""), makerKey));

    const auto changed = dir / "changed.deb";
    // The length stays the same and only the last byte differs, so the content alone must make the
    // check fail.
    writeFile(changed, bytes.substr(0, bytes.size() - 1) + "q");
    struct Case {
        const char* name;
        std::filesystem::path file;
        std::string signature;
        UpdatePublicKey key;
    } cases[] = {
        {"another key", package, signature, *decodeUpdatePublicKey(stranger.publicKeyBase64)},
        {"one byte changed", changed, signature, makerKey},
        {"signed by another key", package, sign::signFile(stranger.privateKeyPem, package),
         makerKey},
        {"no signature", package, "", makerKey},
        {"not base64", package, "*" + signature.substr(1), makerKey},
        {"63 bytes", package, base64Of(std::string(63, 's')), makerKey},
        {"no file", dir / "missing.deb", signature, makerKey},
        {"a folder", dir.path(), signature, makerKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unreadable files and malformed signatures raise the same type as a mismatch, so a caller
        // can handle every refusal listed here with one catch.
        EXPECT_THROW(verifyPackageSignature(c.file, c.signature, c.key), PackageSignatureError);
    }
}

TEST(UpdateSigning, TheKeyFileIsPrivateAndNeverReplaced) {
    const test::TempDir dir;
    const auto file = dir / "update-key.pem";
    const sign::UpdateKeyPair pair = sign::makeKeyPair();
    sign::writePrivateKey(pair, file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask leaves only the permission bits: read and write for the owner, nothing for anyone
    // else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The public key can be derived again from the stored private one, so the file alone is enough
    // to recover the pair.
    EXPECT_EQ(sign::publicKeyOf(sign::readPrivateKey(file)), pair.publicKeyBase64);
    EXPECT_THROW(sign::writePrivateKey(sign::makeKeyPair(), file), sign::UpdateSignError);
    // The refused second write must leave the first key's text untouched.
    EXPECT_EQ(sign::readPrivateKey(file), pair.privateKeyPem);
    EXPECT_THROW(sign::publicKeyOf("not a key"), sign::UpdateSignError);
}

}  // namespace
}  // namespace tavri

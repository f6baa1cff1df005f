/*
 * Makes keys, digests and signed manifests for update tests. A TestSigner holds an Ed25519 pair,
 * derived from a seed file or drawn at random, and both factories initialise libsodium first.
 * signedManifest hashes and signs each file's content and signs the manifest as a whole last,
 * because that signature covers the file entries; a manifest edited later needs signManifest
 * again.
 */
#include "support/update_signer.h"

#include <openssl/evp.h>
#include <sodium.h>
#include <fstream>
#include <stdexcept>

#include "update/update_public_key.h"

namespace zolvane::test {
namespace {

// An unreadable file gives an empty string, which testKey() then rejects by its length check.
std::string firstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    // sodium_bin2hex also writes a terminating zero: 32 bytes need a buffer of 65, and dropping
    // the last character leaves 64 digits.
    std::string hex(2 * size + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

std::string base64Of(const unsigned char* bytes, std::size_t size) {
    // Every begun group of 3 bytes becomes 4 characters, plus a terminating zero. A 64-byte
    // signature gets 4 * 22 + 1 = 89 characters and is cut to the returned 88.
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                       static_cast<int>(size));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

std::filesystem::path testDataPath(const std::string& name) {
    return std::filesystem::path(ZOLVANE_TEST_DATA_DIR) / name;
}

bool builtWithTestKey() {
    // hexOf writes lower case, so the key file must too.
    return hexOf(UPDATE_PUBLIC_KEY.data(), UPDATE_PUBLIC_KEY.size()) ==
           firstLine(testDataPath("update-test-key.pub"));
}

std::string testKeyConfigureHint() {
    return "this build does not trust the test update key; configure with "
           "-DZOLVANE_UPDATE_PUBLIC_KEY=" +
           firstLine(testDataPath("update-test-key.pub")) + " (scripts/test does)";
}

TestSigner TestSigner::testKey() {
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init failed");
    }
    const std::string seedHex = firstLine(testDataPath("update-test-key.secret"));
    unsigned char seed[crypto_sign_SEEDBYTES];
    std::size_t length = 0;
    // Without an end pointer the decoder fails on any character it cannot parse. The length check
    // catches a seed that is valid but short, such as 62 digits giving 31 bytes.
    if (sodium_hex2bin(seed, sizeof seed, seedHex.data(), seedHex.size(), nullptr, &length,
                       nullptr) != 0 ||
        length != sizeof seed) {
        throw std::runtime_error("tests/data/update-test-key.secret is not 64 hex digits");
    }
    TestSigner signer;
    crypto_sign_seed_keypair(signer.public_.data(), signer.secret_.data(), seed);
    return signer;
}

TestSigner TestSigner::freshKey() {
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init failed");
    }
    TestSigner signer;
    crypto_sign_keypair(signer.public_.data(), signer.secret_.data());
    return signer;
}

std::string TestSigner::signatureBase64(std::string_view message) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_.data());
    return base64Of(signature, sizeof signature);
}

std::string TestSigner::publicKeyHex() const { return hexOf(public_.data(), public_.size()); }

std::string sha512Hex(std::string_view content) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha512(), nullptr) != 1) {
        throw std::runtime_error("EVP_Digest failed");
    }
    return hexOf(digest, length);
}

// Works on a copy, so the caller's manifest keeps its signature. The JSON library sorts object
// keys and dump() adds no spaces, so the order in which members were inserted does not change the
// text.
std::string canonicalText(nlohmann::json manifest) {
    manifest.erase("manifest_signature");
    return manifest.dump();
}

void signManifest(nlohmann::json& manifest, const TestSigner& signer) {
    manifest["manifest_signature"] = signer.signatureBase64(canonicalText(manifest));
}

nlohmann::json signedManifest(const TestSigner& signer, const std::string& version,
                              const std::map<std::string, std::string>& files) {
    nlohmann::json manifest = {{"version", version}, {"files", nlohmann::json::object()}};
    for (const auto& [key, content] : files) {
        // The signature is made over the content itself, not over its digest.
        manifest["files"][key] = {{"sha512", sha512Hex(content)},
                                  {"signature", signer.signatureBase64(content)}};
    }
    signManifest(manifest, signer);
    return manifest;
}

}  // namespace zolvane::test

// Signing for update tests, the publisher's side of what the host verifies: the committed
// test-only key (tests/data/update-test-key.secret) that the test build's host trusts, or a
// fresh key it has never heard of. Digests come from OpenSSL and canonical text straight from
// the JSON library, not from the host's own helpers, so a fault there cannot hide itself.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zolvane::test {

std::filesystem::path testDataPath(const std::string& name);

// True when the host and zolvane_update were built with the test key's public half.
bool builtWithTestKey();

// The configure option that makes a build trust the test key, for skip messages.
std::string testKeyConfigureHint();

class TestSigner {
public:
    static TestSigner testKey();
    static TestSigner freshKey();

    std::string signatureBase64(std::string_view message) const;
    std::string publicKeyHex() const;

private:
    TestSigner() = default;
    std::array<unsigned char, 64> secret_{};
    std::array<unsigned char, 32> public_{};
};

std::string sha512Hex(std::string_view content);

// {"version", "files": {key: {"sha512", "signature"}}, "manifest_signature"}, every signature
// made by `signer`.
nlohmann::json signedManifest(const TestSigner& signer, const std::string& version,
                              const std::map<std::string, std::string>& files);

// Replaces "manifest_signature" by `signer`'s signature over the manifest's canonical text.
void signManifest(nlohmann::json& manifest, const TestSigner& signer);

std::string canonicalText(nlohmann::json manifest);

}  // namespace zolvane::test

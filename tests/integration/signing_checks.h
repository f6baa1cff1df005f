// What the signing tests share: a fixture that runs the real host on devcsp with a private home
// and checks devcsp's leak report after every host, and checks of the host's output that do not
// go through the host or devcsp: the openssl command line with its GOST engine for CMS
// messages, OpenSSL's CMS parser for their shape, and Botan for hashes and raw signatures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace zolvane::test {

// devcsp's text for NTE_FAIL (0x80090020), the code the fault tests inject, in UTF-8.
inline constexpr const char* FAIL_CODE = "0x80090020";
inline constexpr const char* FAIL_TEXT = "Внутренняя ошибка криптопровайдера.";

// Base64 and back by Botan, not by the host's codec.
std::string toBase64(const std::string& bytes);
std::string fromBase64(const std::string& text);

// The shape of a DER CMS SignedData as OpenSSL parses it.
struct CmsShape {
    int signers = 0;
    int certificates = 0;
    bool detached = false;
    // The carried content; empty when detached.
    std::string content;
};
std::optional<CmsShape> cmsShape(const std::string& der);

// The GOST R 34.11 hash of `data` by Botan: "Streebog-256", "Streebog-512" or "GOST-R-34.11-94".
std::string botanHash(const std::string& algorithm, const std::string& data);

// Whether `signature`, in the provider's byte order (the reversal of the CMS order), is a valid
// GOST R 34.10 signature of `digest` under the public key of the DER certificate.
bool botanVerifiesRaw(const std::string& certificateDer, const std::string& digest,
                      const std::string& signature);

class SigningTest : public ::testing::Test {
protected:
    // One request to a fresh host on devcsp with `faults` as DEVCSP_FAULTS; the host is then
    // stopped and devcsp's leak report checked.
    nlohmann::json askOnce(const nlohmann::json& request, const std::string& faults = "",
                           const std::filesystem::path& binary = ZOLVANE_HOST_PATH);
    // Several requests to one fresh host, replies in order; leak report checked at the end.
    std::vector<nlohmann::json> askInTurn(const std::vector<nlohmann::json>& requests,
                                          const std::string& faults = "",
                                          const std::filesystem::path& binary = ZOLVANE_HOST_PATH);

    // `devcsp container create NAME args...`.
    void createContainer(const std::string& name, const std::vector<std::string>& args = {});
    // The DER certificate the tool bound to the container's key.
    std::string certificateDer(const std::string& name);

    std::filesystem::path writeFile(const std::string& name, const std::string& bytes);

    // `openssl cms -verify -engine gost -binary -noverify` of the DER message, with `content`
    // as the detached content when given; the verified content, or nothing when refused.
    std::optional<std::string> opensslVerify(
        const std::string& der, const std::optional<std::string>& content = std::nullopt);
    // `openssl dgst -engine gost -md_gost12_256` of the bytes, as upper-case hex.
    std::string opensslStreebog256(const std::string& bytes);

    TempDir dir;
};

}  // namespace zolvane::test

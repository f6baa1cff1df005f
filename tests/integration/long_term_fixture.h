// What the long-term signature tests share: a fixture with a root CA whose time-stamping
// authority the tests run and a signer in MY, the requests they send, and the checks of tools
// that share nothing with the host or devcsp (Python's asn1crypto decodes the attributes,
// `openssl ts -verify` checks a token against the root and the bytes it stamps, `openssl dgst`
// gives an imprint).
#pragma once

#include <botan/hex.h>

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integration/signing_checks.h"
#include "support/devcsp_home.h"
#include "support/file_checks.h"
#include "support/run_command.h"

namespace zolvane::test {

using json = nlohmann::json;
namespace fs = std::filesystem;

inline const std::string DOCUMENT = "Договор поставки № 17 от 2 января";
inline constexpr const char* TIMESTAMP_OID = "1.2.840.113549.1.9.16.2.14";
inline constexpr const char* TST_INFO_OID = "1.2.840.113549.1.9.16.1.4";

inline json failure(const std::string& code) { return {{"success", false}, {"error", code}}; }

inline std::string hexOf(const std::string& bytes) {
    return Botan::hex_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline json signHash(const std::string& hash, const json& form) {
    json request = {{"type", "sign-hash"}, {"container", "signer"}, {"data", hash}};
    request.update(form);
    return request;
}

inline json enhance(const json& signature, const json& form) {
    json request = {{"type", "enhance"}, {"data", signature}};
    request.update(form);
    return request;
}

inline json verifyHash(const std::string& hash, const std::string& der) {
    return {{"type", "verify-hash"}, {"data", hash}, {"signature", toBase64(der)}};
}

// A home with a root CA whose time-stamping authority the tests run, and a signer in MY.
class LongTermTest : public SigningTest {
protected:
    void makeHome(const char* algorithm = "gost2012-256") {
        mustRunDevcsp(dir.path(), {"ca", "create", "Root"});
        createContainer("signer", {"--alg", algorithm, "--cert-from", "Root", "--my"});
    }

    // The Base64 of a detached and of an attached plain CMS message of DOCUMENT by "signer".
    std::vector<json> plainMessages() {
        const std::vector<json> made = askInTurn({
            {{"type", "sign"}, {"container", "signer"}, {"data", toBase64(DOCUMENT)}},
            {{"type", "attached-sign"}, {"container", "signer"}, {"data", toBase64(DOCUMENT)}},
        });
        std::vector<json> messages;
        for (const json& reply : made) {
            EXPECT_EQ(reply.value("success", false), true) << reply;
            messages.push_back(reply.value("data", ""));
        }
        return messages;
    }

    // The message `der` has `signers` signers, is detached or carries DOCUMENT, and every
    // signature in it verifies under openssl over DOCUMENT and over nothing else.
    void expectSignedDocument(const std::string& der, bool detached, int signers) {
        const std::optional<CmsShape> shape = cmsShape(der);
        ASSERT_TRUE(shape);
        EXPECT_EQ(shape->signers, signers);
        EXPECT_EQ(shape->detached, detached);
        EXPECT_EQ(shape->content, detached ? "" : DOCUMENT);
        EXPECT_EQ(opensslVerify(der, detached ? std::optional(DOCUMENT) : std::nullopt), DOCUMENT);
        if (detached) {
            EXPECT_EQ(opensslVerify(der, DOCUMENT + "."), std::nullopt);
        } else {
            std::string changed = der;
            const std::size_t at = changed.find(DOCUMENT);
            ASSERT_NE(at, std::string::npos);
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            EXPECT_EQ(opensslVerify(changed), std::nullopt);
        }
    }

    std::string hashOf(const char* botanAlgorithm) {
        return hexOf(botanHash(botanAlgorithm, DOCUMENT));
    }

    // The attributes of every signer as asn1crypto decodes them; the signature values and
    // tokens land in the work dir.
    json decodeAttributes(const std::string& der) {
        const CommandResult result =
            runCommand({"/usr/bin/python3", ZOLVANE_CADES_ATTRIBUTES_SCRIPT,
                        writeFile("decoded.der", der).string(), dir.path().string()},
                       dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
        return json::parse(result.out);
    }

    fs::path rootPem() {
        const fs::path root = devcspHome(dir.path()) / "stores" / "ROOT";
        const fs::path pem = dir.path() / "root.pem";
        for (const auto& entry : fs::directory_iterator(root)) {
            const CommandResult result = runCommand({"openssl", "x509", "-inform", "DER", "-in",
                                                     entry.path().string(), "-out", pem.string()},
                                                    dir.path());
            EXPECT_EQ(result.status, 0) << result.err;
        }
        return pem;
    }

    // `openssl ts -verify` of a token file against the root and the bytes it must stamp, with
    // the GOST engine loaded by configuration (the ts command looks digests up before any
    // -engine option takes effect).
    bool opensslVerifiesToken(const fs::path& token, const std::string& stamped) {
        const fs::path config = writeFile("gost.cnf",
                                          "openssl_conf = openssl_init\n"
                                          "[openssl_init]\nengines = engines\n"
                                          "[engines]\ngost = gost\n"
                                          "[gost]\nengine_id = gost\ndefault_algorithms = ALL\n");
        const CommandResult result =
            runCommand({"openssl", "ts", "-verify", "-in", token.string(), "-token_in", "-data",
                        writeFile("stamped.bin", stamped).string(), "-CAfile", rootPem().string()},
                       dir.path(), {"OPENSSL_CONF=" + config.string()});
        return result.status == 0 && result.out.find("Verification: OK") != std::string::npos;
    }

    std::string certificatePem(const std::string& container) {
        const fs::path der = writeFile(container + ".der", certificateDer(container));
        const fs::path pem = dir.path() / (container + ".pem");
        const CommandResult result = runCommand(
            {"openssl", "x509", "-inform", "DER", "-in", der.string(), "-out", pem.string()},
            dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
        return pem.string();
    }

    // `openssl ocsp -respin` of a whole OCSP response: verified against the root and saying
    // the signer's certificate, identified with `digest`, is good.
    bool opensslShowsGood(const fs::path& response, const std::string& signerPem,
                          const std::string& digest = "md_gost12_256") {
        const CommandResult result = runCommand(
            {"openssl", "ocsp", "-respin", response.string(), "-CAfile", rootPem().string(),
             "-issuer", rootPem().string(), "-" + digest, "-cert", signerPem, "-no_nonce"},
            dir.path(), {"OPENSSL_CONF=" + writeFile("gost-ocsp.cnf", gostConfig()).string()});
        return result.err.find("Response verify OK") != std::string::npos &&
               result.out.find(signerPem + ": good") != std::string::npos;
    }

    static std::string gostConfig() {
        return "openssl_conf = openssl_init\n[openssl_init]\nengines = engines\n"
               "[engines]\ngost = gost\n[gost]\nengine_id = gost\ndefault_algorithms = ALL\n";
    }

    std::string opensslDigest(const char* digest, const fs::path& file) {
        const CommandResult result = runCommand(
            {"openssl", "dgst", "-engine", "gost", std::string("-") + digest, "-r", file.string()},
            dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
        std::string hex = result.out.substr(0, result.out.find(' '));
        for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return hex;
    }
};

}  // namespace zolvane::test

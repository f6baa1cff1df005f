// "verify-certificate" through the real host on devcsp's chain engine: certificates from
// trusted CAs with and without current revocation lists, expired, revoked, self-signed and
// orphaned ones, and texts that are no certificate. The verdict is "success" itself; a
// problem's "error" names every trust error flag the engine set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/verify_fixture.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

class VerifyCertificate : public VerifyTest {
protected:
    json verify(const std::string& certificate, const std::string& faults = "") {
        return askOnce({{"type", "verify-certificate"}, {"data", certificate}}, faults);
    }

    // Exactly {"success": false, "error": code}: these replies never carry a "message".
    static json refusal(const std::string& code) { return {{"success", false}, {"error", code}}; }
    static json trusted() { return json::parse(R"({"data":{},"success":true})"); }
};

TEST_F(VerifyCertificate, TrustsACertificateFromATrustedCaWithACurrentCrl) {
    devcsp({"ca", "create", "Root CA"});
    devcsp({"crl", "Root CA"});
    createContainer("user", {"--cert-from", "Root CA"});
    EXPECT_EQ(verify(certificateOf("user")), trusted());
    // A trailing line end is no part of the text.
    EXPECT_EQ(verify(certificateOf("user") + "\n"), trusted());
}

TEST_F(VerifyCertificate, TrustsAChainThroughAnIntermediateCa) {
    devcsp({"ca", "create", "Root CA", "--alg", "gost2012-512"});
    devcsp({"ca", "create", "Issuing CA", "--parent", "Root CA"});
    devcsp({"crl", "Root CA"});
    devcsp({"crl", "Issuing CA"});
    createContainer("user", {"--cert-from", "Issuing CA", "--alg", "gost2001"});
    EXPECT_EQ(verify(certificateOf("user")), trusted());
}

TEST_F(VerifyCertificate, NamesTheProblemOfEachUntrustworthyCertificate) {
    devcsp({"ca", "create", "Root CA"});
    createContainer("expired", {"--cert-from", "Root CA", "--expired"});
    createContainer("revoked", {"--cert-from", "Root CA"});
    createContainer("self", {"--self-signed"});
    devcsp({"revoke", "Root CA", "--container", "revoked"});
    devcsp({"crl", "Root CA"});
    devcsp({"ca", "create", "Silent CA"});
    createContainer("unchecked", {"--cert-from", "Silent CA"});

    EXPECT_EQ(verify(certificateOf("expired")), refusal("IS_NOT_TIME_VALID"));
    EXPECT_EQ(verify(certificateOf("revoked")), refusal("IS_REVOKED"));
    // Its own revocation cannot be checked either: it publishes no list.
    EXPECT_EQ(verify(certificateOf("self")),
              refusal("IS_UNTRUSTED_ROOT|REVOCATION_STATUS_UNKNOWN|IS_OFFLINE_REVOCATION"));
    // A CA without a revocation list: both flags the engine sets are named.
    EXPECT_EQ(verify(certificateOf("unchecked")),
              refusal("REVOCATION_STATUS_UNKNOWN|IS_OFFLINE_REVOCATION"));
}

// The issuer is in no store of this home: a partial chain, a flag without a name of its own,
// and no list to check the certificate against.
TEST_F(VerifyCertificate, GivesUnknownErrorForACertificateWhoseIssuerIsNowhere) {
    TempDir elsewhere;
    mustRunDevcsp(elsewhere.path(), {"ca", "create", "Foreign CA"});
    mustRunDevcsp(elsewhere.path(),
                  {"container", "create", "stranger", "--cert-from", "Foreign CA"});
    const std::string certificate = mustRunDevcsp(elsewhere.path(), {"cert", "stranger"});
    EXPECT_EQ(verify(certificate),
              refusal("REVOCATION_STATUS_UNKNOWN|UNKNOWN_ERROR|IS_OFFLINE_REVOCATION"));
}

TEST_F(VerifyCertificate, RefusesTextsThatAreNoCertificateWithoutMessage) {
    devcsp({"ca", "create", "Root CA"});
    devcsp({"crl", "Root CA"});
    createContainer("user", {"--cert-from", "Root CA"});
    const std::string certificate = certificateOf("user");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"bytes that are no certificate", b64("garbage, not DER")},
        {"a certificate cut short", b64(base64_decode(certificate).substr(0, 100))},
        {"not Base64", "!!!!"},
        // The lenient decoder would stop at the line break and judge the first certificate only.
        {"a second line", certificate + "\n" + b64("anything")},
    };
    for (const auto& [what, text] : cases) {
        EXPECT_EQ(verify(text), refusal("ERR_INVALID_CERTIFICATE")) << what;
    }
}

TEST_F(VerifyCertificate, GivesChainEngineWhenNoChainIsBuiltAtAll) {
    devcsp({"ca", "create", "Root CA"});
    devcsp({"crl", "Root CA"});
    createContainer("user", {"--cert-from", "Root CA"});
    // The verdict needs both answers: a chain handed out with a failure, and a success that
    // hands out no chain, are no verdict either.
    for (const char* faults :
         {"CertGetCertificateChain=0x80090020", "CertGetCertificateChain=after:0x80090020",
          "CertGetCertificateChain=empty"}) {
        EXPECT_EQ(verify(certificateOf("user"), faults), refusal("ERR_CERT_CHAIN_ENGINE"))
            << faults;
    }
    EXPECT_EQ(verify(certificateOf("user"), "CertCreateCertificateContext=0x8009310B"),
              refusal("ERR_INVALID_CERTIFICATE"));
}

}  // namespace
}  // namespace zolvane::test

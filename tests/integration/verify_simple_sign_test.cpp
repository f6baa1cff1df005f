// "verify-simple-sign" through the real host on devcsp: raw signatures made by "simple-sign"
// and, independently, by openssl (whose byte order is the reverse of the provider's) for the
// three GOST key algorithms; tampered data, signatures and certificates; texts the Base64
// decoder would cut short; and every provider step failing in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/verify_fixture.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

// A document whose Base64 is whole groups, so that a second line after it would be a
// complete text of its own.
const std::string DOCUMENT = "Договор поставки № 17 от 5 марта 2024 г.!";

// Signing and verifying each go through askOnce, so they run in separate host processes and share
// only the devcsp home in the work dir. Each call therefore also checks the exit code and that
// provider objects were released. Signatures are kept as raw bytes, so that tests can reverse or
// alter them before encoding them again.
class VerifySimpleSign : public VerifyTest {
protected:
    // The raw signature "simple-sign" gives for `document` with the container's key.
    std::string hostSignature(const std::string& container, const std::string& document) {
        const json reply =
            askOnce({{"type", "simple-sign"}, {"container", container}, {"data", b64(document)}});
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(reply.value("success", false), true) << reply;
        return base64_decode(reply["data"].value("sign", ""));
    }

    // Takes the three members as finished texts and encodes nothing, so a test can spoil the
    // Base64 itself. The faults reach only the host started for this call, never the one that made
    // the signature.
    json verify(const std::string& certificate, const std::string& data,
                const std::string& signature, const std::string& faults = "") {
        return askOnce({{"type", "verify-simple-sign"},
                        {"certificate", certificate},
                        {"data", data},
                        {"signature", signature}},
                       faults);
    }

    // The complete reply: comparing with it for equality also proves that there is no "message".
    static json refusal(const char* code) { return {{"success", false}, {"error", code}}; }
    static json valid() { return json::parse(R"({"data":{},"success":true})"); }
};

struct Algorithm {
    // Passed to devcsp as --alg and, without its hyphens, used as the test name.
    const char* name;
    const char* digest;  // openssl's name of the hash that belongs to the key
};

class VerifySimpleSignPerAlgorithm : public VerifySimpleSign,
                                     public ::testing::WithParamInterface<Algorithm> {};

TEST_P(VerifySimpleSignPerAlgorithm, AcceptsExactlyTheSignedDataWithTheSignersKey) {
    createContainer("signer", {"--alg", GetParam().name});
    // The same algorithm as the signer's, so that the "another key" case differs in the key alone.
    createContainer("other", {"--alg", GetParam().name});
    const std::string certificate = certificateOf("signer");
    const std::string signature = hostSignature("signer", DOCUMENT);

    EXPECT_EQ(verify(certificate, b64(DOCUMENT), b64(signature)), valid());
    // Trailing line ends are no part of a Base64 text.
    EXPECT_EQ(verify(certificate + "\r\n", b64(DOCUMENT) + "\n", b64(signature) + "\n"), valid());

    // The requests run while this list is built, before any reply is checked. Each altered value
    // keeps its length and is encoded afresh, so its Base64 stays valid and the refusal has to
    // come from the signature check. Flipping the lowest bit of the document's first byte, for
    // example, turns 0xD0 into 0xD1.
    const std::vector<std::pair<const char*, json>> mismatches = {
        {"reversed signature", verify(certificate, b64(DOCUMENT), b64(reversed(signature)))},
        {"one bit of the signature",
         verify(certificate, b64(DOCUMENT), b64(flipped(signature, 5)))},
        {"one bit of the data", verify(certificate, b64(flipped(DOCUMENT, 0)), b64(signature))},
        {"another key", verify(certificateOf("other"), b64(DOCUMENT), b64(signature))},
    };
    for (const auto& [what, reply] : mismatches) {
        EXPECT_EQ(reply.value("error", ""), "ERR_VERIFY_SIGNATURE") << what << ": " << reply;
        EXPECT_EQ(reply.value("success", true), false) << what;
        // A failed verification carries the provider's message, unlike a refusal of malformed
        // Base64, which has none.
        EXPECT_TRUE(hasProviderText(reply)) << what;
        EXPECT_FALSE(reply.contains("data")) << what;
    }
}

// openssl writes the signature value as CMS carries it; the provider's order is its reversal.
TEST_P(VerifySimpleSignPerAlgorithm, AcceptsASignatureMadeByOpensslOnceReversed) {
    createContainer("signer", {"--alg", GetParam().name});
    const auto document = writeFile("document.txt", DOCUMENT);
    const auto signatureFile = dir.path() / "signature.bin";
    // The digest option is put together from the parameter, for example "-md_gost12_256", and has
    // to match the key's algorithm for the host to reach the same hash.
    openssl({"dgst", "-engine", "gost", std::string("-") + GetParam().digest, "-sign",
             keyPem("signer").string(), "-binary", "-out", signatureFile.string(),
             document.string()});
    const std::string signature = contentOf(signatureFile);
    // An empty signature would be refused as ERR_EMPTY_SIGNATURE further down and hide that
    // openssl had produced nothing.
    ASSERT_FALSE(signature.empty());

    EXPECT_EQ(verify(certificateOf("signer"), b64(DOCUMENT), b64(reversed(signature))), valid());
    // The unreversed bytes have to fail, which shows that the host accepts one byte order and does
    // not try both.
    EXPECT_EQ(verify(certificateOf("signer"), b64(DOCUMENT), b64(signature)).value("error", ""),
              "ERR_VERIFY_SIGNATURE");
}

INSTANTIATE_TEST_SUITE_P(Keys, VerifySimpleSignPerAlgorithm,
                         ::testing::Values(Algorithm{"gost2001", "md_gost94"},
                                           Algorithm{"gost2012-256", "md_gost12_256"},
                                           Algorithm{"gost2012-512", "md_gost12_512"}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "gost2012-256" becomes "gost2012256".
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// The lenient decoder would stop at the line break and verify only what comes before it.
TEST_F(VerifySimpleSign, RefusesTextsThatWouldBeVerifiedOnlyInPart) {
    createContainer("signer");
    const std::string certificate = certificateOf("signer");
    const std::string signature = b64(hostSignature("signer", DOCUMENT));
    const std::string more = "\n" + b64("и ещё одна страница");
    // The document's 66 bytes encode to 88 characters without "=" padding. If an edit broke this,
    // padding would end the first line and the case would no longer test a text that could simply
    // continue.
    ASSERT_EQ(DOCUMENT.size() % 3, 0u) << "the first line must be a complete Base64 text";

    EXPECT_EQ(verify(certificate, b64(DOCUMENT) + more, signature),
              refusal("ERR_INVALID_DATA_BASE64"));
    EXPECT_EQ(verify(certificate, b64(DOCUMENT), signature + more),
              refusal("ERR_INVALID_SIGNATURE_BASE64"));
    // Malformed Base64 in the certificate gives the same code as bytes that are no certificate;
    // only the absent "message" tells the two apart.
    EXPECT_EQ(verify(certificate + more, b64(DOCUMENT), signature),
              refusal("ERR_INVALID_CERTIFICATE"));
    // One character after whole groups holds six bits and cannot form a byte, so the text is
    // refused rather than cut back to the document.
    EXPECT_EQ(verify(certificate, b64(DOCUMENT) + "A", signature),
              refusal("ERR_INVALID_DATA_BASE64"));
    EXPECT_EQ(verify(certificate, "!!!!", signature), refusal("ERR_INVALID_DATA_BASE64"));
}

TEST_F(VerifySimpleSign, RefusesBytesThatAreNoCertificateWithTheProviderText) {
    createContainer("signer");
    const std::string signature = b64(hostSignature("signer", DOCUMENT));
    // The text is encoded correctly, so it passes the Base64 check and is refused only when the
    // provider parses it, which is why a message is expected here.
    const json reply = verify(b64("no certificate here"), b64(DOCUMENT), signature);
    EXPECT_EQ(reply.value("error", ""), "ERR_INVALID_CERTIFICATE") << reply;
    EXPECT_TRUE(hasProviderText(reply));
}

TEST_F(VerifySimpleSign, GivesCreateHashForAKeyOfAnotherAlgorithm) {
    createContainer("signer");
    const std::string signature = b64(hostSignature("signer", DOCUMENT));
    const auto der = dir.path() / "ed25519.der";
    // Makes a self-signed certificate that is well formed but has no GOST key, so it gets past
    // parsing and fails at the hash. -nodes and -subj keep openssl from asking for a passphrase or
    // a name.
    openssl({"req", "-x509", "-newkey", "ed25519", "-nodes", "-keyout",
             (dir.path() / "ed25519.key").string(), "-subj", "/CN=not gost", "-days", "1",
             "-outform", "DER", "-out", der.string()});
    const json reply = verify(b64(contentOf(der)), b64(DOCUMENT), signature);
    EXPECT_EQ(reply.value("error", ""), "ERR_CREATE_HASH") << reply;
    EXPECT_TRUE(hasProviderText(reply));
}

// One provider call made to fail, written as function=status, or as function/number=status to
// narrow it to calls with that number. The algorithm belongs to the case because some calls are
// made only for certain keys: the parameter set case needs gost2001 to be reached at all.
struct StepFault {
    const char* name;
    const char* algorithm;
    const char* faults;
    const char* error;  // null: the fault is never reached and the signature verifies
};

class VerifySimpleSignFaults : public VerifySimpleSign,
                               public ::testing::WithParamInterface<StepFault> {};

TEST_P(VerifySimpleSignFaults, EndTheCallWithTheStepsCodeAndTheProviderText) {
    createContainer("signer", {"--alg", GetParam().algorithm});
    const std::string signature = b64(hostSignature("signer", DOCUMENT));
    // The signature was made by a host without faults, so a failure here can only come from the
    // verifying side.
    const json reply = verify(certificateOf("signer"), b64(DOCUMENT), signature, GetParam().faults);
    // Success is the proof in this case: had the host made the failing call, the reply would carry
    // an error.
    if (GetParam().error == nullptr) {
        EXPECT_EQ(reply, valid());
        return;
    }
    EXPECT_EQ(reply.value("error", ""), GetParam().error) << reply;
    EXPECT_EQ(reply.value("success", true), false);
    EXPECT_TRUE(hasProviderText(reply));
}

// Each failing step has its own code, but a provider failure during the final check gives the same
// ERR_VERIFY_SIGNATURE as a signature that does not match, so the code alone does not separate
// them.
INSTANTIATE_TEST_SUITE_P(
    Provider, VerifySimpleSignFaults,
    ::testing::Values(
        StepFault{"CertificateRefused", "gost2012-256", "CertCreateCertificateContext=0x8009310B",
                  "ERR_INVALID_CERTIFICATE"},
        StepFault{"NoContext", "gost2012-256", "CryptAcquireContextA=0x80090017", "ERR_CSP_INIT"},
        StepFault{"KeyNotImported", "gost2012-256", "CryptImportPublicKeyInfo=0x80090015",
                  "ERR_IMPORT_PUBLIC_KEY"},
        StepFault{"NoHash", "gost2012-512", "CryptCreateHash/0x8022=0x80090008", "ERR_CREATE_HASH"},
        StepFault{"ParameterSetRefused", "gost2001", "CryptSetHashParam/10=0x8009000A",
                  "ERR_SET_HASH_PARAM"},
        // Only GOST R 34.11-94 is given a parameter set.
        StepFault{"NoParameterSetFor2012", "gost2012-256", "CryptSetHashParam=0x8009000A", nullptr},
        StepFault{"DataNotHashed", "gost2001", "CryptHashData=0x8009000C", "ERR_HASH_DATA"},
        StepFault{"VerificationFails", "gost2012-256", "CryptVerifySignatureA=0x80090020",
                  "ERR_VERIFY_SIGNATURE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane::test

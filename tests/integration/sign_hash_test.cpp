// "sign-hash" through the real host on devcsp and its CAdES library: CAdES-BES messages over a
// hash computed elsewhere, verified by `openssl cms -verify` against the content whose hash was
// signed; the personal store, every provider step failing, and a machine without CAdES.
#include <gtest/gtest.h>

#include <botan/hex.h>

#include <cctype>
#include <string>
#include <vector>

#include "integration/signing_checks.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

// The host never receives this text, only its hash; openssl gets it as the content to check the
// signature against.
const std::string DOCUMENT = "Налоговая декларация за 2024 год";

// Replies are compared whole, so this also demands that no "message" is present: a refusal that
// gained a text would fail the comparison.
json failure(const std::string& code) { return {{"success", false}, {"error", code}}; }

// The default text is for steps failed on purpose; a refusal that devcsp makes itself passes its
// own text.
json failureWithText(const std::string& code, const std::string& text = FAIL_TEXT) {
    return {{"success", false}, {"error", code}, {"message", text}};
}

// Two digits a byte, in upper case as Botan writes them by default: a 32-byte hash becomes 64
// digits.
std::string hexOf(const std::string& bytes) {
    return Botan::hex_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The PIN is fixed at the one most containers here are created with. Tests that need a wrong PIN
// or none write their requests out.
json signHash(const std::string& container, const std::string& hash) {
    return {{"type", "sign-hash"}, {"container", container}, {"pin", "1234"}, {"data", hash}};
}

// The key algorithm and the hash must belong together, since devcsp's CAdES library refuses a hash
// of another length. The name becomes part of the test's name, where gtest takes only letters,
// digits and underscores.
struct KeyAlgorithm {
    const char* name;
    const char* devcspAlgorithm;
    const char* botanHash;
};

class SignHash : public SigningTest, public ::testing::WithParamInterface<KeyAlgorithm> {};

TEST_P(SignHash, GivesACadesMessageThatOpensslVerifiesAgainstTheContent) {
    createContainer("signer", {"--alg", GetParam().devcspAlgorithm, "--pin", "1234", "--my"});
    const std::string digest = botanHash(GetParam().botanHash, DOCUMENT);
    const json reply = askOnce(signHash("signer", hexOf(digest)));
    // Stops here on a refusal: such a reply has no "data", and a const json must not be indexed by
    // a missing key.
    ASSERT_EQ(reply["success"], true) << reply;
    const std::string der = fromBase64(reply["data"]);
    const auto shape = cmsShape(der);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->signers, 1);
    EXPECT_EQ(shape->certificates, 1);
    // A request that carries only a hash leaves no content to embed, so the message has to be
    // detached.
    EXPECT_TRUE(shape->detached);
    EXPECT_EQ(opensslVerify(der, DOCUMENT), DOCUMENT);
    // The counter-check: with other content openssl must give nothing, which shows that the line
    // above passes because of the signed hash and not for just any text.
    EXPECT_EQ(opensslVerify(der, DOCUMENT + " (исправленная)"), std::nullopt);
}

// Both lengths of Streebog are covered: 32 bytes sent as 64 digits, and 64 bytes sent as 128.
INSTANTIATE_TEST_SUITE_P(
    Keys, SignHash,
    ::testing::Values(KeyAlgorithm{"Gost2001", "gost2001", "GOST-R-34.11-94"},
                      KeyAlgorithm{"Gost2012_256", "gost2012-256", "Streebog-256"},
                      KeyAlgorithm{"Gost2012_512", "gost2012-512", "Streebog-512"}),
    [](const auto& info) { return std::string(info.param.name); });

class SignHashRequests : public SigningTest {};

TEST_F(SignHashRequests, TakeHexInEitherCaseWithWhiteSpace) {
    createContainer("signer", {"--pin", "1234", "--my"});
    std::string hex = hexOf(botanHash("Streebog-256", DOCUMENT));
    // Botan's digits are upper case, the form the tests above send, so this covers the lower one.
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Position 32 is the middle of the 64 digits, after 16 whole bytes, so the white space parts
    // two bytes and not the digits of one.
    hex.insert(32, "\r\n ");
    const json reply = askOnce(signHash("signer", hex));
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(opensslVerify(fromBase64(reply["data"]), DOCUMENT), DOCUMENT);
}

TEST_F(SignHashRequests, NeedTheCertificateInThePersonalStore) {
    // Without "--my" the certificate stays in the container alone. It is read from there, then
    // looked up in the store, hence ERR_CERT_NOT_FOUND and not the ERR_GET_CERT of a container
    // that has none.
    createContainer("signer", {"--pin", "1234"});
    EXPECT_EQ(askOnce(signHash("signer", hexOf(botanHash("Streebog-256", DOCUMENT)))),
              failureWithText("ERR_CERT_NOT_FOUND", "Объект или свойство не найдено."));
}

// Three refusals in the order of the requests: a wrong PIN, a container that does not exist, and
// one whose key has no certificate.
TEST_F(SignHashRequests, ThatCannotReachTheKeyOrItsCertificateAreRefused) {
    createContainer("pinned", {"--pin", "1234", "--my"});
    createContainer("bare", {"--no-cert"});
    const std::string hash = hexOf(botanHash("Streebog-256", DOCUMENT));
    const std::vector<json> replies = askInTurn({
        {{"type", "sign-hash"}, {"container", "pinned"}, {"pin", "0000"}, {"data", hash}},
        {{"type", "sign-hash"}, {"container", "nobody"}, {"data", hash}},
        {{"type", "sign-hash"}, {"container", "bare"}, {"data", hash}},
    });
    EXPECT_EQ(replies, std::vector<json>({failure("ERR_INVALID_PIN"), failure("ERR_INIT_CONTAINER"),
                                          failure("ERR_GET_CERT")}));
}

// The container is complete, with its certificate in the store, so that nothing but the hash can
// be the reason for the refusal. "zz" has no hex digits at all, "ABC" an odd number of them.
TEST_F(SignHashRequests, WithHexThatDoesNotDecodeAreRefusedByTheCadesLibrary) {
    createContainer("signer", {"--pin", "1234", "--my"});
    // devcsp's CAdES library takes only hashes of the length the key's hash gives.
    for (const char* hash : {"zz", "ABC"}) {
        SCOPED_TRACE(hash);
        EXPECT_EQ(askOnce(signHash("signer", hash)),
                  failureWithText("ERR_SIGN_HASH", "Неправильное значение хэша."));
    }
}

// The fault string is handed to askOnce along with the request, and the reply is the whole
// expected answer, with or without a text.
struct StepFault {
    const char* name;
    const char* faults;
    json reply;
};

class SignHashFaults : public SigningTest, public ::testing::WithParamInterface<StepFault> {};

// The request is one that succeeds when no fault is set, so the code in the reply comes from the
// failed step alone.
TEST_P(SignHashFaults, AnswerWithTheStepsCode) {
    createContainer("signer", {"--pin", "1234", "--my"});
    EXPECT_EQ(
        askOnce(signHash("signer", hexOf(botanHash("Streebog-256", DOCUMENT))), GetParam().faults),
        GetParam().reply);
}

// Whether a text is expected depends on the step, not only on the error. "CryptGetUserKey=empty"
// reports success without a key, so the refusal comes from the next step, reading the certificate,
// as ERR_GET_CERT and not ERR_GET_KEY.
INSTANTIATE_TEST_SUITE_P(
    Provider, SignHashFaults,
    ::testing::Values(
        StepFault{"ContainerNotOpened", "CryptAcquireContextA=0x80090016",
                  failure("ERR_INIT_CONTAINER")},
        StepFault{"StoreNotOpened", "CertOpenSystemStoreA=0x80090020",
                  failureWithText("ERR_OPEN_STORE")},
        StepFault{"NoKey", "CryptGetUserKey=0x80090020", failureWithText("ERR_GET_KEY")},
        StepFault{"CertificateRefused", "CryptGetKeyParam/26@2=0x80090020",
                  failure("ERR_GET_CERT")},
        StepFault{"CertificateContextRefused", "CertCreateCertificateContext=0x80090020",
                  failure("ERR_CREATE_CERT")},
        StepFault{"NotFoundInStore", "CertFindCertificateInStore/0x100000=0x80090020",
                  failureWithText("ERR_CERT_NOT_FOUND")},
        StepFault{"PrivateKeyUnreachable", "CryptAcquireCertificatePrivateKey=0x80090020",
                  failureWithText("ERR_CERT_PRIVATE_KEY")},
        StepFault{"CadesRefuses", "CadesSignHash=0x80090020", failureWithText("ERR_SIGN_HASH")},
        // A success without a signed message is no signature; a message handed out with a
        // failure is none either, and is still given back.
        StepFault{"CadesHandsOutNothing", "CadesSignHash=empty", failure("ERR_SIGN_HASH")},
        StepFault{"CadesFailsAfterSigning", "CadesSignHash=after:0x80090020",
                  failureWithText("ERR_SIGN_HASH")},
        StepFault{"NoKeyHandedOut", "CryptGetUserKey=empty", failure("ERR_GET_CERT")}),
    [](const auto& info) { return std::string(info.param.name); });

// The same container serves both signing requests: "simple-sign" succeeding with it shows that key
// and PIN are usable, so the last refusal is due to the absent library.
TEST_F(SignHashRequests, WithoutTheCadesLibraryOnlySignHashAnswersCspInit) {
    createContainer("signer", {"--pin", "1234", "--my"});
    const json hash = askOnce({{"type", "hash"}, {"data", "YWJj"}}, "", ZOLVANE_HOST_CSP_ONLY_PATH);
    // "YWJj" is base64 for "abc", and the expected hash is computed by openssl, independently of
    // the host.
    EXPECT_EQ(hash, json({{"success", true}, {"data", opensslStreebog256("abc")}}));
    const json simple = askOnce(
        {{"type", "simple-sign"}, {"container", "signer"}, {"pin", "1234"}, {"data", "YWJj"}}, "",
        ZOLVANE_HOST_CSP_ONLY_PATH);
    EXPECT_EQ(simple["success"], true) << simple;
    const json cades = askOnce(signHash("signer", hexOf(botanHash("Streebog-256", DOCUMENT))), "",
                               ZOLVANE_HOST_CSP_ONLY_PATH);
    EXPECT_EQ(cades, failure("ERR_CSP_INIT"));
}

}  // namespace
}  // namespace zolvane::test

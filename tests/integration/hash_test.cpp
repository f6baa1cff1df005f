// "hash" and "simple-sign" through the real host on devcsp: hashes against openssl's GOST
// engine and Botan, raw signatures verified by Botan, each provider step failing by fault
// injection, and documents whose Base64 the lenient decoder would cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/signing_checks.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

// For refusals without "message"; replies are compared whole, so an unexpected message fails the
// test.
json failure(const std::string& code) { return {{"success", false}, {"error", code}}; }

// Cases whose text differs from FAIL_TEXT pass their own.
json failureWithText(const std::string& code, const std::string& text = FAIL_TEXT) {
    return {{"success", false}, {"error", code}, {"message", text}};
}

// Bytes of every value, so that no stage can treat the document as text.
std::string binaryDocument(std::size_t size) {
    std::string bytes(size, '\0');
    // 131 is odd, so the values repeat only after 256 bytes, and a document of that size or more
    // holds each value. The first bytes are 7, 138 and 13, as 2 x 131 + 7 = 269 wraps to 13.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    return bytes;
}

// ---- hash ------------------------------------------------------------------------------

class Hash : public SigningTest {};

TEST_F(Hash, EqualsOpensslStreebog256InUpperCase) {
    // Together the lengths cover each Base64 ending: 3 bytes need no padding, 1 and 1000 need two
    // signs and 200000 needs one.
    const std::vector<std::string> documents{"abc", binaryDocument(1), binaryDocument(1000),
                                             binaryDocument(200'000)};
    for (const std::string& document : documents) {
        SCOPED_TRACE(document.size());
        const json reply = askOnce({{"type", "hash"}, {"data", toBase64(document)}});
        ASSERT_EQ(reply["success"], true) << reply;
        EXPECT_EQ(reply["data"], opensslStreebog256(document));
    }
}

TEST_F(Hash, OfBase64ThatDecodesToNothingIsTheHashOfNoBytes) {
    // Two pads without data are taken as a document of no bytes, which still has a hash: 32 bytes,
    // written as 64 hex digits.
    const json reply = askOnce({{"type", "hash"}, {"data", "=="}});
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(reply["data"], opensslStreebog256(""));
    EXPECT_EQ(reply["data"].get<std::string>().size(), 64u);
}

TEST_F(Hash, IgnoresContainerAndPin) {
    // No container "nowhere" was created, yet the request has to succeed, so "hash" must not
    // depend on opening it. "YWJj" stands for "abc".
    const json reply =
        askOnce({{"type", "hash"}, {"data", "YWJj"}, {"container", "nowhere"}, {"pin", "1"}});
    EXPECT_EQ(reply, json({{"success", true}, {"data", opensslStreebog256("abc")}}));
}

struct StepFault {
    const char* name;
    // Passed to askOnce along with the request. It names the provider call to spoil and, after the
    // equals sign, the error code to fail with or "empty" for a success that hands out nothing. @1
    // and @2 tell two calls to one function apart: the first asks for the size, the second for the
    // value.
    const char* faults;
    // The whole expected reply, so the presence or absence of "message" is part of the case.
    json reply;
};

class HashFaults : public Hash, public ::testing::WithParamInterface<StepFault> {};

TEST_P(HashFaults, AnswerWithTheStepsCode) {
    EXPECT_EQ(askOnce({{"type", "hash"}, {"data", "YWJj"}}, GetParam().faults), GetParam().reply);
}

// When CryptCreateHash reports success without handing out an object, the failure comes to light
// one step later, so that row expects ERR_HASH_DATA and not ERR_CREATE_HASH.
INSTANTIATE_TEST_SUITE_P(
    Provider, HashFaults,
    ::testing::Values(
        StepFault{"NoContext", "CryptAcquireContextA=0x80090020", failureWithText("ERR_CSP_INIT")},
        StepFault{"NoHashObject", "CryptCreateHash/0x8021=0x80090020",
                  failureWithText("ERR_CREATE_HASH")},
        StepFault{"DataRefused", "CryptHashData=0x80090020", failureWithText("ERR_HASH_DATA")},
        StepFault{"SizeQueryRefused", "CryptGetHashParam/2@1=0x80090020",
                  failureWithText("ERR_GET_HASH_VALUE")},
        StepFault{"ValueRefused", "CryptGetHashParam/2@2=0x80090020",
                  failureWithText("ERR_GET_HASH_VALUE")},
        // Successes that hand out nothing: an empty hash is no hash.
        StepFault{"NoHashObjectHandedOut", "CryptCreateHash=empty",
                  failureWithText("ERR_HASH_DATA", "Неправильное значение хэша.")},
        StepFault{"NoSizeHandedOut", "CryptGetHashParam/2@1=empty",
                  failureWithText("ERR_GET_HASH_VALUE", "Error")},
        StepFault{"NoValueHandedOut", "CryptGetHashParam/2@2=empty",
                  failureWithText("ERR_GET_HASH_VALUE", "Error")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- simple-sign -----------------------------------------------------------------------

struct KeyAlgorithm {
    const char* name;
    // Given to --alg when the container is created; botanHash names the digest that belongs to
    // such a key and has to change together with it.
    const char* devcspAlgorithm;
    const char* botanHash;
};

class SimpleSign : public SigningTest, public ::testing::WithParamInterface<KeyAlgorithm> {};

TEST_P(SimpleSign, GivesTheHashOfTheKeysAlgorithmAndASignatureThatVerifiesOnItsOwn) {
    // The request names no hash algorithm, so the host has to choose it by the key made here.
    createContainer("signer", {"--alg", GetParam().devcspAlgorithm, "--pin", "1234"});
    const std::string document = binaryDocument(5000);
    const json reply = askOnce({{"type", "simple-sign"},
                                {"container", "signer"},
                                {"pin", "1234"},
                                {"data", toBase64(document)}});
    ASSERT_EQ(reply["success"], true) << reply;
    const std::string digest = fromBase64(reply["data"]["hash"]);
    const std::string signature = fromBase64(reply["data"]["sign"]);
    EXPECT_EQ(digest, botanHash(GetParam().botanHash, document));
    const std::string certificate = certificateDer("signer");
    // The certificate supplies the public key, and the signature has to cover the digest that the
    // host itself returned.
    EXPECT_TRUE(botanVerifiesRaw(certificate, digest, signature));
    // The check can fail: the same signature does not cover another digest.
    EXPECT_FALSE(
        botanVerifiesRaw(certificate, botanHash(GetParam().botanHash, "other"), signature));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SimpleSign,
    ::testing::Values(KeyAlgorithm{"Gost2001", "gost2001", "GOST-R-34.11-94"},
                      KeyAlgorithm{"Gost2012_256", "gost2012-256", "Streebog-256"},
                      KeyAlgorithm{"Gost2012_512", "gost2012-512", "Streebog-512"}),
    [](const auto& info) { return std::string(info.param.name); });

class SimpleSignRequests : public SigningTest {};

TEST_F(SimpleSignRequests, NeedNoCertificateAndNoPinWhenTheContainerHasNone) {
    // With no certificate to go by, the key alone has to settle the hash algorithm; a container
    // made without --alg is expected to give Streebog-256.
    createContainer("bare", {"--no-cert"});
    const json reply = askOnce({{"type", "simple-sign"}, {"container", "bare"}, {"data", "YWJj"}});
    ASSERT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(fromBase64(reply["data"]["hash"]), botanHash("Streebog-256", "abc"));
}

TEST_F(SimpleSignRequests, ThatCannotOpenTheContainerAreRefusedWithoutText) {
    createContainer("pinned", {"--pin", "1234"});
    // A wrong PIN and an absent one give the same code, while a container that does not exist
    // gives another.
    const std::vector<json> replies = askInTurn({
        {{"type", "simple-sign"}, {"container", "pinned"}, {"pin", "4321"}, {"data", "YWJj"}},
        {{"type", "simple-sign"}, {"container", "pinned"}, {"data", "YWJj"}},
        {{"type", "simple-sign"}, {"container", "nobody"}, {"data", "YWJj"}},
    });
    EXPECT_EQ(replies, std::vector<json>({failure("ERR_INVALID_PIN"), failure("ERR_INVALID_PIN"),
                                          failure("ERR_INIT_CONTAINER")}));
}

class SimpleSignFaults : public SigningTest, public ::testing::WithParamInterface<StepFault> {};

TEST_P(SimpleSignFaults, AnswerWithTheStepsCode) {
    // A gost2001 key, because the parameter set is a step for the hash of such keys; with a
    // gost2012-256 key the ParameterSetRefused fault would not be reached.
    createContainer("old", {"--alg", "gost2001"});
    EXPECT_EQ(askOnce({{"type", "simple-sign"}, {"container", "old"}, {"data", "YWJj"}},
                      GetParam().faults),
              GetParam().reply);
}

// The rows follow the signing from opening the container to the finished signature. A hash value
// that cannot be read is ERR_GET_HASH here but ERR_GET_HASH_VALUE for "hash", so such rows cannot
// be shared between the two tables. An empty public key or signature is answered without text,
// whereas a refused call for either brings one.
INSTANTIATE_TEST_SUITE_P(
    Provider, SimpleSignFaults,
    ::testing::Values(
        StepFault{"ContainerNotOpened", "CryptAcquireContextA=0x80090016",
                  failure("ERR_INIT_CONTAINER")},
        StepFault{"PinNotAccepted", "CryptSetProvParam/32=0x8010006B", failure("ERR_INVALID_PIN")},
        StepFault{"PublicKeySizeRefused", "CryptExportPublicKeyInfo@1=0x80090020",
                  failureWithText("ERR_GET_PUBLIC_KEY_INFO")},
        StepFault{"PublicKeyRefused", "CryptExportPublicKeyInfo@2=0x80090020",
                  failureWithText("ERR_GET_PUBLIC_KEY_INFO")},
        StepFault{"NoHashObject", "CryptCreateHash/0x801E=0x80090020",
                  failureWithText("ERR_CREATE_HASH")},
        StepFault{"ParameterSetRefused", "CryptSetHashParam/10=0x80090020",
                  failureWithText("ERR_SET_HASH_PARAM")},
        StepFault{"DataRefused", "CryptHashData=0x80090020", failureWithText("ERR_HASH_DATA")},
        StepFault{"HashValueRefused", "CryptGetHashParam/2@2=0x80090020",
                  failureWithText("ERR_GET_HASH")},
        StepFault{"SignatureSizeRefused", "CryptSignHashA@1=0x80090020",
                  failureWithText("ERR_SIGN_HASH")},
        StepFault{"SigningRefused", "CryptSignHashA@2=0x80090020",
                  failureWithText("ERR_SIGN_HASH")},
        // Successes that hand out nothing, or less than a public key record.
        StepFault{"NoPublicKeySizeHandedOut", "CryptExportPublicKeyInfo@1=empty",
                  failure("ERR_GET_PUBLIC_KEY_INFO")},
        StepFault{"NoPublicKeyHandedOut", "CryptExportPublicKeyInfo@2=empty",
                  failure("ERR_GET_PUBLIC_KEY_INFO")},
        StepFault{"NoHashValueHandedOut", "CryptGetHashParam/2@2=empty",
                  failureWithText("ERR_GET_HASH", "Error")},
        StepFault{"NoSignatureSizeHandedOut", "CryptSignHashA@1=empty", failure("ERR_SIGN_HASH")},
        StepFault{"NoSignatureHandedOut", "CryptSignHashA@2=empty", failure("ERR_SIGN_HASH")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimpleSignRequests, SetTheParameterSetOnlyForTheHashOf2001Keys) {
    createContainer("new", {"--alg", "gost2012-256"});
    // The fault makes a call to CryptSetHashParam fail, so success shows that the step is skipped
    // for this key. ParameterSetRefused above is the counterpart, where a gost2001 key does run
    // into it.
    const json reply = askOnce({{"type", "simple-sign"}, {"container", "new"}, {"data", "YWJj"}},
                               "CryptSetHashParam=0x80090020");
    EXPECT_EQ(reply["success"], true) << reply;
}

// ---- Base64 in full --------------------------------------------------------------------

struct Base64Case {
    const char* name;
    // Sent unchanged in both "hash" and "simple-sign", which have to judge it alike.
    const char* data;
    // The document it stands for, when it is to be taken; null when it is to be refused.
    const char* document;
};

class Base64InFull : public SigningTest, public ::testing::WithParamInterface<Base64Case> {};

TEST_P(Base64InFull, DecidesWhetherAnythingIsHashedOrSigned) {
    // Container and PIN are right in the first signing request, so its refusal can come from the
    // text alone.
    createContainer("signer", {"--pin", "1234"});
    const std::vector<json> requests{
        {{"type", "hash"}, {"data", GetParam().data}},
        {{"type", "simple-sign"},
         {"container", "signer"},
         {"pin", "1234"},
         {"data", GetParam().data}},
    };
    const std::vector<json> replies = askInTurn(requests);
    if (GetParam().document == nullptr) {
        EXPECT_EQ(replies, std::vector<json>(2, failure("ERR_INVALID_DATA_BASE64")));
        // An unknown container, and a fault on the first provider call after the availability
        // check: a refused text reaches no other provider call.
        EXPECT_EQ(
            askOnce({{"type", "simple-sign"}, {"container", "nobody"}, {"data", GetParam().data}}),
            failure("ERR_INVALID_DATA_BASE64"));
        // If the text were judged after the provider was opened, this fault would answer
        // ERR_CSP_INIT instead.
        EXPECT_EQ(askOnce({{"type", "hash"}, {"data", GetParam().data}},
                          "CryptAcquireContextA=0x80090020"),
                  failure("ERR_INVALID_DATA_BASE64"));
        // Has to end here, since the std::string below must not be built from a null pointer.
        return;
    }
    const std::string document = GetParam().document;
    EXPECT_EQ(replies[0], json({{"success", true}, {"data", opensslStreebog256(document)}}));
    ASSERT_EQ(replies[1]["success"], true) << replies[1];
    // Compared over the same document as the "hash" reply, so the two request types cannot decode
    // one text differently without failing here.
    EXPECT_EQ(fromBase64(replies[1]["data"]["hash"]), botanHash("Streebog-256", document));
}

// "YWJj" stands for "abc". In "YWJjZ" the fifth character carries 6 bits, too few for a byte, so
// the text is refused. "YWJjZA" has 12 bits after "abc", which give "d" and 4 spare bits, so it
// counts as "abcd" even without pads. White space is taken at the end, but a space in front or a
// line break inside is refused.
INSTANTIATE_TEST_SUITE_P(Texts, Base64InFull,
                         ::testing::Values(Base64Case{"LineBreakInside", "YWJj\nZGVm", nullptr},
                                           Base64Case{"NothingUsable", "!!!!", nullptr},
                                           Base64Case{"OneCharacterLeftOver", "YWJjZ", nullptr},
                                           Base64Case{"PadThenMoreBase64", "YQ==YWJj", nullptr},
                                           Base64Case{"ThreePads", "YQ===", nullptr},
                                           Base64Case{"LeadingSpace", " YWJj", nullptr},
                                           Base64Case{"TrailingNewline", "YWJjZGVm\n", "abcdef"},
                                           Base64Case{"TrailingCrLfSpaceTab", "YWJjZA==\r\n \t",
                                                      "abcd"},
                                           Base64Case{"Unpadded", "YWJjZA", "abcd"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane::test

// "sign", "attached-sign", "add-sign" and "add-attached-sign" through the real host on devcsp.
// Every message is verified by `openssl cms -verify` with the GOST engine and taken apart by
// OpenSSL's CMS parser; every provider step is made to fail by fault injection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/signing_checks.h"

namespace zolvane::test {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Text, line breaks, a zero byte and bytes that are not UTF-8: nothing may treat it as text.
const std::string DOCUMENT = "Договор поставки № 17\r\n\0\x01\xff конец\0"s;

// The tests compare whole JSON objects, so this reply also asserts that no "message" member came
// along; a host that started to add a text here would fail the test.
json failure(const std::string& code) { return {{"success", false}, {"error", code}}; }

// FAIL_TEXT is devcsp's text for 0x80090020 alone, so a fault paired with this reply has to inject
// that code.
json failureWithText(const std::string& code) {
    return {{"success", false}, {"error", code}, {"message", FAIL_TEXT}};
}

// `data` must already be Base64, and the PIN is fixed at "1234". A test that needs another PIN, or
// none, builds its request by hand.
json request(const std::string& type, const std::string& container, const std::string& data) {
    return {{"type", type}, {"container", container}, {"pin", "1234"}, {"data", data}};
}

// Adds decoding of signing replies to SigningTest. The value-parameterized fixtures below derive
// from it, so plain and parameterized tests share the same helpers.
class CmsSigning : public SigningTest {
protected:
    // The DER message of a successful signing reply; empty (and a failed test) otherwise.
    std::string messageOf(const json& reply) {
        // EXPECT and not ASSERT: gtest's fatal assertions return without a value and so do not
        // compile in a function that returns a string. The `if` below does the stopping instead.
        EXPECT_EQ(reply["success"], true) << reply;
        if (reply["success"] != true) return {};
        // Exactly "success" and "data": a third member would make the size 3 and fail here.
        EXPECT_EQ(reply.size(), 2u) << reply;
        return fromBase64(reply["data"]);
    }

    // Each call runs its own host, so a message signed here and co-signed by a later call passes
    // between two processes as nothing but its bytes.
    std::string signedBy(const std::string& type, const std::string& container,
                         const std::string& data) {
        return messageOf(askOnce(request(type, container, data)));
    }
};

// ---- new messages, each key algorithm ---------------------------------------------------

class NewMessage : public CmsSigning, public ::testing::WithParamInterface<const char*> {};

TEST_P(NewMessage, DetachedHasOneSignerOneCertificateAndNoContentAndVerifies) {
    createContainer("signer", {"--alg", GetParam(), "--pin", "1234"});
    const std::string der = signedBy("sign", "signer", toBase64(DOCUMENT));
    const auto shape = cmsShape(der);
    // A failed signing yields an empty string, which does not parse, so the test stops here before
    // `shape` is dereferenced.
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->signers, 1);
    EXPECT_EQ(shape->certificates, 1);
    EXPECT_TRUE(shape->detached);
    EXPECT_EQ(shape->content, "");
    EXPECT_EQ(opensslVerify(der, DOCUMENT), DOCUMENT);
    // One byte more changes the digest. Without this refusal the check above would also pass with
    // a verifier that ignored the content.
    EXPECT_EQ(opensslVerify(der, DOCUMENT + "."), std::nullopt);
}

TEST_P(NewMessage, AttachedCarriesTheContentAndVerifies) {
    createContainer("signer", {"--alg", GetParam(), "--pin", "1234"});
    const std::string der = signedBy("attached-sign", "signer", toBase64(DOCUMENT));
    const auto shape = cmsShape(der);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->signers, 1);
    EXPECT_EQ(shape->certificates, 1);
    EXPECT_FALSE(shape->detached);
    // Both are std::string, so the comparison runs over the zero bytes inside and at the end of
    // DOCUMENT as well.
    EXPECT_EQ(shape->content, DOCUMENT);
    // No content is passed, so openssl has to take it out of the message itself.
    EXPECT_EQ(opensslVerify(der), DOCUMENT);
}

INSTANTIATE_TEST_SUITE_P(Keys, NewMessage,
                         ::testing::Values("gost2001", "gost2012-256", "gost2012-512"),
                         [](const auto& info) {
                             // gtest does not accept '-' in a test name, so "gost2012-256" becomes
                             // "gost2012_256".
                             std::string name = info.param;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

// Neither the container nor the request has a PIN: the "pin" member is absent here, not empty.
// "YWJj" is the Base64 of "abc".
TEST_F(CmsSigning, WithoutPinSignsWithAContainerThatHasNone) {
    createContainer("open");
    const std::string der =
        messageOf(askOnce({{"type", "sign"}, {"container", "open"}, {"data", "YWJj"}}));
    EXPECT_EQ(opensslVerify(der, "abc"), "abc");
}

// ---- co-signing ------------------------------------------------------------------------

TEST_F(CmsSigning, AddSignAddsASignerAndKeepsTheMessageDetached) {
    createContainer("alice", {"--pin", "1234"});
    createContainer("bob", {"--alg", "gost2012-512", "--pin", "1234"});
    const std::string first = signedBy("sign", "alice", toBase64(DOCUMENT));
    // A detached message does not carry the document, so "add-sign" takes the document in "data"
    // and the existing message in "signature".
    json cosign = request("add-sign", "bob", toBase64(DOCUMENT));
    cosign["signature"] = toBase64(first);
    const std::string der = messageOf(askOnce(cosign));
    const auto shape = cmsShape(der);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->signers, 2);
    EXPECT_EQ(shape->certificates, 2);
    EXPECT_TRUE(shape->detached);
    // openssl accepts a message only when all its signers verify, so this one call covers alice's
    // old signature and bob's new one.
    EXPECT_EQ(opensslVerify(der, DOCUMENT), DOCUMENT);
    EXPECT_EQ(opensslVerify(der, "another document"), std::nullopt);
}

TEST_F(CmsSigning, AddAttachedSignAddsASignerAndKeepsTheContent) {
    createContainer("alice", {"--alg", "gost2001", "--pin", "1234"});
    createContainer("bob", {"--pin", "1234"});
    const std::string first = signedBy("attached-sign", "alice", toBase64(DOCUMENT));
    // Here "data" is the whole existing message, not the document: the content to sign is already
    // inside it, and no "signature" member is sent.
    const std::string der = signedBy("add-attached-sign", "bob", toBase64(first));
    const auto shape = cmsShape(der);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->signers, 2);
    EXPECT_EQ(shape->certificates, 2);
    EXPECT_FALSE(shape->detached);
    EXPECT_EQ(shape->content, DOCUMENT);
    EXPECT_EQ(opensslVerify(der), DOCUMENT);
}

TEST_F(CmsSigning, TheSameSignerAgainIsAddedWithItsCertificateHandedOverAgain) {
    createContainer("alice", {"--pin", "1234"});
    const std::string first = signedBy("attached-sign", "alice", toBase64(DOCUMENT));
    const std::string der = signedBy("add-attached-sign", "alice", toBase64(first));
    const auto shape = cmsShape(der);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->signers, 2);
    // A lower bound, unlike the exact counts elsewhere: whether the second copy of the same
    // certificate is kept is left open, but one must be there for the signers.
    EXPECT_GE(shape->certificates, 1);
    EXPECT_EQ(opensslVerify(der), DOCUMENT);
    // The host does not look for the certificate first: the provider is asked to add it.
    EXPECT_EQ(askOnce(request("add-attached-sign", "alice", toBase64(first)),
                      "CryptMsgControl/10=0x80090020"),
              failureWithText("ERR_ADD_CERT"));
}

TEST_F(CmsSigning, AddSignTakesTheExistingSignersAsTheyAre) {
    createContainer("alice", {"--pin", "1234"});
    createContainer("bob", {"--pin", "1234"});
    // A signature over another document: not examined before the new signer goes in, so the
    // result holds one signer that no longer verifies.
    const std::string other = signedBy("sign", "alice", toBase64("another document"));
    json cosign = request("add-sign", "bob", toBase64(DOCUMENT));
    cosign["signature"] = toBase64(other);
    const std::string der = messageOf(askOnce(cosign));
    const auto shape = cmsShape(der);
    ASSERT_TRUE(shape);
    // The shape counts signers without checking them, so the stale one is included.
    EXPECT_EQ(shape->signers, 2);
    // Alice's digest belongs to "another document", so the message as a whole is refused although
    // bob signed DOCUMENT.
    EXPECT_EQ(opensslVerify(der, DOCUMENT), std::nullopt);
}

// ---- refusals ----------------------------------------------------------------------------

struct Refusal {
    // Repeats for each request type, so it makes a unique test name only together with `type`.
    const char* name;
    const char* type;
    const char* container;
    // Sent as it stands, so an empty string arrives as an empty "pin" member and not as a missing
    // one.
    const char* pin;
    json reply;
};

class CmsRefusals : public CmsSigning, public ::testing::WithParamInterface<Refusal> {};

// All three containers are made for every case, and the case then picks one by name, or "nobody",
// which does not exist.
TEST_P(CmsRefusals, AreAnsweredWithTheirCode) {
    createContainer("pinned", {"--pin", "1234"});
    createContainer("bare", {"--no-cert"});
    createContainer("signer", {"--pin", "1234"});
    // The co-signing requests need a well-formed message to start from; otherwise a refusal might
    // come from the message and not from the container or PIN under test.
    const std::string detached = signedBy("sign", "signer", toBase64(DOCUMENT));
    const std::string attached = signedBy("attached-sign", "signer", toBase64(DOCUMENT));
    const std::string type = GetParam().type;
    json message = {{"type", type}, {"container", GetParam().container}, {"pin", GetParam().pin}};
    // "add-attached-sign" expects a message in "data", the other three the document itself.
    message["data"] = type == "add-attached-sign" ? toBase64(attached) : toBase64(DOCUMENT);
    if (type == "add-sign") message["signature"] = toBase64(detached);
    EXPECT_EQ(askOnce(message), GetParam().reply);
}

// Three refusals for each of four request types, 12 cases: the four must answer alike.
std::vector<Refusal> refusals() {
    std::vector<Refusal> cases;
    for (const char* type : {"sign", "attached-sign", "add-sign", "add-attached-sign"}) {
        cases.push_back({"WrongPin", type, "pinned", "4321", failure("ERR_INVALID_PIN")});
        cases.push_back({"UnknownContainer", type, "nobody", "", failure("ERR_INIT_CONTAINER")});
        // "bare" has neither PIN nor certificate, so the empty PIN is no obstacle and the missing
        // certificate is what gets reported.
        cases.push_back({"NoCertificate", type, "bare", "", failure("ERR_GET_CERT")});
    }
    return cases;
}

// Joins both parts and replaces what gtest refuses in names: "add-sign" and "WrongPin" give
// "add_sign_WrongPin".
std::string caseName(const std::string& type, const std::string& name) {
    std::string text = type + "_" + name;
    for (char& c : text) c = c == '-' ? '_' : c;
    return text;
}

INSTANTIATE_TEST_SUITE_P(Requests, CmsRefusals, ::testing::ValuesIn(refusals()),
                         [](const auto& info) {
                             return caseName(info.param.type, info.param.name);
                         });

// ---- each provider step failing ------------------------------------------------------------

struct StepFault {
    const char* name;
    const char* type;
    // In the cases below this is a provider call, then optionally "/" and a number that tells uses
    // of the call apart, optionally "@" and which such call is to fail, then "=" and the error
    // code. "CryptMsgGetParam/2@2=0x80090020" lets the size query pass and fails the fetch after
    // it.
    const char* faults;
    json reply;
};

class CmsFaults : public CmsSigning, public ::testing::WithParamInterface<StepFault> {};

// The message to co-sign is made by a separate host without faults. The faults go to the last host
// alone, so they hit the request under test and not its preparation.
TEST_P(CmsFaults, AnswerWithTheStepsCode) {
    createContainer("signer", {"--pin", "1234"});
    const std::string type = GetParam().type;
    json message = request(type, "signer", toBase64(DOCUMENT));
    if (type == "add-sign")
        message["signature"] = toBase64(signedBy("sign", "signer", toBase64(DOCUMENT)));
    // Replaces the document that request() put into "data" with a signed message carrying it.
    if (type == "add-attached-sign") {
        message["data"] = toBase64(signedBy("attached-sign", "signer", toBase64(DOCUMENT)));
    }
    EXPECT_EQ(askOnce(message, GetParam().faults), GetParam().reply);
}

std::vector<StepFault> stepFaults() {
    std::vector<StepFault> cases;
    // Shared by the four: the key, its certificate and the certificate context.
    for (const char* type : {"sign", "attached-sign", "add-sign", "add-attached-sign"}) {
        cases.push_back(
            {"NoKey", type, "CryptGetUserKey=0x80090020", failureWithText("ERR_GET_KEY")});
        cases.push_back({"CertificateSizeRefused", type, "CryptGetKeyParam/26@1=0x80090020",
                         failure("ERR_GET_CERT")});
        cases.push_back({"CertificateRefused", type, "CryptGetKeyParam/26@2=0x80090020",
                         failure("ERR_GET_CERT")});
        cases.push_back({"NoKeyHandedOut", type, "CryptGetUserKey=empty", failure("ERR_GET_CERT")});
        cases.push_back({"NoCertificateHandedOut", type, "CryptGetKeyParam/26@2=empty",
                         failure("ERR_GET_CERT")});
    }
    // A refused certificate carries the provider's text for "add-attached-sign" only.
    for (const char* type : {"sign", "attached-sign", "add-sign"}) {
        cases.push_back({"CertificateContextRefused", type,
                         "CertCreateCertificateContext=0x80090020", failure("ERR_CREATE_CERT")});
    }
    cases.push_back({"CertificateContextRefused", "add-attached-sign",
                     "CertCreateCertificateContext=0x80090020",
                     failureWithText("ERR_CREATE_CERT")});
    for (const char* type : {"sign", "attached-sign"}) {
        cases.push_back({"OpenRefused", type, "CryptMsgOpenToEncode/2=0x80090020",
                         failureWithText("ERR_MSG_OPEN")});
        cases.push_back({"ContentRefused", type, "CryptMsgUpdate=0x80090020",
                         failureWithText("ERR_MSG_UPDATE")});
        cases.push_back({"SizeQueryRefused", type, "CryptMsgGetParam/2@1=0x80090020",
                         failureWithText("ERR_GET_PARAM")});
        cases.push_back({"FetchRefused", type, "CryptMsgGetParam/2@2=0x80090020",
                         failureWithText("ERR_GET_PARAM")});
        // An empty message is no signature.
        cases.push_back(
            {"NoSizeHandedOut", type, "CryptMsgGetParam/2@1=empty", failure("ERR_GET_PARAM")});
        cases.push_back(
            {"NoMessageHandedOut", type, "CryptMsgGetParam/2@2=empty", failure("ERR_GET_PARAM")});
    }
    for (const char* type : {"add-sign", "add-attached-sign"}) {
        cases.push_back({"OpenRefused", type, "CryptMsgOpenToDecode=0x80090020",
                         failureWithText("ERR_MSG_OPEN")});
        cases.push_back({"MessageRefused", type, "CryptMsgUpdate@1=0x80090020",
                         failureWithText("ERR_MSG_UPDATE")});
        cases.push_back({"SignerRefused", type, "CryptMsgControl/6=0x80090020",
                         failureWithText("ERR_ADD_SIGNER")});
        cases.push_back({"CertificateNotAdded", type, "CryptMsgControl/10=0x80090020",
                         failureWithText("ERR_ADD_CERT")});
        cases.push_back({"SizeQueryRefused", type, "CryptMsgGetParam/29@1=0x80090020",
                         failureWithText("ERR_GET_PARAM")});
        cases.push_back({"FetchRefused", type, "CryptMsgGetParam/29@2=0x80090020",
                         failureWithText("ERR_GET_PARAM")});
        cases.push_back(
            {"NoMessageHandedOut", type, "CryptMsgGetParam/29@2=empty", failure("ERR_GET_PARAM")});
    }
    cases.push_back({"ContentRefused", "add-sign", "CryptMsgUpdate@2=0x80090020",
                     failureWithText("ERR_MSG_UPDATE")});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Provider, CmsFaults, ::testing::ValuesIn(stepFaults()),
                         [](const auto& info) {
                             return caseName(info.param.type, info.param.name);
                         });

// ---- Base64 in full --------------------------------------------------------------------

struct TextCase {
    const char* name;
    const char* data;
    // Null marks a case about `data`, which then runs for all four request types; otherwise the
    // case runs for "add-sign" alone.
    const char* signature;
    const char* code;
};

class CmsBase64InFull : public CmsSigning, public ::testing::WithParamInterface<TextCase> {};

// The container does not exist: a refused text must be answered before the provider is asked.
TEST_P(CmsBase64InFull, RefusesTextsTheDecoderWouldCutShort) {
    for (const char* type : {"sign", "attached-sign", "add-sign", "add-attached-sign"}) {
        SCOPED_TRACE(type);
        const std::string name = type;
        // The other types do not send a signature, so a bad one cannot be tried with them.
        if (name != "add-sign" && GetParam().signature != nullptr) continue;
        json message = request(type, "nobody", GetParam().data);
        if (name == "add-sign")
            message["signature"] = GetParam().signature != nullptr ? GetParam().signature : "MIIB";
        // Had the provider been asked first, the missing container would have shown as
        // ERR_INIT_CONTAINER instead.
        EXPECT_EQ(askOnce(message), failure(GetParam().code));
    }
}

// "YWJj\nZGVm" is "abc" and "def"; a decoder stopping at the break would sign "abc" alone. In
// "YWJjZ" the fifth character holds 6 bits, too few for a byte. When both texts are bad, the
// data's error is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Texts, CmsBase64InFull,
    ::testing::Values(
        TextCase{"LineBreakInside", "YWJj\nZGVm", nullptr, "ERR_INVALID_DATA_BASE64"},
        TextCase{"NothingUsable", "!!!!", nullptr, "ERR_INVALID_DATA_BASE64"},
        TextCase{"OneCharacterLeftOver", "YWJjZ", nullptr, "ERR_INVALID_DATA_BASE64"},
        TextCase{"SignatureWithLineBreak", "YWJj", "MIIB\nMIIB", "ERR_INVALID_SIGNATURE_BASE64"},
        TextCase{"SignatureLeftOver", "YWJj", "MIIBA", "ERR_INVALID_SIGNATURE_BASE64"},
        TextCase{"BothBadDataFirst", "!!!!", "!!!!", "ERR_INVALID_DATA_BASE64"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line break at the very end is accepted, unlike one inside. Verifying against the full DOCUMENT
// shows that nothing was cut off along with it.
TEST_F(CmsSigning, SignsTheWholeDocumentWhenTheBase64EndsInANewline) {
    createContainer("signer", {"--pin", "1234"});
    const std::string detached = signedBy("sign", "signer", toBase64(DOCUMENT) + "\n");
    EXPECT_EQ(opensslVerify(detached, DOCUMENT), DOCUMENT);
    const std::string attached = signedBy("attached-sign", "signer", toBase64(DOCUMENT) + "\r\n");
    EXPECT_EQ(opensslVerify(attached), DOCUMENT);
    json cosign = request("add-sign", "signer", toBase64(DOCUMENT) + "\n");
    // Both texts of the request end in a newline here, so the tolerance is checked for "signature"
    // as well as for "data".
    cosign["signature"] = toBase64(detached) + "\n";
    EXPECT_EQ(opensslVerify(messageOf(askOnce(cosign)), DOCUMENT), DOCUMENT);
}

}  // namespace
}  // namespace zolvane::test

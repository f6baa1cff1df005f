// "verify-sign" and "verify-attached-sign" through the real host on devcsp: messages made by the
// host's own signing and, independently, by `openssl cms`; tampered content; signers whose
// certificate the message lacks; messages without certificates or without signers; texts the
// Base64 decoder would cut short; and every provider step failing in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/verify_fixture.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

// Base64 of whole groups, so a second line after it would be a complete text of its own.
const std::string DOCUMENT = "Акт сверки взаимных расчётов за I квартал 2024 года.";

// Each helper runs one request in a fresh host through askOnce, so every step of a test also has
// its own exit status and leak check. Signing and verifying share nothing but the devcsp home in
// `dir` and the bytes passed between them.
class VerifyCms : public VerifyTest {
protected:
    // The tests of joined texts depend on this length. DOCUMENT is 90 bytes of UTF-8, which makes
    // 120 Base64 characters with no "=" at the end. An edit that changes the byte count to
    // something not divisible by 3 stops every test here before its body runs.
    void SetUp() override { ASSERT_EQ(DOCUMENT.size() % 3, 0u); }

    // The Base64 message the host's signing of `type` gives with the container's key.
    std::string hostSigned(const char* type, const std::string& container,
                           const std::string& document, const std::string& existing = "") {
        json request = {{"type", type}, {"container", container}, {"data", b64(document)}};
        // Only the co-signing types take an earlier signature. For the others the key is left out
        // altogether rather than sent empty.
        if (!existing.empty()) request["signature"] = existing;
        const json reply = askOnce(request);
        // A failed signing is reported here but does not stop the test. The caller then goes on
        // with an empty string, so later failures may only be its consequence.
        EXPECT_EQ(reply.value("success", false), true) << reply;
        return reply.value("data", "");
    }

    // `openssl cms -sign` of the document by the containers, with `options` added; DER bytes.
    std::string opensslSigned(const std::vector<std::string>& signers,
                              const std::vector<std::string>& options) {
        const auto document = writeFile("document.txt", DOCUMENT);
        const auto out = dir.path() / "openssl.p7s";
        // With -binary openssl signs the bytes as they are, without turning line ends into their
        // MIME form. Without -nodetach among the options the result is a detached signature.
        std::vector<std::string> args{"cms",     "-sign", "-engine",         "gost",
                                      "-binary", "-in",   document.string(), "-outform",
                                      "DER",     "-out",  out.string()};
        for (const std::string& signer : signers) {
            // openssl pairs each -inkey with the -signer before it, so the two must be added
            // together for each container. All certificates first and all keys after would break
            // the pairing.
            args.insert(args.end(), {"-signer", certificatePem(signer).string(), "-inkey",
                                     keyPem(signer).string()});
        }
        args.insert(args.end(), options.begin(), options.end());
        openssl(args);
        // The bytes are read back at once because both file names are fixed, and the next call in
        // the same test overwrites them.
        return contentOf(out);
    }

    json verifyDetached(const std::string& data, const std::string& signature,
                        const std::string& faults = "") {
        return askOnce({{"type", "verify-sign"}, {"data", data}, {"signature", signature}}, faults);
    }

    // An attached message travels in "data", not in "signature". That is why a malformed one is
    // expected to give ERR_INVALID_DATA_BASE64.
    json verifyAttached(const std::string& message, const std::string& faults = "") {
        return askOnce({{"type", "verify-attached-sign"}, {"data", message}}, faults);
    }

    // This is the whole answer for a good signer. Tests compare it for equality, so an additional
    // "error" or "message" key would fail them too.
    json validSigner(unsigned index, const std::string& container) {
        return {{"index", index}, {"valid", true}, {"cert", certificateOf(container)}};
    }

    // Callers pass the signers in braces, which nlohmann turns into an array:
    // success({validSigner(0, "signer")}) holds a list of one object. A list becomes an object
    // only when every element is a pair that starts with a string.
    static json success(json signers) { return {{"success", true}, {"data", std::move(signers)}}; }
    // Comparing a reply with this also proves that it carries no "message": these refusals come
    // without a provider text.
    static json refusal(const char* code) { return {{"success", false}, {"error", code}}; }

    // A signer refused for `code` with the provider's text; "cert" only when `container` is set.
    ::testing::AssertionResult refusedSigner(const json& signer, unsigned index, const char* code,
                                             const std::string& container) {
        json expected = {{"index", index}, {"valid", false}, {"error", code}};
        if (!container.empty()) expected["cert"] = certificateOf(container);
        json withoutText = signer;
        // The text is the provider's own and cannot be spelled out here, so it is taken off a copy
        // before the exact comparison and checked separately at the end. The exact comparison also
        // fails a signer that has a "cert" when `container` is empty.
        withoutText.erase("message");
        if (withoutText != expected) return ::testing::AssertionFailure() << signer.dump();
        return hasProviderText(signer);
    }
};

class VerifyCmsPerAlgorithm : public VerifyCms,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(VerifyCmsPerAlgorithm, AcceptsTheHostsOwnSignaturesAndRejectsChangedContent) {
    createContainer("signer", {"--alg", GetParam()});
    const std::string detached = hostSigned("sign", "signer", DOCUMENT);
    const std::string attached = hostSigned("attached-sign", "signer", DOCUMENT);
    const json oneValid = success({validSigner(0, "signer")});

    EXPECT_EQ(verifyDetached(b64(DOCUMENT), detached), oneValid);
    EXPECT_EQ(verifyAttached(attached), oneValid);

    // Bytes 0 to 5 are the first word and byte 6 is the space, so byte 7 is the first byte of the
    // second word: 0xD1 becomes 0xD0. The length stays the same and the Base64 stays well formed,
    // so only the signature check can notice.
    const json changed = verifyDetached(b64(flipped(DOCUMENT, 7)), detached);
    // "success" tells that the check was carried out, not that the signature is good. The verdict
    // stands in "valid" of each signer.
    ASSERT_EQ(changed.value("success", false), true) << changed;
    ASSERT_EQ(changed["data"].size(), 1u);
    EXPECT_TRUE(refusedSigner(changed["data"][0], 0, "ERR_VERIFY_SIGNATURE", "signer"));

    // The content inside the attached message, changed by one byte.
    std::string message = base64_decode(attached);
    // The content lies in the DER message as plain bytes, so it can be found by search. Flipping a
    // bit inside it leaves all DER tags and lengths intact, and the message still decodes up to
    // the signature check.
    const std::size_t content = message.find(DOCUMENT);
    ASSERT_NE(content, std::string::npos);
    const json tampered = verifyAttached(b64(flipped(message, content + 3)));
    ASSERT_EQ(tampered.value("success", false), true) << tampered;
    ASSERT_EQ(tampered["data"].size(), 1u);
    EXPECT_TRUE(refusedSigner(tampered["data"][0], 0, "ERR_VERIFY_SIGNATURE", "signer"));
}

TEST_P(VerifyCmsPerAlgorithm, AcceptsWhatOpensslSigns) {
    createContainer("signer", {"--alg", GetParam()});
    const json oneValid = success({validSigner(0, "signer")});
    // With openssl's signed attributes, and without any.
    EXPECT_EQ(verifyDetached(b64(DOCUMENT), b64(opensslSigned({"signer"}, {}))), oneValid);
    // Without signed attributes the signature covers the content itself rather than a set of
    // attributes that holds its digest, so this is a different path through the verification.
    EXPECT_EQ(verifyDetached(b64(DOCUMENT), b64(opensslSigned({"signer"}, {"-noattr"}))), oneValid);
    EXPECT_EQ(verifyAttached(b64(opensslSigned({"signer"}, {"-nodetach"}))), oneValid);
}

INSTANTIATE_TEST_SUITE_P(Keys, VerifyCmsPerAlgorithm,
                         ::testing::Values("gost2001", "gost2012-256", "gost2012-512"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Test names may hold only letters, digits and underscores, so
                             // "gost2012-256" becomes "gost2012256".
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST_F(VerifyCms, AnswersEachSignerOfACoSignedMessage) {
    createContainer("first");
    createContainer("second", {"--alg", "gost2012-512"});
    // The inner call signs first and its result goes in as the existing signature. The second
    // signer is expected at index 1, after the one already there, even though its key uses another
    // algorithm.
    const std::string detached =
        hostSigned("add-sign", "second", DOCUMENT, hostSigned("sign", "first", DOCUMENT));
    EXPECT_EQ(verifyDetached(b64(DOCUMENT), detached),
              success({validSigner(0, "first"), validSigner(1, "second")}));
    // The existing message takes the place of the document here. It is decoded first because
    // hostSigned encodes its document argument again.
    const std::string attached =
        hostSigned("add-attached-sign", "second",
                   base64_decode(hostSigned("attached-sign", "first", DOCUMENT)));
    EXPECT_EQ(verifyAttached(attached),
              success({validSigner(0, "first"), validSigner(1, "second")}));
}

TEST_F(VerifyCms, GivesCertNotFoundOnlyToTheSignerWhoseCertificateIsMissing) {
    createContainer("present");
    createContainer("absent");
    // The option -nocerts leaves out the certificates of both signers, and -certfile puts one of
    // them back.
    const std::string message = opensslSigned(
        {"present", "absent"}, {"-nocerts", "-certfile", certificatePem("present").string()});
    const json reply = verifyDetached(b64(DOCUMENT), b64(message));
    ASSERT_EQ(reply.value("success", false), true) << reply;
    ASSERT_EQ(reply["data"].size(), 2u) << reply;
    // DER sorts the signers of a SET, so openssl's order is not the order they were given in.
    const unsigned present = reply["data"][0].contains("cert") ? 0 : 1;
    // The choice of index cannot hide a mistake. If neither signer had a certificate, `present`
    // would be 1 and this comparison would fail; if both had one, the next check would fail.
    EXPECT_EQ(reply["data"][present], validSigner(present, "present"));
    EXPECT_TRUE(refusedSigner(reply["data"][1 - present], 1 - present, "ERR_CERT_NOT_FOUND", ""));
}

TEST_F(VerifyCms, RefusesAMessageWithoutCertificatesAsAWhole) {
    createContainer("signer");
    // Unlike the refusals made by refusal(), this one has a message, and it is a fixed text that
    // can be compared in full.
    const json expected = {{"success", false},
                           {"error", "ERR_NO_CERTIFICATES"},
                           {"message", "No certificates found in signature"}};
    EXPECT_EQ(verifyDetached(b64(DOCUMENT), b64(opensslSigned({"signer"}, {"-nocerts"}))),
              expected);
    EXPECT_EQ(verifyAttached(b64(opensslSigned({"signer"}, {"-nocerts", "-nodetach"}))), expected);
}

TEST_F(VerifyCms, GivesAnEmptyListForAMessageWithCertificatesAndNoSigners) {
    createContainer("holder");
    const auto out = dir.path() / "certs-only.p7b";
    // With -nocrl the command only wraps the certificate in a signed-data structure that has no
    // signers at all.
    openssl({"crl2pkcs7", "-nocrl", "-certfile", certificatePem("holder").string(), "-outform",
             "DER", "-out", out.string()});
    // A reader of the reply must not take "success" alone for a valid signature: here it is true
    // and nobody signed.
    EXPECT_EQ(verifyAttached(b64(contentOf(out))), success(json::array()));
}

TEST_F(VerifyCms, RefusesBytesThatAreNoMessageWithTheProviderText) {
    // DOCUMENT is valid Base64 once encoded, so it passes the text check and fails only when the
    // provider reads it as a message.
    for (const json& reply :
         {verifyAttached(b64(DOCUMENT)), verifyDetached(b64(DOCUMENT), b64(DOCUMENT))}) {
        EXPECT_EQ(reply.value("error", ""), "ERR_MSG_UPDATE") << reply;
        // The default is the value that fails the check, so a reply without "success" does not
        // pass unnoticed.
        EXPECT_EQ(reply.value("success", true), false);
        EXPECT_FALSE(reply.contains("data"));
        EXPECT_TRUE(hasProviderText(reply));
    }
}

// The lenient decoder would stop at the line break and verify only what comes before it.
TEST_F(VerifyCms, RefusesTextsThatWouldBeVerifiedOnlyInPart) {
    createContainer("signer");
    const std::string detached = hostSigned("sign", "signer", DOCUMENT);
    const std::string attached = hostSigned("attached-sign", "signer", DOCUMENT);
    const std::string more = "\n" + b64("Приложение: подложная страница");

    EXPECT_EQ(verifyDetached(b64(DOCUMENT) + more, detached), refusal("ERR_INVALID_DATA_BASE64"));
    EXPECT_EQ(verifyDetached(b64(DOCUMENT), detached + more),
              refusal("ERR_INVALID_SIGNATURE_BASE64"));
    // Four characters make a whole group, so it is the alphabet and not the length that has to
    // refuse this text.
    EXPECT_EQ(verifyDetached("!!!!", detached), refusal("ERR_INVALID_DATA_BASE64"));
    EXPECT_EQ(verifyAttached(attached + more), refusal("ERR_INVALID_DATA_BASE64"));
    // One character after whole groups can never complete a group of four.
    EXPECT_EQ(verifyAttached(attached + "A"), refusal("ERR_INVALID_DATA_BASE64"));
    // Trailing line ends are no part of the text.
    EXPECT_EQ(verifyDetached(b64(DOCUMENT) + "\r\n", detached + "\n"),
              success({validSigner(0, "signer")}));
}

TEST_F(VerifyCms, VerifiesADocumentSentInChunks) {
    createContainer("signer");
    const std::string detached = hostSigned("sign", "signer", DOCUMENT);
    const std::string text = b64(DOCUMENT);
    // Both chunks must reach the same process, since the session lives between the calls. askOnce
    // would start a new host for each.
    const auto host = startHost();
    // The 120 characters are split into 20 and 100. The signature goes only with this chunk, so a
    // valid result at the end shows that the host kept it for the session.
    const json first = host->call({{"type", "chunk"},
                                   {"session_id", "doc"},
                                   {"chunk_index", 0},
                                   {"total_chunks", 2},
                                   {"final_type", "verify-sign"},
                                   {"data", text.substr(0, 20)},
                                   {"signature", detached}});
    EXPECT_EQ(first.value("success", false), true) << first;
    json last = host->call({{"type", "chunk"},
                            {"session_id", "doc"},
                            {"chunk_index", 1},
                            {"total_chunks", 2},
                            {"final_type", "verify-sign"},
                            {"data", text.substr(20)}});
    EXPECT_EQ(last["chunks_processed"], true);
    // Without the keys that belong to chunking, the reply must equal that of an undivided request.
    last.erase("chunks_processed");
    last.erase("session_id");
    EXPECT_EQ(last, success({validSigner(0, "signer")}));
    // The host was started by hand, so the exit status and the leak report are checked only
    // through this call.
    stopHost(*host);
}

// One failing provider step: `detached` picks the request type, `faults` goes to the verifying
// host as DEVCSP_FAULTS, and `error` is the code the whole call must end with.
struct MessageFault {
    const char* name;
    bool detached;
    const char* faults;
    const char* error;
};

class VerifyCmsMessageFaults : public VerifyCms,
                               public ::testing::WithParamInterface<MessageFault> {};

TEST_P(VerifyCmsMessageFaults, EndTheCallWithTheStepsCodeAndTheProviderText) {
    createContainer("signer");
    // Only the verifying host gets the faults. The signing runs before it in a host of its own, so
    // a fault on a call that both use cannot spoil the message.
    const json reply =
        GetParam().detached
            ? verifyDetached(b64(DOCUMENT), hostSigned("sign", "signer", DOCUMENT),
                             GetParam().faults)
            : verifyAttached(hostSigned("attached-sign", "signer", DOCUMENT), GetParam().faults);
    EXPECT_EQ(reply.value("error", ""), GetParam().error) << reply;
    EXPECT_EQ(reply.value("success", true), false);
    // Certificates or signers handled before the failing step must not show up as a partial
    // result.
    EXPECT_FALSE(reply.contains("data"));
    EXPECT_TRUE(hasProviderText(reply));
}

// Rows that differ only in @1 and @2 hit the same call at its size query and at its fetch, and
// both must give the same code. ContentRefused needs a detached message, because only there is the
// content a separate input.
INSTANTIATE_TEST_SUITE_P(
    Provider, VerifyCmsMessageFaults,
    ::testing::Values(
        MessageFault{"NotOpened", false, "CryptMsgOpenToDecode=0x80090020", "ERR_MSG_OPEN"},
        MessageFault{"SignatureRefused", true, "CryptMsgUpdate@1=0x80090005", "ERR_MSG_UPDATE"},
        MessageFault{"ContentRefused", true, "CryptMsgUpdate@2=0x80090005", "ERR_MSG_UPDATE"},
        MessageFault{"NoCertificateCount", false, "CryptMsgGetParam/11=0x8009000A",
                     "ERR_GET_CERT_COUNT"},
        MessageFault{"NoMemoryStore", false, "CertOpenStore=0x80090020", "ERR_CERT_STORE_OPEN"},
        MessageFault{"CertificateSizeRefused", true, "CryptMsgGetParam/12@1=0x8009000A",
                     "ERR_GET_CERT_PARAM"},
        MessageFault{"CertificateFetchRefused", true, "CryptMsgGetParam/12@2=0x8009000A",
                     "ERR_GET_CERT_PARAM"},
        MessageFault{"CertificateNotDecoded", false, "CertCreateCertificateContext=0x8009310B",
                     "ERR_CREATE_CERT_CONTEXT"},
        MessageFault{"CertificateNotStored", false, "CertAddCertificateContextToStore=0x80090020",
                     "ERR_ADD_CERT_TO_STORE"},
        MessageFault{"NoSignerCount", true, "CryptMsgGetParam/5=0x8009000A", "ERR_SIGNER_COUNT"},
        MessageFault{"NoCertificateHandedOut", true, "CryptMsgGetParam/12@2=empty",
                     "ERR_GET_CERT_PARAM"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignerFault {
    const char* name;
    const char* faults;
    const char* error;
    // True when the step fails after the signer's certificate was found, so that the refused entry
    // still names it.
    bool withCert;
};

class VerifyCmsSignerFaults : public VerifyCms,
                              public ::testing::WithParamInterface<SignerFault> {};

// The fault hits the first signer only; the second is still checked and found valid.
TEST_P(VerifyCmsSignerFaults, AreRecordedForThatSignerAlone) {
    createContainer("first");
    createContainer("second");
    const std::string message =
        hostSigned("add-sign", "second", DOCUMENT, hostSigned("sign", "first", DOCUMENT));
    // The faults aim at a signer by the count of calls, so the same call made later for the second
    // signer goes through.
    const json reply = verifyDetached(b64(DOCUMENT), message, GetParam().faults);
    ASSERT_EQ(reply.value("success", false), true) << reply;
    ASSERT_EQ(reply["data"].size(), 2u) << reply;
    EXPECT_TRUE(
        refusedSigner(reply["data"][0], 0, GetParam().error, GetParam().withCert ? "first" : ""));
    // The loop over the signers must go on after a failure and keep the numbering: the second
    // signer stays at index 1.
    EXPECT_EQ(reply["data"][1], validSigner(1, "second"));
}

// Only the two ERR_VERIFY_SIGNATURE rows expect a certificate. The other rows fail while the
// signer's identifier is read or its certificate is looked up.
INSTANTIATE_TEST_SUITE_P(
    Provider, VerifyCmsSignerFaults,
    ::testing::Values(SignerFault{"IdSizeRefused", "CryptMsgGetParam/38@1=0x8009000A",
                                  "ERR_GET_SIGNER_CERT_ID", false},
                      SignerFault{"IdFetchRefused", "CryptMsgGetParam/38@2=0x8009000A",
                                  "ERR_GET_SIGNER_CERT_ID", false},
                      SignerFault{"CertificateNotFound", "CertFindCertificateInStore@1=0x80092004",
                                  "ERR_CERT_NOT_FOUND", false},
                      SignerFault{"SignatureRefused", "CryptMsgControl/19@1=0x80090006",
                                  "ERR_VERIFY_SIGNATURE", true},
                      // Less than an identifier record is none.
                      SignerFault{"NoIdSizeHandedOut", "CryptMsgGetParam/38@1=empty",
                                  "ERR_GET_SIGNER_CERT_ID", false},
                      SignerFault{"NoIdHandedOut", "CryptMsgGetParam/38@2=empty",
                                  "ERR_GET_SIGNER_CERT_ID", false},
                      // The check done, and FALSE answered all the same.
                      SignerFault{"SignatureRefusedAfterTheCheck",
                                  "CryptMsgControl/19@1=after:0x80090006", "ERR_VERIFY_SIGNATURE",
                                  true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane::test

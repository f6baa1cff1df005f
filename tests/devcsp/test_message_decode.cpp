// Messages made elsewhere, by `openssl cms -sign`, decoded and verified through devcsp the way
// the host verifies them; bytes that are no signed message; and the verification rules.
#include "cms_test.h"

namespace {

// Feeds messages, mostly from the openssl command line, into decoding handles and checks what
// comes out: content, counts, certificates and one result per signer. A result of 0 means the
// signature holds, and other values are the error codes of the failed check. Detached messages
// need two steps, first the message and then the content, and several tests stop between them or
// before the first to see which error follows. The refusal tests are tables in which each row
// pairs one input with one exact code.
class DecodedMessages : public CmsTest {
protected:
    void SetUp() override { makeSignerPerAlgorithm(); }

    const Bytes content = bytesOf("Налоговая декларация за 2026 год");
};

TEST_F(DecodedMessages, OpensslSignaturesVerifySignerBySigner) {
    struct Form {
        const char* what;
        std::vector<std::string> options;
        bool detached;
        DWORD alteredContent;
    };
    // The code for altered content depends on what was signed. With signed attributes the
    // signature covers the attributes, which hold the content's digest, so a changed content shows
    // as a hash mismatch. Without them the signature covers the content's digest directly, so the
    // signature itself fails. The 0 in the attached rows is not read, as their content is never
    // swapped.
    const Form forms[] = {
        {"detached, signed attributes", {}, true, kHashValue},
        {"attached, signed attributes", {"-nodetach"}, false, 0},
        // Indefinite lengths and a content in pieces: BER, which is decoded whole.
        {"attached, streamed", {"-nodetach", "-stream"}, false, 0},
        {"detached, no attributes", {"-noattr"}, true, NTE_BAD_SIGNATURE},
        {"detached, signer by key identifier", {"-keyid"}, true, kHashValue},
    };
    for (const Algorithm& algorithm : algorithms()) {
        for (const Form& form : forms) {
            SCOPED_TRACE(algorithm.tool + ", " + form.what);
            const Bytes message =
                opensslSign(algorithm.tool, algorithm.opensslDigest, content, form.options);
            const auto fed = form.detached ? std::optional<Bytes>(content) : std::nullopt;
            EXPECT_EQ(verifySigners(message, fed), std::vector<DWORD>{0});
            if (form.detached) {
                Bytes altered = content;
                // Changes one bit of the last byte, 0xB4 to 0x94 in UTF-8, so a digest that missed
                // the end of the content would be caught.
                altered.back() ^= 0x20;
                EXPECT_EQ(verifySigners(message, altered), std::vector<DWORD>{form.alteredContent});
            } else {
                MsgGuard decoded;
                decode(decoded, message, std::nullopt);
                // For the streamed form this also shows that the pieces are joined back into the
                // exact content.
                EXPECT_EQ(param(decoded.get(), CMSG_CONTENT_PARAM), content);
            }
        }
    }
}

TEST_F(DecodedMessages, MessageWithoutCertificatesStillNamesItsSigner) {
    const Bytes message = opensslSign("gost2012-256", "md_gost12_256", content, {"-nocerts"});
    MsgGuard decoded;
    decode(decoded, message, content);
    EXPECT_EQ(count(decoded.get(), CMSG_CERT_COUNT_PARAM), 0u);
    EXPECT_EQ(count(decoded.get(), CMSG_SIGNER_COUNT_PARAM), 1u);
    // The signer is counted, but with no certificate in the message there is no key to check it
    // with, so the result is "not found" and not a bad signature.
    EXPECT_EQ(verifySigners(message, content), std::vector<DWORD>{CRYPT_E_NOT_FOUND});

    const Bytes der = home.certificate("gost2012-256");
    CertGuard certificate(
        api.CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    // The same message verifies once the caller supplies the certificate from outside. Zero
    // initialisation leaves the signer index at 0, the only signer, and the context in the guard
    // has to live until the call returns.
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
    para.cbSize = sizeof para;
    para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    para.pvSigner = const_cast<CERT_CONTEXT*>(certificate.get());
    EXPECT_TRUE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para))
        << std::hex << api.GetLastError();
}

TEST_F(DecodedMessages, MessageWithCertificatesAndNoSigners) {
    const auto pem = certificatePem("gost2012-512");
    const auto out = home.path() / "files" / "certs.p7b";
    // With no CRL and only a certificate file, openssl writes signed data that has certificates
    // and an empty set of signers.
    ASSERT_EQ(openssl({"crl2pkcs7", "-nocrl", "-certfile", pem.string(), "-outform", "DER", "-out",
                       out.string()})
                  .status,
              0);
    const Bytes message = bytesOf(contentOf(out));
    MsgGuard decoded;
    decode(decoded, message, std::nullopt);
    EXPECT_EQ(count(decoded.get(), CMSG_CERT_COUNT_PARAM), 1u);
    EXPECT_EQ(count(decoded.get(), CMSG_SIGNER_COUNT_PARAM), 0u);
    EXPECT_EQ(param(decoded.get(), CMSG_CERT_PARAM, 0), home.certificate("gost2012-512"));
    // No signers means no results, so an empty list here says that nothing was checked, not that
    // something verified.
    EXPECT_TRUE(verifySigners(message, std::nullopt).empty());
}

TEST_F(DecodedMessages, BytesThatAreNoSignedMessageAreRefused) {
    const Bytes message = opensslSign("gost2012-256", "md_gost12_256", content, {});
    const auto dataOut = home.path() / "files" / "data.p7";
    ASSERT_EQ(openssl({"cms", "-data_create", "-binary", "-in", file("plain", content).string(),
                       "-outform", "DER", "-out", dataOut.string()})
                  .status,
              0);
    // One byte short and one byte too many: the outer length must match the input exactly, in both
    // directions.
    Bytes truncated(message.begin(), message.end() - 1);
    Bytes trailing = message;
    trailing.push_back(0);
    struct Case {
        const char* what;
        Bytes bytes;
        DWORD error;
    };
    // A certificate is well-formed DER but lacks the outer structure of a message, so it gets the
    // same code as plain text. The data message has that structure with another content type,
    // hence its separate code.
    const Case cases[] = {
        {"nothing", {}, CRYPT_E_ASN1_BADTAG},
        {"text", bytesOf("not a message"), CRYPT_E_ASN1_BADTAG},
        {"truncated", truncated, CRYPT_E_ASN1_BADTAG},
        {"trailing byte", trailing, CRYPT_E_ASN1_BADTAG},
        {"a certificate", home.certificate("gost2012-256"), CRYPT_E_ASN1_BADTAG},
        {"a data message", bytesOf(contentOf(dataOut)), kInvalidMsgType},
    };
    for (const Case& c : cases) {
        MsgGuard decoded(
            api.CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
        EXPECT_FALSE(api.CryptMsgUpdate(decoded.get(), c.bytes.data(),
                                        static_cast<DWORD>(c.bytes.size()), TRUE))
            << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what;
        // The buffer is large enough for the count, so the refusal can come only from the state of
        // the handle: after a failed update it holds no message to ask about.
        DWORD signers = 0;
        DWORD size = sizeof signers;
        EXPECT_FALSE(
            api.CryptMsgGetParam(decoded.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size));
        EXPECT_EQ(api.GetLastError(), kMsgError) << c.what;
    }
}

TEST_F(DecodedMessages, VerificationFollowsTheRules) {
    Signer signer;
    openSigner(signer, "gost2012-256");
    Signer other;
    openSigner(other, "gost2012-512");
    const Bytes message = encode(signer, algorithms()[1].hashOid, content, true);
    MsgGuard decoded;
    decode(decoded, message, content);
    MsgGuard withoutContent;
    decode(withoutContent, message, std::nullopt);
    // The message is detached, but this handle is opened without the detached flag. The update
    // still succeeds; the missing content shows only when a signature is verified.
    MsgGuard asAttached;
    *asAttached.out() = api.CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(api.CryptMsgUpdate(asAttached.get(), message.data(),
                                   static_cast<DWORD>(message.size()), TRUE));
    // This handle gets no update at all, which gives the "no message yet" case.
    MsgGuard encoding(api.CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));

    // The record is returned by value but only borrows the certificate, so the signers above must
    // outlive the table.
    auto para = [](DWORD index, PCCERT_CONTEXT certificate) {
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA p{};
        p.cbSize = sizeof p;
        p.dwSignerIndex = index;
        p.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
        p.pvSigner = const_cast<CERT_CONTEXT*>(certificate);
        return p;
    };
    // A valid address that is no certificate context, for the row that expects the pointer to be
    // refused.
    int notACertificate = 0;
    struct Case {
        const char* what;
        HCRYPTMSG message;
        DWORD flags;
        DWORD control;
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para;
        DWORD error;
    };
    // This helper and the next start from a record that verifies and change one field, so a
    // refusal can be due only to that field.
    auto withSize = [&](DWORD size) {
        auto p = para(0, signer.cert.get());
        p.cbSize = size;
        return p;
    };
    auto withType = [&](DWORD type) {
        auto p = para(0, signer.cert.get());
        p.dwSignerType = type;
        return p;
    };
    // An expected error of 0 marks the one row that must succeed. Indexes start at 0, so 1 is
    // already past the end with a single signer. A public key signer is a known type that is
    // answered as not implemented, while type 9 is an invalid argument.
    const Case cases[] = {
        {"the signer's certificate", decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX,
         para(0, signer.cert.get()), 0},
        {"another certificate", decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX,
         para(0, other.cert.get()), NTE_BAD_SIGNATURE},
        {"signer past the end", decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX,
         para(1, signer.cert.get()), kInvalidIndex},
        {"record size", decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, withSize(24),
         E_INVALIDARG},
        {"public key signer", decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX,
         withType(CMSG_VERIFY_SIGNER_PUBKEY), ERROR_CALL_NOT_IMPLEMENTED},
        {"unknown signer type", decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, withType(9),
         E_INVALIDARG},
        {"not a certificate", decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX,
         para(0, reinterpret_cast<PCCERT_CONTEXT>(&notACertificate)), E_INVALIDARG},
        {"flags", decoded.get(), 1, CMSG_CTRL_VERIFY_SIGNATURE_EX, para(0, signer.cert.get()),
         NTE_BAD_FLAGS},
        {"unknown control", decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE,
         para(0, signer.cert.get()), kControlType},
        {"detached content never fed", withoutContent.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX,
         para(0, signer.cert.get()), kMsgError},
        {"detached message decoded as attached", asAttached.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX,
         para(0, signer.cert.get()), kMsgError},
        {"no message yet", encoding.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX,
         para(0, signer.cert.get()), kMsgError},
    };
    for (const Case& c : cases) {
        // The last error is read only after a failure, because a successful call need not reset it
        // and an older code could remain.
        const BOOL good = api.CryptMsgControl(c.message, c.flags, c.control, &c.para);
        EXPECT_EQ(good ? 0 : api.GetLastError(), c.error) << c.what;
    }
    // A null record is tried apart from the table, whose rows hold the record by value and so
    // cannot express it.
    EXPECT_FALSE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, nullptr));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

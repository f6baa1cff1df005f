// Co-signing: CMSG_CTRL_ADD_SIGNER and CMSG_CTRL_ADD_CERT on a decoded message, detached or
// attached, made by devcsp or by openssl; the result keeps its form and every signer verifies,
// under openssl and under devcsp.
#include "cms_test.h"

namespace {

// Takes a message that already has one signer, adds another through a decoded handle and checks
// the re-encoded result. addSigner does the whole round, from decoding to export, and the tests
// hand its bytes to openssl and to verifySigners, so two implementations judge them. The last two
// tests drive the handles themselves, because there it matters when the content was fed and what a
// refused call leaves behind. SetUp has to run first, since the tests open signers by algorithm
// name.
class Cosigning : public CmsTest {
protected:
    void SetUp() override { makeSignerPerAlgorithm(); }

    // The host's add-sign: decode, feed the content when detached, add the signer, then its
    // certificate, and take the whole message.
    Bytes addSigner(const Bytes& message, const std::optional<Bytes>& detachedContent,
                    const Signer& signer, const char* hashOid) {
        MsgGuard decoded;
        decode(decoded, message, detachedContent);
        CMSG_SIGNER_ENCODE_INFO record = signerRecord(signer, hashOid);
        // The signer goes in before its certificate. A failure here ends the round with empty
        // bytes, so a caller cannot mistake the unchanged message for a co-signed one.
        if (!api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &record)) {
            ADD_FAILURE() << "ADD_SIGNER: " << std::hex << api.GetLastError();
            return {};
        }
        // The blob only points into signer.certDer, which has to stay alive through the call; the
        // cast is needed because the field is not const.
        CERT_BLOB certificate{static_cast<DWORD>(signer.certDer.size()),
                              const_cast<BYTE*>(signer.certDer.data())};
        EXPECT_TRUE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_CERT, &certificate))
            << std::hex << api.GetLastError();
        return param(decoded.get(), CMSG_ENCODED_MESSAGE);
    }

    const Bytes content = bytesOf("Акт сверки взаиморасчётов");
};

TEST_F(Cosigning, SecondSignerOfEveryOriginVerifies) {
    // Both signers are opened before anything is decoded. For detached content this order matters:
    // fed with no key container open, it would be kept only as digests with the first signer's
    // hash, and the second signer, whose hash differs in all four origins, would be refused.
    Signer first;
    openSigner(first, "gost2012-256");
    Signer second;
    openSigner(second, "gost2012-512");
    struct Origin {
        const char* what;
        Bytes message;
        bool detached;
    };
    const Origin origins[] = {
        {"devcsp, detached", encode(first, algorithms()[1].hashOid, content, true), true},
        {"devcsp, attached", encode(first, algorithms()[1].hashOid, content, false), false},
        {"openssl, detached", opensslSign("gost2001", "md_gost94", content, {}), true},
        {"openssl, attached", opensslSign("gost2001", "md_gost94", content, {"-nodetach"}), false},
    };
    for (const Origin& origin : origins) {
        SCOPED_TRACE(origin.what);
        // An attached message carries its content, so for it nothing is fed and nothing is passed
        // to the verifiers.
        const auto fed = origin.detached ? std::optional<Bytes>(content) : std::nullopt;
        const Bytes cosigned = addSigner(origin.message, fed, second, algorithms()[2].hashOid);
        EXPECT_TRUE(opensslVerifies(cosigned, fed));
        EXPECT_EQ(verifySigners(cosigned, fed), (std::vector<DWORD>{0, 0}));

        MsgGuard decoded;
        decode(decoded, cosigned, fed);
        EXPECT_EQ(count(decoded.get(), CMSG_CERT_COUNT_PARAM), 2u);
        // A size query without a buffer is enough: it succeeds when the message holds content and
        // fails when co-signing has left it detached.
        DWORD size = 0;
        EXPECT_EQ(api.CryptMsgGetParam(decoded.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size),
                  origin.detached ? FALSE : TRUE)
            << "the message keeps its form";
        Bytes altered = content;
        // Flipping the lowest bit of the first byte, 0xD0 to 0xD1 in UTF-8, must break the
        // original signature as well as the added one. Only detached content can be swapped this
        // way.
        altered[0] ^= 1;
        if (origin.detached) {
            const auto results = verifySigners(cosigned, altered);
            ASSERT_EQ(results.size(), 2u);
            EXPECT_NE(results[0], 0u);
            EXPECT_NE(results[1], 0u);
        }
    }
}

TEST_F(Cosigning, SignerAlreadyCarriedIsAddedOnceMore) {
    Signer signer;
    openSigner(signer, "gost2012-256");
    const Bytes message = encode(signer, algorithms()[1].hashOid, content, false);
    const Bytes cosigned = addSigner(message, std::nullopt, signer, algorithms()[1].hashOid);
    MsgGuard decoded;
    decode(decoded, cosigned, std::nullopt);
    // Signers are not merged: the same key and hash added again give a second signer entry, while
    // the identical certificate stays single.
    EXPECT_EQ(count(decoded.get(), CMSG_SIGNER_COUNT_PARAM), 2u);
    EXPECT_EQ(count(decoded.get(), CMSG_CERT_COUNT_PARAM), 1u) << "the certificate is carried once";
    EXPECT_TRUE(opensslVerifies(cosigned, std::nullopt));
}

// A detached content fed while no key container is open is kept only as digests with its
// signers' hashes: a signer of one of them can still be added, one of another hash cannot.
TEST_F(Cosigning, ContentFedForVerificationKeepsOnlyItsSignersDigests) {
    Bytes message;
    {
        // This signer exists only inside the block, so it is gone before the content is fed below.
        Signer first;
        openSigner(first, "gost2012-256");
        message = encode(first, algorithms()[1].hashOid, content, true);
    }
    MsgGuard decoded(
        api.CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(api.CryptMsgUpdate(decoded.get(), message.data(),
                                   static_cast<DWORD>(message.size()), TRUE));
    // The message is closed by its own final update, and only then does the content follow, in two
    // pieces. The second piece takes the size minus half, so an odd length loses no byte.
    const std::size_t half = content.size() / 2;
    ASSERT_TRUE(api.CryptMsgUpdate(decoded.get(), content.data(), static_cast<DWORD>(half), FALSE));
    ASSERT_TRUE(api.CryptMsgUpdate(decoded.get(), content.data() + half,
                                   static_cast<DWORD>(content.size() - half), TRUE));

    // Both signers are opened only now, after the content has been consumed; opened earlier, they
    // would undo the condition under test.
    Signer sameHash;
    openSigner(sameHash, "gost2012-256");
    Signer otherHash;
    openSigner(otherHash, "gost2012-512");
    CMSG_SIGNER_ENCODE_INFO other = signerRecord(otherHash, algorithms()[2].hashOid);
    // The refused signer is tried first on the same handle, so the success further down also shows
    // that a refusal does not spoil the handle for later calls.
    EXPECT_FALSE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &other));
    EXPECT_EQ(api.GetLastError(), kMsgError);
    EXPECT_EQ(param(decoded.get(), CMSG_ENCODED_MESSAGE), message);

    CMSG_SIGNER_ENCODE_INFO same = signerRecord(sameHash, algorithms()[1].hashOid);
    ASSERT_TRUE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &same))
        << std::hex << api.GetLastError();
    const Bytes cosigned = param(decoded.get(), CMSG_ENCODED_MESSAGE);
    EXPECT_TRUE(opensslVerifies(cosigned, content));
    EXPECT_EQ(verifySigners(cosigned, content), (std::vector<DWORD>{0, 0}));
}

TEST_F(Cosigning, RefusalsLeaveTheMessageAsItWas) {
    Signer signer;
    openSigner(signer, "gost2012-256");
    const Bytes message = encode(signer, algorithms()[1].hashOid, content, true);
    MsgGuard decoded;
    decode(decoded, message, content);
    MsgGuard withoutContent;
    decode(withoutContent, message, std::nullopt);
    MsgGuard notDecoded(api.CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));

    // This record is used where the handle is the reason for refusal; each copy below differs from
    // it in one field, which then has to be the reason.
    CMSG_SIGNER_ENCODE_INFO good = signerRecord(signer, algorithms()[1].hashOid);
    CMSG_SIGNER_ENCODE_INFO wrongSize = good;
    wrongSize.cbSize = 168;
    CMSG_SIGNER_ENCODE_INFO wrongHash = good;
    wrongHash.HashAlgorithm.pszObjId = const_cast<char*>("");
    BYTE garbage[] = {1, 2, 3};
    CERT_BLOB badCertificate{sizeof garbage, garbage};
    CERT_BLOB nullCertificate{5, nullptr};
    struct Case {
        const char* what;
        HCRYPTMSG message;
        DWORD control;
        const void* para;
        DWORD error;
    };
    // The table keeps raw handles and pointers to the locals above, which must outlive the loop.
    // Absent certificate input, whether a null pointer or a blob of length 5 with no bytes, is an
    // invalid parameter, while three garbage bytes are an ASN.1 error.
    const Case cases[] = {
        {"no record", decoded.get(), CMSG_CTRL_ADD_SIGNER, nullptr, ERROR_INVALID_PARAMETER},
        {"record size", decoded.get(), CMSG_CTRL_ADD_SIGNER, &wrongSize, E_INVALIDARG},
        {"empty hash OID", decoded.get(), CMSG_CTRL_ADD_SIGNER, &wrongHash, NTE_BAD_ALGID},
        {"content never fed", withoutContent.get(), CMSG_CTRL_ADD_SIGNER, &good, kMsgError},
        {"no message yet", notDecoded.get(), CMSG_CTRL_ADD_SIGNER, &good, kMsgError},
        {"bad certificate", decoded.get(), CMSG_CTRL_ADD_CERT, &badCertificate,
         CRYPT_E_ASN1_BADTAG},
        {"certificate without bytes", decoded.get(), CMSG_CTRL_ADD_CERT, &nullCertificate,
         ERROR_INVALID_PARAMETER},
        {"no certificate", decoded.get(), CMSG_CTRL_ADD_CERT, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(api.CryptMsgControl(c.message, 0, c.control, c.para)) << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what;
    }
    // Compared once after the loop, so a trace left by any of the six refusals on this handle
    // would show.
    EXPECT_EQ(param(decoded.get(), CMSG_ENCODED_MESSAGE), message);
}

}  // namespace

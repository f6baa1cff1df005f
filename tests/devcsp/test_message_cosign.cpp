// Co-signing: CMSG_CTRL_ADD_SIGNER and CMSG_CTRL_ADD_CERT on a decoded message, detached or
// attached, made by devcsp or by openssl; the result keeps its form and every signer verifies,
// under openssl and under devcsp. A signer record with signed attributes gets them after the
// content type and message digest the provider adds.
#include <algorithm>
#include <cstring>

#include "botan_check.h"
#include "cms_test.h"

namespace {

// Adds a second signer to an already signed message and checks the re-encoded result with openssl,
// with devcsp itself and, for the digest attribute, against a hash computed by Botan. The usual
// path is to open a signer, encode or obtain a message, decode it with the content if detached,
// add the signer and then its certificate, and decode the result again. Other tests send records,
// attributes and certificates that must be refused, and compare the encoded message with the
// original afterwards. Signers and algorithms are paired by hand: algorithms()[1] goes with
// "gost2012-256" and algorithms()[2] with "gost2012-512".
class Cosigning : public CmsTest {
protected:
    void SetUp() override { makeSignerPerAlgorithm(); }

    // The host's add-sign: decode, feed the content when detached, add the signer, then its
    // certificate, and take the whole message.
    Bytes addSigner(const Bytes& message, const std::optional<Bytes>& detachedContent,
                    const Signer& signer, const char* hashOid) {
        // A detached message needs its content here, because the new signature is computed over
        // it; with std::nullopt the content must already be inside the message.
        MsgGuard decoded;
        decode(decoded, message, detachedContent);
        CMSG_SIGNER_ENCODE_INFO record = signerRecord(signer, hashOid);
        if (!api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &record)) {
            ADD_FAILURE() << "ADD_SIGNER: " << std::hex << api.GetLastError();
            // An empty result makes the caller's own checks fail too, so the test goes on without
            // a half-made message.
            return {};
        }
        // The blob only borrows the signer's certificate bytes, and the cast is there because its
        // pointer type is not const.
        CERT_BLOB certificate{static_cast<DWORD>(signer.certDer.size()),
                              const_cast<BYTE*>(signer.certDer.data())};
        EXPECT_TRUE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_CERT, &certificate))
            << std::hex << api.GetLastError();
        return param(decoded.get(), CMSG_ENCODED_MESSAGE);
    }

    // The signed attributes of signer `index`, each as its OID and the DER of its values.
    std::vector<std::pair<std::string, std::vector<Bytes>>> signedAttributes(HCRYPTMSG message,
                                                                             DWORD index) {
        // The buffer starts with a CRYPT_ATTRIBUTES whose pointers lead to the data behind it, so
        // it has to stay alive until every OID and value has been copied out.
        const Bytes buffer = param(message, CMSG_SIGNER_AUTH_ATTR_PARAM, index);
        std::vector<std::pair<std::string, std::vector<Bytes>>> out;
        // A result too short for the header, such as an empty one, is returned as no attributes
        // instead of being read past its end.
        if (buffer.size() < sizeof(CRYPT_ATTRIBUTES)) return out;
        CRYPT_ATTRIBUTES list;
        std::memcpy(&list, buffer.data(), sizeof list);
        for (DWORD i = 0; i < list.cAttr; ++i) {
            const CRYPT_ATTRIBUTE& attribute = list.rgAttr[i];
            std::vector<Bytes> values;
            for (DWORD j = 0; j < attribute.cValue; ++j) {
                const CRYPT_ATTR_BLOB& value = attribute.rgValue[j];
                values.emplace_back(value.pbData, value.pbData + value.cbData);
            }
            out.emplace_back(attribute.pszObjId, std::move(values));
        }
        return out;
    }

    const Bytes content = bytesOf("Акт сверки взаиморасчётов");
};

// Attribute values the records below hand over: a signing time and an OID of our own with a
// NULL value and a second value, a SEQUENCE.
Bytes signingTimeValue() {
    // The second byte is the length, 0x0D = 13, for the twelve digits and the final Z; it must
    // change along with the text.
    return {0x17, 0x0D, '2', '7', '0', '1', '0', '2', '1', '2', '3', '0', '0', '0', 'Z'};
}
const Bytes nullValue = {0x05, 0x00};
const Bytes sequenceValue = {0x30, 0x03, 0x02, 0x01, 0x07};

// Each attribute list is added to both a detached and an attached message, and the result is
// decoded afresh to compare what was really encoded with what the record asked for plus the two
// attributes the provider adds.
TEST_F(Cosigning, SignedAttributesFollowTheContentTypeAndDigestAndAreSigned) {
    Signer first;
    openSigner(first, "gost2012-256");
    Signer second;
    openSigner(second, "gost2012-512");
    // Local copies are needed because the blobs take non-const pointers; they must outlive every
    // CMSG_CTRL_ADD_SIGNER call below.
    Bytes time = signingTimeValue();
    Bytes null = nullValue;
    Bytes sequence = sequenceValue;
    CRYPT_ATTR_BLOB timeBlob{static_cast<DWORD>(time.size()), time.data()};
    // Two blobs under one OID make a single attribute with two values, not two attributes.
    CRYPT_ATTR_BLOB ownBlobs[] = {{static_cast<DWORD>(null.size()), null.data()},
                                  {static_cast<DWORD>(sequence.size()), sequence.data()}};
    CRYPT_ATTRIBUTE attributes[] = {
        {const_cast<char*>("1.2.840.113549.1.9.5"), 1, &timeBlob},
        {const_cast<char*>("1.2.643.100.999"), 2, ownBlobs},
    };
    // Streebog-512 is the hash of the second signer, the one that gets the attributes; the first
    // signer's hash plays no part in this value.
    const Bytes digest = botanHash("Streebog-512", content);
    // The value is an OCTET STRING: tag 0x04, then the length. A 64-byte digest gives 0x40, which
    // fits the one-byte length form used for lengths below 128.
    Bytes messageDigest = {0x04, static_cast<BYTE>(digest.size())};
    messageDigest.insert(messageDigest.end(), digest.begin(), digest.end());
    const Bytes dataType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    using Attributes = std::vector<std::pair<std::string, std::vector<Bytes>>>;
    struct Case {
        const char* what;
        DWORD count;
        Attributes expected;
    };
    // Without a signing time in the record the signer has none: the provider adds only the two
    // attributes every signer with signed attributes must have.
    const Case cases[] = {
        {"signing time and one of our own",
         2,
         {{"1.2.840.113549.1.9.3", {dataType}},
          {"1.2.840.113549.1.9.5", {time}},
          {"1.2.840.113549.1.9.4", {messageDigest}},
          {"1.2.643.100.999", {null, sequence}}}},
        {"signing time alone",
         1,
         {{"1.2.840.113549.1.9.3", {dataType}},
          {"1.2.840.113549.1.9.5", {time}},
          {"1.2.840.113549.1.9.4", {messageDigest}}}},
    };
    for (const bool detached : {true, false}) {
        // The message is encoded once per form and decoded anew for every case, so signers added
        // by one case don't pile up in the next.
        const Bytes message = encode(first, algorithms()[1].hashOid, content, detached);
        const auto fed = detached ? std::optional<Bytes>(content) : std::nullopt;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (detached ? ", detached" : ", attached"));
            MsgGuard decoded;
            decode(decoded, message, fed);
            CMSG_SIGNER_ENCODE_INFO record = signerRecord(second, algorithms()[2].hashOid);
            // The count alone picks the case: 2 passes the signing time and our own attribute, 1
            // passes just the signing time from the same array.
            record.cAuthAttr = c.count;
            // The first `count` of the attributes.
            record.rgAuthAttr = attributes;
            ASSERT_TRUE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &record))
                << std::hex << api.GetLastError();
            CERT_BLOB certificate{static_cast<DWORD>(second.certDer.size()),
                                  const_cast<BYTE*>(second.certDer.data())};
            ASSERT_TRUE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_CERT, &certificate));
            const Bytes cosigned = param(decoded.get(), CMSG_ENCODED_MESSAGE);
            // With signed attributes the signature covers the attributes rather than the content
            // directly, so this also shows that they were encoded in the form that was signed.
            EXPECT_TRUE(opensslVerifies(cosigned, fed));
            EXPECT_EQ(verifySigners(cosigned, fed), (std::vector<DWORD>{0, 0}));

            MsgGuard again;
            decode(again, cosigned, fed);
            // The first signer is the one without attributes, which devcsp hands out as none.
            DWORD size = 0;
            EXPECT_FALSE(
                api.CryptMsgGetParam(again.get(), CMSG_SIGNER_AUTH_ATTR_PARAM, 0, nullptr, &size));
            // Index 1 is the added signer; the original one stays at index 0.
            Attributes found = signedAttributes(again.get(), 1);
            Attributes expected = c.expected;
            // Signed attributes form a SET, so their position carries no meaning and both lists
            // are sorted by OID before comparing. The values inside an attribute are not sorted:
            // our own must come back with the NULL (0x05) before the SEQUENCE (0x30), which is
            // also their DER order.
            std::sort(found.begin(), found.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(found, expected);
        }
    }
}

// All refusals are tried on one decoded message, so a refused signer that left a trace behind
// would show up in the final comparison.
TEST_F(Cosigning, SignedAttributesTheProviderCannotTakeAreRefused) {
    Signer signer;
    openSigner(signer, "gost2012-256");
    const Bytes message = encode(signer, algorithms()[1].hashOid, content, true);
    MsgGuard decoded;
    decode(decoded, message, content);
    Bytes time = signingTimeValue();
    // A complete, valid value followed by one extra byte: the provider must check that the value
    // fills the whole blob.
    Bytes trailing = time;
    trailing.push_back(0x00);
    // A NULL whose zero length is written in two bytes, 81 00. BER allows that, but DER demands
    // the shortest form, 05 00.
    Bytes longForm = {0x05, 0x81, 0x00};
    Bytes dataType = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
    Bytes boolean = {0x01, 0x01, 0xFF};
    // The blob points into the vector it is given, so the vector must outlive it and not be
    // resized; taking a non-const reference keeps temporaries out.
    const auto blobOf = [](Bytes& bytes) {
        return CRYPT_ATTR_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
    };
    CRYPT_ATTR_BLOB timeBlob = blobOf(time);
    CRYPT_ATTR_BLOB trailingBlob = blobOf(trailing);
    CRYPT_ATTR_BLOB longFormBlob = blobOf(longForm);
    CRYPT_ATTR_BLOB dataTypeBlob = blobOf(dataType);
    CRYPT_ATTR_BLOB booleanBlob = blobOf(boolean);
    CRYPT_ATTR_BLOB emptyBlob{0, nullptr};
    struct Case {
        const char* what;
        CRYPT_ATTRIBUTE attribute;
        DWORD error;
    };
    // Three kinds of refusal are told apart: an absent OID, value list or value gives
    // ERROR_INVALID_PARAMETER, bytes that aren't exactly one DER value give CRYPT_E_ASN1_BADTAG,
    // and well-formed input the provider won't take gives E_INVALIDARG. The two attributes the
    // provider adds itself belong to the last kind, so a caller can't supply them.
    const Case cases[] = {
        {"content type given",
         {const_cast<char*>("1.2.840.113549.1.9.3"), 1, &dataTypeBlob},
         E_INVALIDARG},
        {"message digest given",
         {const_cast<char*>("1.2.840.113549.1.9.4"), 1, &timeBlob},
         E_INVALIDARG},
        {"OID that is no OID", {const_cast<char*>("signing time"), 1, &timeBlob}, E_INVALIDARG},
        {"no OID", {nullptr, 1, &timeBlob}, ERROR_INVALID_PARAMETER},
        {"no values",
         {const_cast<char*>("1.2.840.113549.1.9.5"), 0, &timeBlob},
         ERROR_INVALID_PARAMETER},
        {"values missing",
         {const_cast<char*>("1.2.840.113549.1.9.5"), 1, nullptr},
         ERROR_INVALID_PARAMETER},
        {"empty value",
         {const_cast<char*>("1.2.840.113549.1.9.5"), 1, &emptyBlob},
         ERROR_INVALID_PARAMETER},
        {"bytes after the value",
         {const_cast<char*>("1.2.840.113549.1.9.5"), 1, &trailingBlob},
         CRYPT_E_ASN1_BADTAG},
        {"value not in DER",
         {const_cast<char*>("1.2.643.100.999"), 1, &longFormBlob},
         CRYPT_E_ASN1_BADTAG},
        {"bare BOOLEAN", {const_cast<char*>("1.2.643.100.999"), 1, &booleanBlob}, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        CMSG_SIGNER_ENCODE_INFO record = signerRecord(signer, algorithms()[1].hashOid);
        // The case is const while the record wants a pointer to a mutable attribute, hence the
        // copy; it has to live until the call returns.
        CRYPT_ATTRIBUTE attribute = c.attribute;
        record.cAuthAttr = 1;
        record.rgAuthAttr = &attribute;
        EXPECT_FALSE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &record))
            << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what;
    }
    CMSG_SIGNER_ENCODE_INFO noList = signerRecord(signer, algorithms()[1].hashOid);
    // Only the count is set, so the record announces an attribute without a list to read it from.
    noList.cAuthAttr = 1;
    EXPECT_FALSE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &noList));
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CRYPT_ATTRIBUTE timeAttribute{const_cast<char*>("1.2.840.113549.1.9.5"), 1, &timeBlob};
    // The signing time is acceptable as a signed attribute, so the refusal here comes from its
    // being passed as an unsigned one.
    CMSG_SIGNER_ENCODE_INFO unsignedOnes = signerRecord(signer, algorithms()[1].hashOid);
    unsignedOnes.cUnauthAttr = 1;
    unsignedOnes.rgUnauthAttr = &timeAttribute;
    EXPECT_FALSE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &unsignedOnes));
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    // After twelve refusals the message must still be byte for byte the one that was decoded.
    EXPECT_EQ(param(decoded.get(), CMSG_ENCODED_MESSAGE), message);
}

TEST_F(Cosigning, SecondSignerOfEveryOriginVerifies) {
    Signer first;
    openSigner(first, "gost2012-256");
    Signer second;
    openSigner(second, "gost2012-512");
    struct Origin {
        const char* what;
        Bytes message;
        bool detached;
    };
    // The openssl messages carry a first signer with another key algorithm and hash, so adding the
    // second one must not depend on the first having been made by devcsp or on a shared hash.
    const Origin origins[] = {
        {"devcsp, detached", encode(first, algorithms()[1].hashOid, content, true), true},
        {"devcsp, attached", encode(first, algorithms()[1].hashOid, content, false), false},
        {"openssl, detached", opensslSign("gost2001", "md_gost94", content, {}), true},
        {"openssl, attached", opensslSign("gost2001", "md_gost94", content, {"-nodetach"}), false},
    };
    for (const Origin& origin : origins) {
        SCOPED_TRACE(origin.what);
        const auto fed = origin.detached ? std::optional<Bytes>(content) : std::nullopt;
        const Bytes cosigned = addSigner(origin.message, fed, second, algorithms()[2].hashOid);
        EXPECT_TRUE(opensslVerifies(cosigned, fed));
        // One result per signer, where 0 means it verified; the old signature must survive the
        // re-encoding as well as the new one being good.
        EXPECT_EQ(verifySigners(cosigned, fed), (std::vector<DWORD>{0, 0}));

        MsgGuard decoded;
        decode(decoded, cosigned, fed);
        // One certificate came with the original message and one was added by CMSG_CTRL_ADD_CERT.
        EXPECT_EQ(count(decoded.get(), CMSG_CERT_COUNT_PARAM), 2u);
        DWORD size = 0;
        // Asking for the size succeeds only if the content is embedded. For a detached message it
        // must fail even though the content was fed, since feeding must not turn it into an
        // attached one.
        EXPECT_EQ(api.CryptMsgGetParam(decoded.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size),
                  origin.detached ? FALSE : TRUE)
            << "the message keeps its form";
        // One flipped bit must break both signatures. This is tried only on detached messages,
        // where the content is handed over separately; an attached message carries its own.
        Bytes altered = content;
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
    // Signers are not merged: the same key and hash give a second signer record, whereas the
    // identical certificate is not stored again.
    EXPECT_EQ(count(decoded.get(), CMSG_SIGNER_COUNT_PARAM), 2u);
    EXPECT_EQ(count(decoded.get(), CMSG_CERT_COUNT_PARAM), 1u) << "the certificate is carried once";
    EXPECT_TRUE(opensslVerifies(cosigned, std::nullopt));
}

// A detached content fed while no key container is open is kept only as digests with its
// signers' hashes: a signer of one of them can still be added, one of another hash cannot.
TEST_F(Cosigning, ContentFedForVerificationKeepsOnlyItsSignersDigests) {
    Bytes message;
    {
        // The block ends the signer's life before any content is fed; with it still open, the
        // content would not be reduced to digests and the refusal below would not occur.
        Signer first;
        openSigner(first, "gost2012-256");
        message = encode(first, algorithms()[1].hashOid, content, true);
    }
    MsgGuard decoded(
        api.CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr));
    // The first final update closes the message itself; the updates after it supply the detached
    // content, which has a final flag of its own.
    ASSERT_TRUE(api.CryptMsgUpdate(decoded.get(), message.data(),
                                   static_cast<DWORD>(message.size()), TRUE));
    const std::size_t half = content.size() / 2;
    // Feeding in two pieces shows that the digest is carried across updates and finished only by
    // the last one.
    ASSERT_TRUE(api.CryptMsgUpdate(decoded.get(), content.data(), static_cast<DWORD>(half), FALSE));
    ASSERT_TRUE(api.CryptMsgUpdate(decoded.get(), content.data() + half,
                                   static_cast<DWORD>(content.size() - half), TRUE));

    // Both signers are opened only now, after the content has gone by, so opening a container late
    // can't bring it back.
    Signer sameHash;
    openSigner(sameHash, "gost2012-256");
    Signer otherHash;
    openSigner(otherHash, "gost2012-512");
    // Only the digest for the first signer's hash was kept, and a 512-bit one can't be derived
    // from it, so this signer has nothing to sign.
    CMSG_SIGNER_ENCODE_INFO other = signerRecord(otherHash, algorithms()[2].hashOid);
    EXPECT_FALSE(api.CryptMsgControl(decoded.get(), 0, CMSG_CTRL_ADD_SIGNER, &other));
    EXPECT_EQ(api.GetLastError(), kMsgError);
    EXPECT_EQ(param(decoded.get(), CMSG_ENCODED_MESSAGE), message);

    // The same handle is used after the refusal, which shows that the failed attempt neither
    // spoils the message nor loses the kept digest.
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
    // The message is fully decoded here but its detached content is never supplied, so there is
    // nothing for a new signer to hash.
    decode(withoutContent, message, std::nullopt);
    // This handle has received no bytes at all, so there is no message yet to add a signer to.
    MsgGuard notDecoded(api.CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));

    CMSG_SIGNER_ENCODE_INFO good = signerRecord(signer, algorithms()[1].hashOid);
    // Each bad record is a copy of the good one with a single field changed, so the expected error
    // can be traced to that field.
    CMSG_SIGNER_ENCODE_INFO wrongSize = good;
    wrongSize.cbSize = 168;
    CMSG_SIGNER_ENCODE_INFO wrongHash = good;
    wrongHash.HashAlgorithm.pszObjId = const_cast<char*>("");
    BYTE garbage[] = {1, 2, 3};
    CERT_BLOB badCertificate{sizeof garbage, garbage};
    // The length promises five bytes but there is no pointer to them; this must be caught as a bad
    // parameter before any parsing.
    CERT_BLOB nullCertificate{5, nullptr};
    struct Case {
        const char* what;
        HCRYPTMSG message;
        DWORD control;
        const void* para;
        DWORD error;
    };
    // The good record is used with the two unready messages, so those failures come from the state
    // of the message and not from the record.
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
    // Six of the cases went to this handle, for signers and certificates alike, and none may have
    // changed its encoding.
    EXPECT_EQ(param(decoded.get(), CMSG_ENCODED_MESSAGE), message);
}

}  // namespace

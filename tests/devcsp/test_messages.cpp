// CMS messages encoded through CryptMsgOpenToEncode and read back through the parameters the
// host reads: real signatures, which `openssl cms -verify` accepts, and the calling rules.
#include <openssl/cms.h>

#include <functional>

#include "cms_test.h"

namespace {

// Fixture for the message tests. On top of the signers that makeSignerPerAlgorithm sets up, it
// creates the container "pinned", whose key has the PIN 1234: one test opens it with that PIN,
// another leaves the PIN unset and expects a refusal.
class Messages : public CmsTest {
protected:
    void SetUp() override {
        makeSignerPerAlgorithm();
        make({"container", "create", "pinned", "--pin", "1234", "--cert-from", "Root"});
    }

    // Tests index into this value, so it must keep at least four bytes: the alteration check flips
    // a bit of content[3], and the update checks pass single bytes from its start.
    const Bytes content = bytesOf("Договор поставки № 17\n\x00\x01\xFF");
};

// Reads the inner content type with OpenSSL rather than the library under test, so an encoding
// mistake cannot hide behind a matching decoding mistake. A message that does not parse gives an
// empty string, which the callers' comparisons then report as a mismatch.
std::string eContentTypeOf(const Bytes& message) {
    // d2i moves the pointer it is given, so it gets a copy and not the vector's own.
    const unsigned char* p = message.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size()));
    if (cms == nullptr) {
        return "";
    }
    char text[80];
    // The last argument, 1, asks for the dotted number even where OpenSSL knows a name, because
    // callers compare with dotted OIDs. The type still belongs to cms, so it has to be turned into
    // text before the free below.
    OBJ_obj2txt(text, sizeof text, CMS_get0_eContentType(cms), 1);
    CMS_ContentInfo_free(cms);
    return text;
}

// Signs with each algorithm in both forms, has OpenSSL and the library verify the result, then
// reads the decoded message's parameters back one by one.
TEST_F(Messages, SignaturesOfEveryAlgorithmVerifyUnderOpenssl) {
    for (const Algorithm& algorithm : algorithms()) {
        for (const bool detached : {true, false}) {
            SCOPED_TRACE(algorithm.tool + (detached ? " detached" : " attached"));
            Signer signer;
            openSigner(signer, algorithm.tool);
            const Bytes message = encode(signer, algorithm.hashOid, content, detached);
            // A detached message does not hold its content, so verifiers and decoder must be fed
            // it separately. For an attached one, nullopt means that nothing is fed.
            const auto fed = detached ? std::optional<Bytes>(content) : std::nullopt;
            EXPECT_TRUE(opensslVerifies(message, fed));
            // verifySigners gives one error code per signer, so a vector holding a single 0 means
            // exactly one signer, and that one verified.
            EXPECT_EQ(verifySigners(message, fed), std::vector<DWORD>{0});
            EXPECT_EQ(eContentTypeOf(message), kDataOid);

            MsgGuard decoded;
            decode(decoded, message, fed);
            EXPECT_EQ(count(decoded.get(), CMSG_SIGNER_COUNT_PARAM), 1u);
            EXPECT_EQ(count(decoded.get(), CMSG_CERT_COUNT_PARAM), 1u);
            EXPECT_EQ(param(decoded.get(), CMSG_CERT_PARAM, 0), signer.certDer);
            // The encoded form must come back byte for byte, even for a detached message that was
            // fed its content while decoding: that content must not slip into it.
            EXPECT_EQ(param(decoded.get(), CMSG_ENCODED_MESSAGE), message);
            if (detached) {
                // The content fed to a detached message serves verification only. Asking for it
                // back fails even for the size query.
                DWORD size = 0;
                EXPECT_FALSE(
                    api.CryptMsgGetParam(decoded.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size));
                EXPECT_EQ(api.GetLastError(), CRYPT_E_NOT_FOUND);
            } else {
                EXPECT_EQ(param(decoded.get(), CMSG_CONTENT_PARAM), content);
            }

            Bytes altered = content;
            // Flips the lowest bit of the fourth byte and keeps the length, so only the content's
            // digest can give the change away.
            altered[3] ^= 1;
            if (detached) {
                EXPECT_FALSE(opensslVerifies(message, altered));
                EXPECT_EQ(verifySigners(message, altered), std::vector<DWORD>{NTE_BAD_SIGNATURE});
            }
        }
    }
}

// Covers the two ends of feeding content: none at all, and content split over two updates. The
// split message also lists the signer's certificate twice.
TEST_F(Messages, EmptyContentAndChunkedContentAreSigned) {
    Signer signer;
    openSigner(signer, "gost2012-256");
    // The index has to match the signer opened above: entry 1 of algorithms() goes with
    // "gost2012-256", entry 2 with "gost2012-512". Reordering that list would pair keys with the
    // wrong hash.
    const char* oid = algorithms()[1].hashOid;
    // Bytes() is content that is present but empty, as a detached message needs. The attached
    // message on the next line passes nullopt, since its empty content is inside.
    EXPECT_TRUE(opensslVerifies(encode(signer, oid, {}, true), Bytes()));
    EXPECT_TRUE(opensslVerifies(encode(signer, oid, {}, false), std::nullopt));

    CMSG_SIGNER_ENCODE_INFO record = signerRecord(signer, oid);
    CERT_BLOB certificates[] = {{static_cast<DWORD>(signer.certDer.size()), signer.certDer.data()},
                                {static_cast<DWORD>(signer.certDer.size()), signer.certDer.data()}};
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &record;
    info.cCertEncoded = 2;
    info.rgCertEncoded = certificates;
    MsgGuard message(api.CryptMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info,
                                              nullptr, nullptr));
    ASSERT_NE(message.get(), nullptr) << std::hex << api.GetLastError();
    // The division rounds down and the second update takes whatever remains, so an odd length
    // loses nothing: 7 bytes would go as 3 and 4.
    const std::size_t half = content.size() / 2;
    // FALSE marks this piece as not the last, which leaves the message open for more and not yet
    // signed.
    ASSERT_TRUE(api.CryptMsgUpdate(message.get(), content.data(), static_cast<DWORD>(half), FALSE));
    DWORD size = 0;
    EXPECT_FALSE(api.CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size));
    EXPECT_EQ(api.GetLastError(), kMsgError) << "no message before the final update";
    ASSERT_TRUE(api.CryptMsgUpdate(message.get(), content.data() + half,
                                   static_cast<DWORD>(content.size() - half), TRUE));
    const Bytes signedInTwo = param(message.get(), CMSG_CONTENT_PARAM);
    // Verifying against the whole content shows that the two pieces were hashed as one run of
    // bytes.
    EXPECT_TRUE(opensslVerifies(signedInTwo, content));
    // The final update closes the message to further content; even one more byte is refused.
    EXPECT_FALSE(api.CryptMsgUpdate(message.get(), content.data(), 1, TRUE));
    EXPECT_EQ(api.GetLastError(), kMsgError);

    MsgGuard decoded;
    decode(decoded, signedInTwo, content);
    EXPECT_EQ(count(decoded.get(), CMSG_CERT_COUNT_PARAM), 1u)
        << "a certificate given twice is carried once";
}

// The content goes into an attached message after the rest is encoded, and is left out of the
// decoded form of one, so every length around it must be read and written as DER has it, on either side of the points where a length takes
// one more octet: 128 and 256 for the innermost items, 65536 for each of them in turn (the
// signer and certificate stand between them), 16 MiB for the content itself.
TEST_F(Messages, AttachedMessagesAreDerOfEveryLength) {
    Signer signer;
    openSigner(signer, "gost2012-256");
    const char* oid = algorithms()[1].hashOid;
    // The small lengths sit close together because each wrapper crosses a boundary at a different
    // content length. With 125 bytes of content the octet string takes 127 with its header, and
    // its wrapper needs one length octet; with 126 it takes 128, and the wrapper needs two.
    std::vector<std::size_t> lengths = {0,       1,   100, 115, 120, 121, 122, 123,
                                        124,     125, 126, 127, 128, 129, 240, 250,
                                        251,     252, 253, 254, 255, 256, 257, (1u << 24) - 1,
                                        1u << 24};
    // The sweep finds the 65536 crossing of the outer items without knowing their exact overhead.
    // An item that adds 500 bytes, for instance, crosses at a content length of 65036, between the
    // steps 65000 and 65050.
    for (std::size_t length = 64500; length <= 65600; length += 50) {
        lengths.push_back(length);
    }
    for (const std::size_t length : lengths) {
        SCOPED_TRACE(length);
        Bytes document(length);
        for (std::size_t i = 0; i < length; ++i) {
            // The bytes depend on position and total length, modulo 256, so content that is
            // shifted, or left from another length, does not compare equal. For length 100, byte 1
            // is 107 and byte 36 is 352 - 256 = 96.
            document[i] = static_cast<std::uint8_t>(i * 7 + length);
        }
        const Bytes message = encode(signer, oid, document, false);
        const unsigned char* p = message.data();
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size()));
        ASSERT_NE(cms, nullptr);
        // d2i leaves p just past what it parsed, so this catches stray bytes after the outer item.
        EXPECT_EQ(p, message.data() + message.size());
        unsigned char* again = nullptr;
        // With a null output pointer OpenSSL allocates the buffer itself, hence the OPENSSL_free
        // once the bytes are compared.
        const int againLength = i2d_CMS_ContentInfo(cms, &again);
        ASSERT_GT(againLength, 0);
        EXPECT_EQ(Bytes(again, again + againLength), message) << "not as OpenSSL encodes it";
        OPENSSL_free(again);
        // The content is still owned by cms, so it must be compared before cms is freed.
        ASN1_OCTET_STRING** carried = CMS_get0_content(cms);
        ASSERT_TRUE(carried != nullptr && *carried != nullptr);
        const unsigned char* data = ASN1_STRING_get0_data(*carried);
        EXPECT_EQ(Bytes(data, data + ASN1_STRING_length(*carried)), document);
        CMS_ContentInfo_free(cms);
        MsgGuard decoded;
        decode(decoded, message, std::nullopt);
        EXPECT_EQ(param(decoded.get(), CMSG_CONTENT_PARAM), document);
        EXPECT_EQ(param(decoded.get(), CMSG_ENCODED_MESSAGE), message);
        EXPECT_EQ(verifySigners(message, std::nullopt), std::vector<DWORD>{0});
        // Only the short lengths and the 16 MiB one also go through opensslVerifies. The others
        // rest on the parse, the re-encoding and verifySigners above.
        if (length < 300 || length == (1u << 24)) {
            EXPECT_TRUE(opensslVerifies(message, std::nullopt));
        }
    }
}

TEST_F(Messages, InnerContentTypeIsCarried) {
    Signer signer;
    openSigner(signer, "gost2012-256");
    CMSG_SIGNER_ENCODE_INFO record = signerRecord(signer, algorithms()[1].hashOid);
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &record;
    // The parameter takes a non-const string, so the OID is held in a writable array.
    char inner[] = "1.2.643.100.113.1";
    MsgGuard message(api.CryptMsgOpenToEncode(kEncoding, 0, CMSG_SIGNED, &info, inner, nullptr));
    ASSERT_NE(message.get(), nullptr) << std::hex << api.GetLastError();
    ASSERT_TRUE(api.CryptMsgUpdate(message.get(), content.data(),
                                   static_cast<DWORD>(content.size()), TRUE));
    EXPECT_EQ(eContentTypeOf(param(message.get(), CMSG_CONTENT_PARAM)), inner);
}

// Checks the size protocol on a structure with inner pointers and on plain bytes: a null buffer
// asks for the size, a short one fails but reports the size needed, and a larger one succeeds and
// reports the size used.
TEST_F(Messages, ParametersFollowTheTwoCallPattern) {
    Signer signer;
    openSigner(signer, "gost2012-512");
    const Bytes message = encode(signer, algorithms()[2].hashOid, content, true);
    MsgGuard decoded;
    decode(decoded, message, content);

    DWORD size = 0;
    ASSERT_TRUE(api.CryptMsgGetParam(decoded.get(), CMSG_SIGNER_CERT_ID_PARAM, 0, nullptr, &size));
    // CERT_ID contains pointers, so the storage is made of 64-bit elements to give it the
    // alignment that the cast below relies on.
    std::vector<std::uint64_t> buffer(size / 8 + 2);
    DWORD small = size - 1;
    EXPECT_FALSE(
        api.CryptMsgGetParam(decoded.get(), CMSG_SIGNER_CERT_ID_PARAM, 0, buffer.data(), &small));
    EXPECT_EQ(api.GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(small, size);
    DWORD large = size + 16;
    ASSERT_TRUE(
        api.CryptMsgGetParam(decoded.get(), CMSG_SIGNER_CERT_ID_PARAM, 0, buffer.data(), &large));
    EXPECT_EQ(large, size);
    // The blobs in this structure point at issuer and serial bytes, so buffer has to outlive every
    // use of id.
    const auto* id = reinterpret_cast<const CERT_ID*>(buffer.data());
    const CERT_INFO& info = *signer.cert.get()->pCertInfo;
    EXPECT_EQ(id->dwIdChoice, CERT_ID_ISSUER_SERIAL_NUMBER);
    EXPECT_EQ(blobBytes(id->IssuerSerialNumber.Issuer), blobBytes(info.Issuer));
    EXPECT_EQ(blobBytes(id->IssuerSerialNumber.SerialNumber), blobBytes(info.SerialNumber));
    const auto* end = reinterpret_cast<const BYTE*>(buffer.data()) + size;
    EXPECT_LE(
        id->IssuerSerialNumber.SerialNumber.pbData + id->IssuerSerialNumber.SerialNumber.cbData,
        end)
        << "the data lies inside the caller's buffer";

    ASSERT_TRUE(api.CryptMsgGetParam(decoded.get(), CMSG_ENCODED_MESSAGE, 0, nullptr, &size));
    Bytes shortBuffer(size - 1);
    DWORD shortSize = static_cast<DWORD>(shortBuffer.size());
    EXPECT_FALSE(api.CryptMsgGetParam(decoded.get(), CMSG_ENCODED_MESSAGE, 0, shortBuffer.data(),
                                      &shortSize));
    EXPECT_EQ(api.GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(shortSize, size);

    struct Case {
        DWORD type;
        DWORD index;
        DWORD* size;
        DWORD error;
    };
    DWORD any = 0;
    // The message has one signer and one certificate, so index 1 is the first one out of range for
    // both.
    const Case cases[] = {
        {CMSG_CERT_PARAM, 1, &any, kInvalidIndex},
        {CMSG_SIGNER_CERT_ID_PARAM, 1, &any, kInvalidIndex},
        {CMSG_BARE_CONTENT_PARAM, 0, &any, NTE_BAD_TYPE},
        {CMSG_SIGNER_COUNT_PARAM, 0, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(api.CryptMsgGetParam(decoded.get(), c.type, c.index, nullptr, c.size))
            << c.type;
        EXPECT_EQ(api.GetLastError(), c.error) << c.type;
    }
    // The address of a local variable is a readable pointer but was never handed out as a message,
    // so it must be refused as a handle.
    int notAMessage = 0;
    EXPECT_FALSE(api.CryptMsgGetParam(&notAMessage, CMSG_SIGNER_COUNT_PARAM, 0, nullptr, &any));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
}

// Each case starts from the same request, changes one aspect of it and expects an exact error, so
// the error can be put down to that change.
TEST_F(Messages, OpenToEncodeRefusesWhatTheRulesForbid) {
    Signer signer;
    openSigner(signer, "gost2012-256");
    Signer other;
    openSigner(other, "gost2012-512");
    ProvGuard verification;
    ASSERT_TRUE(acquireVerification(verification));
    // Acquired without giving the PIN. Its own certificate is loaded too, so that the case using
    // it differs from a good request only in the missing PIN.
    Signer locked;
    ASSERT_TRUE(acquire(locked.prov, "pinned"));
    locked.certDer = home.certificate("pinned");
    *locked.cert.out() = api.CertCreateCertificateContext(
        kEncoding, locked.certDer.data(), static_cast<DWORD>(locked.certDer.size()));

    // The defaults and the loop below make up a request for a detached signed message. info points
    // at record inside the same object, so a Request must not be copied once filled in.
    struct Request {
        DWORD encoding = kEncoding;
        DWORD flags = CMSG_DETACHED_FLAG;
        DWORD type = CMSG_SIGNED;
        // A case can edit only the request, so these two flags tell the loop to pass a null info
        // or a non-null stream argument.
        bool noInfo = false;
        bool stream = false;
        CMSG_SIGNED_ENCODE_INFO info{};
        CMSG_SIGNER_ENCODE_INFO record{};
        std::vector<CERT_BLOB> certificates;
    };
    BYTE garbage[] = {0x30, 0x03, 0x02, 0x01};
    // A well-formed signing time: what a new message's signer is still refused.
    BYTE signingTime[] = {0x17, 0x0D, '2', '7', '0', '1', '0', '2',
                          '1',  '2',  '0', '0', '0', '0', 'Z'};
    CRYPT_ATTR_BLOB signingTimeValue{sizeof signingTime, signingTime};
    CRYPT_ATTRIBUTE signingTimeAttribute{const_cast<char*>("1.2.840.113549.1.9.5"), 1,
                                         &signingTimeValue};
    const CERT_BLOB otherCertificate{static_cast<DWORD>(other.certDer.size()),
                                     other.certDer.data()};
    struct Case {
        const char* what;
        std::function<void(Request&)> change;
        DWORD error;
    };
    const Case cases[] = {
        {"certificate-only encoding", [](Request& r) { r.encoding = X509_ASN_ENCODING; },
         E_INVALIDARG},
        {"data message", [](Request& r) { r.type = CMSG_DATA; }, kInvalidMsgType},
        {"unknown flag", [](Request& r) { r.flags |= 0x8; }, NTE_BAD_FLAGS},
        {"no record", [](Request& r) { r.noInfo = true; }, ERROR_INVALID_PARAMETER},
        {"streaming", [](Request& r) { r.stream = true; }, ERROR_CALL_NOT_IMPLEMENTED},
        {"record size with CMS fields", [](Request& r) { r.info.cbSize = 64; }, E_INVALIDARG},
        {"signers missing", [](Request& r) { r.info.rgSigners = nullptr; },
         ERROR_INVALID_PARAMETER},
        {"CRLs", [](Request& r) { r.info.cCrlEncoded = 1; }, ERROR_CALL_NOT_IMPLEMENTED},
        {"bad certificate",
         [&](Request& r) {
             r.certificates.push_back({sizeof garbage, garbage});
         },
         CRYPT_E_ASN1_BADTAG},
        {"signer size with CMS fields", [](Request& r) { r.record.cbSize = 168; }, E_INVALIDARG},
        {"no certificate info", [](Request& r) { r.record.pCertInfo = nullptr; },
         ERROR_INVALID_PARAMETER},
        {"unknown provider handle", [](Request& r) { r.record.hCryptProv = 12345; }, NTE_BAD_UID},
        {"verification context", [&](Request& r) { r.record.hCryptProv = verification.get(); },
         NTE_NO_KEY},
        {"PIN never set",
         [&](Request& r) {
             // Key and certificate are switched together; with the signer's certificate left in
             // place, the mismatch could be what gets refused.
             r.record.hCryptProv = locked.prov.get();
             r.record.pCertInfo = locked.cert.get()->pCertInfo;
         },
         NTE_SILENT_CONTEXT},
        {"signature key", [](Request& r) { r.record.dwKeySpec = AT_SIGNATURE; }, NTE_NO_KEY},
        {"empty hash OID",
         [](Request& r) { r.record.HashAlgorithm.pszObjId = const_cast<char*>(""); },
         NTE_BAD_ALGID},
        {"no hash OID", [](Request& r) { r.record.HashAlgorithm.pszObjId = nullptr; },
         NTE_BAD_ALGID},
        {"MD5",
         [](Request& r) {
             r.record.HashAlgorithm.pszObjId = const_cast<char*>("1.2.840.113549.2.5");
         },
         NTE_BAD_ALGID},
        {"hash of another key",
         [](Request& r) {
             r.record.HashAlgorithm.pszObjId = const_cast<char*>("1.2.643.7.1.1.2.3");
         },
         NTE_BAD_ALGID},
        {"signed attributes",
         [&](Request& r) {
             r.record.cAuthAttr = 1;
             r.record.rgAuthAttr = &signingTimeAttribute;
         },
         ERROR_CALL_NOT_IMPLEMENTED},
        {"certificate of another key",
         [&](Request& r) { r.record.pCertInfo = other.cert.get()->pCertInfo; }, CRYPT_E_NOT_FOUND},
        {"certificate of another key, carried",
         [&](Request& r) {
             // The same mismatch as in the case before, but now the certificate travels in the
             // message. It can be found, so the refusal moves from a missing certificate to a key
             // that does not match.
             r.record.pCertInfo = other.cert.get()->pCertInfo;
             r.certificates.push_back(otherCertificate);
         },
         NTE_BAD_PUBLIC_KEY},
    };
    for (const Case& c : cases) {
        Request r;
        r.record = signerRecord(signer, algorithms()[1].hashOid);
        r.info.cbSize = sizeof r.info;
        r.info.cSigners = 1;
        r.info.rgSigners = &r.record;
        c.change(r);
        // Set after the change, because a case may have added certificates: that alters the count
        // and can move the vector's storage.
        r.info.cCertEncoded = static_cast<DWORD>(r.certificates.size());
        r.info.rgCertEncoded = r.certificates.empty() ? nullptr : r.certificates.data();
        alignas(8) BYTE streamInfo[64] = {};
        MsgGuard message(api.CryptMsgOpenToEncode(
            r.encoding, r.flags, r.type, r.noInfo ? nullptr : &r.info, nullptr,
            r.stream ? reinterpret_cast<CMSG_STREAM_INFO*>(streamInfo) : nullptr));
        EXPECT_EQ(message.get(), nullptr) << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what << ": " << std::hex << api.GetLastError();
    }
}

// The counterpart of the "PIN never set" case: the same container signs once its PIN has been
// given.
TEST_F(Messages, MessagesOpenWithThePinThatWasSet) {
    Signer signer;
    openSigner(signer, "pinned", "1234");
    const Bytes message = encode(signer, algorithms()[1].hashOid, content, false);
    EXPECT_TRUE(opensslVerifies(message, std::nullopt));
}

TEST_F(Messages, UpdatesAndHandlesFollowTheRules) {
    Signer signer;
    openSigner(signer, "gost2012-256");
    const Bytes message = encode(signer, algorithms()[1].hashOid, content, false);

    MsgGuard attached;
    decode(attached, message, std::nullopt);
    // Decoding has already taken in the complete message, content included.
    EXPECT_FALSE(api.CryptMsgUpdate(attached.get(), content.data(), 1, TRUE));
    EXPECT_EQ(api.GetLastError(), kMsgError) << "an attached message takes no content";

    MsgGuard detached;
    decode(detached, encode(signer, algorithms()[1].hashOid, content, true), content);
    EXPECT_FALSE(api.CryptMsgUpdate(detached.get(), content.data(), 1, TRUE));
    EXPECT_EQ(api.GetLastError(), kMsgError) << "the content is complete";

    // A newly opened message still accepts data, so the refusal below comes from the null pointer
    // with a length of 4 and not from the message's state.
    MsgGuard fresh(api.CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    EXPECT_FALSE(api.CryptMsgUpdate(fresh.get(), nullptr, 4, TRUE));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);

    int notAMessage = 0;
    EXPECT_FALSE(api.CryptMsgUpdate(&notAMessage, content.data(), 1, TRUE));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    EXPECT_FALSE(api.CryptMsgClose(&notAMessage));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    // Closing a null handle counts as success, unlike closing a pointer that is no message.
    EXPECT_TRUE(api.CryptMsgClose(nullptr));

    struct Case {
        DWORD encoding;
        DWORD flags;
        DWORD type;
        HCRYPTPROV prov;
        DWORD error;
    };
    // Each row spoils one argument. Type 0 is not itself an error, as the fresh message above
    // opened with it; a type named outright as CMSG_DATA is refused.
    const Case cases[] = {
        {X509_ASN_ENCODING, 0, 0, 0, E_INVALIDARG},
        {kEncoding, 0, CMSG_DATA, 0, kInvalidMsgType},
        {kEncoding, 0x8, 0, 0, NTE_BAD_FLAGS},
        {kEncoding, 0, 0, 777, NTE_BAD_UID},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api.CryptMsgOpenToDecode(c.encoding, c.flags, c.type, c.prov, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(api.GetLastError(), c.error);
    }
}

}  // namespace

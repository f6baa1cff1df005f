// libcades.so beside libcapi20.so in one process: CAdES-BES signatures of a hash computed
// elsewhere (here by Botan), checked by `openssl cms -verify` against the content itself, and
// verified back with the published statuses; refusals reach the provider's GetLastError.
#include <openssl/cms.h>
#include <openssl/objects.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>

#include "botan_check.h"
#include "cms_test.h"
#include "refused_port.h"
#include "support/devcsp_service.h"
#include "support/temp_dir.h"

namespace {

// Each test starts with a fresh authority and its containers, whose certificates findInMy looks up
// in MY. sign and verify wrap the library's calls, copy out what they return and give the
// library's memory back, so tests handle plain values only.
class Cades : public CmsTest {
protected:
    const CadesApi& lib = cades();

    void SetUp() override {
        make({"ca", "create", "Root"});
        for (const Algorithm& algorithm : algorithms()) {
            make({"container", "create", algorithm.tool, "--alg", algorithm.tool, "--cert-from",
                  "Root", "--my"});
        }
        // This container's key needs a PIN. One test expects a refusal while nobody has given it,
        // another signs while the container is held open with it.
        make({"container", "create", "pinned", "--pin", "1234", "--cert-from", "Root", "--my"});
    }

    // The container's certificate as the host finds it in MY, linked to its key.
    void findInMy(CertGuard& found, const std::string& container) {
        const Bytes der = home.certificate(container);
        // This context is built from bare DER and has no link to the key, so it serves only to
        // supply the issuer and serial number for the search.
        CertGuard own(api.CertCreateCertificateContext(kEncoding, der.data(),
                                                       static_cast<DWORD>(der.size())));
        StoreGuard my(api.CertOpenSystemStoreA(0, "MY"));
        CERT_ID id{};
        id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
        // Only the blob's pointer and size are copied here and on the next line. The bytes still
        // belong to own, which therefore has to live until the search returns.
        id.IssuerSerialNumber.Issuer = own.get()->pCertInfo->Issuer;
        id.IssuerSerialNumber.SerialNumber = own.get()->pCertInfo->SerialNumber;
        *found.out() =
            api.CertFindCertificateInStore(my.get(), kEncoding, 0, CERT_FIND_CERT_ID, &id, nullptr);
        // ASSERT macros need a function returning void, which is why the certificate is handed
        // back through the guard.
        ASSERT_NE(found.get(), nullptr) << std::hex << api.GetLastError();
    }

    // The records the host fills for CadesSignHash.
    struct SignRecords {
        CRYPT_SIGN_MESSAGE_PARA sign{};
        CADES_SIGN_PARA cades{};
        CADES_SIGN_MESSAGE_PARA message{};
        // The one-element array that rgpMsgCert points at. It is a member so that it lives as long
        // as the record that refers to it.
        PCCERT_CONTEXT messageCertificate = nullptr;
        // Fills a valid CAdES-BES request, from which the refusal tests then spoil one thing at a
        // time. The certificate and the OID text are only pointed at, so both have to outlive the
        // object.
        SignRecords(PCCERT_CONTEXT certificate, const char* hashOid) {
            messageCertificate = certificate;
            sign.cbSize = sizeof sign;
            // X509_ASN_ENCODING alone in this field is refused with E_INVALIDARG.
            sign.dwMsgEncodingType = kEncoding;
            sign.pSigningCert = certificate;
            sign.HashAlgorithm.pszObjId = const_cast<char*>(hashOid);
            // Asks for the signer's certificate to be put into the message. With a count of zero
            // the message is still signed, but verification cannot find the signer.
            sign.cMsgCert = 1;
            sign.rgpMsgCert = &messageCertificate;
            cades.dwSize = sizeof cades;
            cades.dwCadesType = CADES_BES;
            message.dwSize = sizeof message;
            message.pSignMessagePara = &sign;
            message.pCadesSignPara = &cades;
        }
        // message points at sign and cades, and sign at messageCertificate, all inside this
        // object. A copy would keep pointing into the original.
        SignRecords(const SignRecords&) = delete;
        SignRecords& operator=(const SignRecords&) = delete;
    };

    // Signs; the blob's data and then the blob go back with libcapi20's LocalFree.
    Bytes sign(SignRecords& records, const Bytes& hash, DWORD* error = nullptr) {
        CRYPT_DATA_BLOB* blob = nullptr;
        if (!lib.CadesSignHash(&records.message, hash.data(), static_cast<DWORD>(hash.size()),
                               kDataOid, &blob)) {
            // A caller that expects a refusal passes error and gets the code. Without it, a
            // refusal is recorded as a test failure.
            if (error != nullptr) {
                *error = api.GetLastError();
            } else {
                ADD_FAILURE() << "CadesSignHash: " << std::hex << api.GetLastError();
            }
            // A refused call must leave the output pointer null, so there is nothing to free on
            // this path.
            EXPECT_EQ(blob, nullptr);
            return {};
        }
        // The bytes are copied first, because both allocations are released before returning.
        const Bytes message(blob->pbData, blob->pbData + blob->cbData);
        // LocalFree returns null on success. The data goes first, since its address is read from
        // the blob that the next line frees.
        EXPECT_EQ(api.LocalFree(blob->pbData), nullptr);
        EXPECT_EQ(api.LocalFree(blob), nullptr);
        return message;
    }

    // A valid CAdES-BES verification request, linked inside the object like SignRecords and not
    // copyable for the same reason. Tests change single fields before passing it to verify.
    struct VerifyRecords {
        CRYPT_VERIFY_MESSAGE_PARA verify{};
        CADES_VERIFICATION_PARA cades{};
        CADES_VERIFY_MESSAGE_PARA message{};
        CRYPT_ALGORITHM_IDENTIFIER algorithm{};
        VerifyRecords() {
            verify.cbSize = sizeof verify;
            verify.dwMsgAndCertEncodingType = kEncoding;
            cades.dwSize = sizeof cades;
            cades.dwCadesType = CADES_BES;
            message.dwSize = sizeof message;
            message.pVerifyMessagePara = &verify;
            message.pCadesVerifyPara = &cades;
            // The tests keep this OID for signers of every algorithm. Even the openssl message
            // checked against a Streebog-512 digest is expected to succeed with it.
            algorithm.pszObjId = const_cast<char*>("1.2.643.7.1.1.2.2");
        }
        VerifyRecords(const VerifyRecords&) = delete;
        VerifyRecords& operator=(const VerifyRecords&) = delete;
    };

    // Keeps two kinds of failure apart: error is set when the call itself is refused, status tells
    // what a completed check found. A wrong digest gives error 0 with CADES_VERIFY_BAD_SIGNATURE,
    // while garbage input gives an error and no info.
    struct Verdict {
        DWORD error = 0;  // the last error when the call failed
        bool info = false;
        DWORD status = 0;
        Bytes certificate;
        std::optional<std::uint64_t> signingTime;
    };

    // Runs CadesVerifyHash for the signer at index and copies the resulting record into a Verdict.
    // It judges neither error nor status itself, so callers have to check both.
    Verdict verify(VerifyRecords& records, const Bytes& message, const Bytes& hash,
                   DWORD index = 0) {
        Verdict verdict;
        CADES_VERIFICATION_INFO* info = nullptr;
        if (!lib.CadesVerifyHash(&records.message, index, message.data(),
                                 static_cast<DWORD>(message.size()), hash.data(),
                                 static_cast<DWORD>(hash.size()), &records.algorithm, &info)) {
            // Read at once, before another library call can replace the last error. It stays 0
            // when the call succeeds.
            verdict.error = api.GetLastError();
        }
        // Tested apart from the call's result, so a record handed out by a refused call would show
        // up as info being true.
        if (info != nullptr) {
            verdict.info = true;
            EXPECT_EQ(info->dwSize, sizeof(CADES_VERIFICATION_INFO));
            verdict.status = info->dwStatus;
            if (info->pSignerCert != nullptr) {
                // The DER is copied because the certificate context is reached through the record,
                // which is freed below.
                verdict.certificate.assign(
                    info->pSignerCert->pbCertEncoded,
                    info->pSignerCert->pbCertEncoded + info->pSignerCert->cbCertEncoded);
            }
            if (info->pSigningTime != nullptr) {
                // Joins the two 32-bit halves into one count. The high half is widened before the
                // shift: high 1 and low 0 give 4294967296.
                verdict.signingTime = (std::uint64_t{info->pSigningTime->dwHighDateTime} << 32) |
                                      info->pSigningTime->dwLowDateTime;
            }
            // The record goes back through the library's own function, not LocalFree, and only
            // after everything needed from it has been copied.
            EXPECT_TRUE(lib.CadesFreeVerificationInfo(info)) << std::hex << api.GetLastError();
        }
        return verdict;
    }

    const Bytes content = bytesOf("Счёт-фактура № 204 от 20.12.2026");
};

// The signed attributes of the one signer, read with OpenSSL's own decoder.
struct SignedAttributes {
    // Held in dotted decimal form, so it can be compared directly with kDataOid.
    std::string contentType;
    Bytes messageDigest;
    Bytes signingCertificateV2;  // the attribute value's DER
    std::optional<std::uint64_t> signingTime;
};

// Parses the message and sorts the first signer's signed attributes by type. An attribute of a
// type not listed in the switch fails the test, so a new signed attribute needs a case here.
SignedAttributes signedAttributesOf(const Bytes& message) {
    SignedAttributes out;
    const unsigned char* p = message.data();
    // The decoder advances the pointer it is given, hence the separate p.
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(message.size()));
    if (cms == nullptr) {
        ADD_FAILURE() << "not a CMS message";
        return out;
    }
    // The signer, its attributes and their values are borrowed from cms, so everything is copied
    // into out before cms is freed.
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, i);
        // Takes the attribute's first value only.
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        switch (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attribute))) {
            case NID_pkcs9_contentType: {
                char text[64];
                // The last argument asks for the numeric form even when OpenSSL knows a name for
                // the OID.
                OBJ_obj2txt(text, sizeof text, value->value.object, 1);
                out.contentType = text;
                break;
            }
            case NID_pkcs9_messageDigest:
                out.messageDigest.assign(ASN1_STRING_get0_data(value->value.octet_string),
                                         ASN1_STRING_get0_data(value->value.octet_string) +
                                             ASN1_STRING_length(value->value.octet_string));
                break;
            case NID_id_smime_aa_signingCertificateV2:
                // OpenSSL keeps a SEQUENCE value undecoded, with its tag and length. The test can
                // therefore search these bytes for encoded items without parsing the structure.
                out.signingCertificateV2.assign(ASN1_STRING_get0_data(value->value.sequence),
                                                ASN1_STRING_get0_data(value->value.sequence) +
                                                    ASN1_STRING_length(value->value.sequence));
                break;
            case NID_pkcs9_signingTime: {
                struct tm tm {};
                // The broken-down time is in UTC, so it has to go through timegm and not mktime.
                // Unix second 0 becomes 116444736000000000.
                ASN1_TIME_to_tm(value->value.utctime, &tm);
                // FILETIME counts 100 ns from 1601; timegm counts seconds from 1970.
                out.signingTime =
                    (static_cast<std::uint64_t>(timegm(&tm)) + 11644473600ull) * 10000000ull;
                break;
            }
            default:
                // Reports the surprise but goes on, so the remaining attributes are still
                // collected.
                ADD_FAILURE() << "unexpected signed attribute";
        }
    }
    CMS_ContentInfo_free(cms);
    return out;
}

// Encodes a dotted OID as a complete DER item, tag and length included. For example,
// 1.2.643.7.1.1.2.2 becomes 06 08 2A 85 03 07 01 01 02 02, where 643 takes the two bytes 85 03.
Bytes oidItem(const char* oid) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    // The first call has no buffer and only returns the size. The second writes and advances its
    // pointer, which is why p is separate from item.
    Bytes item(static_cast<std::size_t>(i2d_ASN1_OBJECT(object, nullptr)));
    unsigned char* p = item.data();
    i2d_ASN1_OBJECT(object, &p);
    ASN1_OBJECT_free(object);
    return item;
}

// Looks for needle as one unbroken run of bytes. An empty needle is found in any haystack that is
// not empty, so a check means something only with real bytes to look for.
bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// Takes each algorithm through the full circle: sign a digest, let OpenSSL check the message
// against the content, read the attributes, verify with the library, then verify against wrong
// digests.
TEST_F(Cades, SignedHashVerifiesAgainstTheContentItself) {
    for (const Algorithm& algorithm : algorithms()) {
        SCOPED_TRACE(algorithm.tool);
        CertGuard certificate;
        findInMy(certificate, algorithm.tool);
        SignRecords records(certificate.get(), algorithm.hashOid);
        const Bytes hash = botanHash(algorithm.botanHash, content);
        const Bytes message = sign(records, hash);
        EXPECT_TRUE(opensslVerifies(message, content))
            << "openssl checks the digest and the ESS hash";

        const SignedAttributes attributes = signedAttributesOf(message);
        EXPECT_EQ(attributes.contentType, kDataOid);
        EXPECT_EQ(attributes.messageDigest, hash);
        // The signing-certificate attribute is expected to hold the digest of the signer's
        // certificate, made with the same hash as the content's digest.
        const Bytes certificateHash =
            botanHash(algorithm.botanHash, home.certificate(algorithm.tool));
        // Builds the digest's OCTET STRING item by hand: 32 bytes start with 04 20, 64 bytes with
        // 04 40. A single length byte is enough for anything below 128.
        Bytes hashItem{0x04, static_cast<BYTE>(certificateHash.size())};
        hashItem.insert(hashItem.end(), certificateHash.begin(), certificateHash.end());
        // Searching with the tag and length in front shows that the digest stands there as a whole
        // item, not as part of a longer one.
        EXPECT_TRUE(contains(attributes.signingCertificateV2, hashItem));
        EXPECT_TRUE(contains(attributes.signingCertificateV2, oidItem(algorithm.hashOid)));
        ASSERT_TRUE(attributes.signingTime.has_value());

        VerifyRecords verifying;
        const Verdict good = verify(verifying, message, hash);
        EXPECT_EQ(good.error, 0u);
        ASSERT_TRUE(good.info);
        EXPECT_EQ(good.status, CADES_VERIFY_SUCCESS);
        EXPECT_EQ(good.certificate, home.certificate(algorithm.tool));
        // The library's FILETIME and the one computed from OpenSSL's decoding have to agree
        // exactly.
        EXPECT_EQ(good.signingTime, attributes.signingTime);

        Bytes otherHash = hash;
        // One flipped bit gives a digest of the right length but the wrong value.
        otherHash[0] ^= 1;
        // A changed, an empty and a shortened digest are all reported as a bad signature, with the
        // signer's certificate still returned. Signing differs: there an empty or short digest is
        // refused with NTE_BAD_HASH.
        for (const Bytes& wrong : {otherHash, Bytes(), Bytes(hash.begin(), hash.end() - 1)}) {
            const Verdict bad = verify(verifying, message, wrong);
            EXPECT_EQ(bad.error, 0u);
            EXPECT_EQ(bad.status, CADES_VERIFY_BAD_SIGNATURE);
            EXPECT_EQ(bad.certificate, home.certificate(algorithm.tool));
        }
    }
}

// A whole content, in pieces when detached: the same signer as over its hash, and a carried
// content only in one piece.
TEST_F(Cades, SignedMessageCarriesTheContentOrItsDigest) {
    CertGuard certificate;
    findInMy(certificate, "gost2012-256");
    // Entry 1 has to stay the algorithm of the gost2012-256 container, because its OID is paired
    // here with a Streebog-256 digest and that container's key. The tests below rely on the same
    // index.
    SignRecords records(certificate.get(), algorithms()[1].hashOid);
    const Bytes hash = botanHash("Streebog-256", content);
    // The content is 47 bytes of UTF-8, so the pieces are 23 and 24 bytes long.
    const std::size_t half = content.size() / 2;
    const BYTE* whole[] = {content.data()};
    DWORD wholeSize[] = {static_cast<DWORD>(content.size())};
    const BYTE* halves[] = {content.data(), content.data() + half};
    DWORD halfSizes[] = {static_cast<DWORD>(half), static_cast<DWORD>(content.size() - half)};
    struct Case {
        const char* name;
        BOOL detached;
        DWORD pieces;
        const BYTE** data;
        DWORD* sizes;
        DWORD error;  // 0: signed
    };
    // Two codes are told apart: E_INVALIDARG for a carried content that does not come in exactly
    // one piece, and ERROR_INVALID_PARAMETER for a missing array of sizes.
    const Case cases[] = {
        {"detached, whole", TRUE, 1, whole, wholeSize, 0},
        {"detached, in halves", TRUE, 2, halves, halfSizes, 0},
        {"carried, whole", FALSE, 1, whole, wholeSize, 0},
        {"carried, in halves", FALSE, 2, halves, halfSizes, static_cast<DWORD>(E_INVALIDARG)},
        {"carried, nothing", FALSE, 0, nullptr, nullptr, static_cast<DWORD>(E_INVALIDARG)},
        {"detached, no sizes", TRUE, 1, whole, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRYPT_DATA_BLOB* blob = nullptr;
        const BOOL made =
            lib.CadesSignMessage(&records.message, c.detached, c.pieces, c.data, c.sizes, &blob);
        if (c.error != 0) {
            EXPECT_FALSE(made);
            EXPECT_EQ(api.GetLastError(), c.error);
            EXPECT_EQ(blob, nullptr);
            continue;
        }
        ASSERT_TRUE(made) << std::hex << api.GetLastError();
        ASSERT_NE(blob, nullptr);
        const Bytes message(blob->pbData, blob->pbData + blob->cbData);
        EXPECT_EQ(api.LocalFree(blob->pbData), nullptr);
        EXPECT_EQ(api.LocalFree(blob), nullptr);
        // Whether the content comes whole, in halves or inside the message, the digest must equal
        // the one computed over all of it at once.
        EXPECT_EQ(signedAttributesOf(message).messageDigest, hash);
        // The plain bytes appear in the message exactly when the content is carried.
        EXPECT_EQ(contains(message, content), !c.detached);
        // OpenSSL gets the content separately only for a detached signature. Otherwise it has to
        // find the content in the message.
        EXPECT_TRUE(opensslVerifies(message, c.detached ? std::optional(content) : std::nullopt));
        VerifyRecords verifying;
        // A message that carries its content can be verified by digest as well.
        EXPECT_EQ(verify(verifying, message, hash).status, CADES_VERIFY_SUCCESS);
    }
}

// Every case here is a completed check: the call succeeds and returns a record, and the trouble
// shows only in its status.
TEST_F(Cades, StatusesOfSignaturesThatDoNotVerify) {
    CertGuard certificate;
    findInMy(certificate, "gost2012-256");
    const Bytes hash = botanHash("Streebog-256", content);
    SignRecords records(certificate.get(), algorithms()[1].hashOid);
    Bytes tampered = sign(records, hash);
    // The signature value is the last field of a message without unsigned attributes, so changing
    // its final byte leaves the structure readable and spoils only the signature.
    tampered.back() ^= 0x01;
    // Leaves the certificate out of the message. The status is expected to be
    // CADES_VERIFY_SIGNER_NOT_FOUND even though the setup put that certificate into MY.
    records.sign.cMsgCert = 0;
    const Bytes withoutCertificate = sign(records, hash);
    // A message this library did not make, from the 512-bit container, shows that verification
    // does not depend on the library's own output.
    const Bytes byOpenssl = opensslSign("gost2012-512", "md_gost12_512", content, {});

    VerifyRecords verifying;
    struct Case {
        const char* what;
        Bytes message;
        Bytes hash;
        DWORD status;
        bool certificate;
    };
    const Case cases[] = {
        {"signature value altered", tampered, hash, CADES_VERIFY_BAD_SIGNATURE, true},
        {"no certificate in the message", withoutCertificate, hash, CADES_VERIFY_SIGNER_NOT_FOUND,
         false},
        {"made by openssl", byOpenssl, botanHash("Streebog-512", content), CADES_VERIFY_SUCCESS,
         true},
    };
    for (const Case& c : cases) {
        const Verdict verdict = verify(verifying, c.message, c.hash);
        EXPECT_EQ(verdict.error, 0u) << c.what;
        EXPECT_TRUE(verdict.info) << c.what;
        EXPECT_EQ(verdict.status, c.status) << c.what;
        // The certificate is expected whenever the message holds it, even when the signature is
        // bad.
        EXPECT_EQ(!verdict.certificate.empty(), c.certificate) << c.what;
    }
    // A good CAdES-BES signature checked as CAdES-T lacks the time-stamp that form needs.
    VerifyRecords asTimestamped;
    // Only the requested form changes. The same message passed as CAdES-BES in the table above.
    asTimestamped.cades.dwCadesType = CADES_T;
    const Verdict untimed = verify(asTimestamped, byOpenssl, botanHash("Streebog-512", content));
    EXPECT_TRUE(untimed.info);
    EXPECT_EQ(untimed.status, CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP);
    asTimestamped.cades.dwCadesType = CADES_X_LONG_TYPE_1;
    EXPECT_EQ(verify(asTimestamped, byOpenssl, botanHash("Streebog-512", content)).status,
              CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP);
}

// The counterpart of the status test: here the call itself fails, sets the last error and returns
// no record.
TEST_F(Cades, VerifyRefusesWhatItCannotLookAt) {
    CertGuard certificate;
    findInMy(certificate, "gost2012-256");
    const Bytes hash = botanHash("Streebog-256", content);
    SignRecords records(certificate.get(), algorithms()[1].hashOid);
    const Bytes message = sign(records, hash);
    // The store is empty. Giving any store handle at all is what the case tests.
    StoreGuard extra(api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));

    struct Case {
        const char* what;
        // Spoils one field of an otherwise valid request, so the expected code can be put down to
        // that field.
        std::function<void(VerifyRecords&)> change;
        Bytes message;
        // The message has one signer, at index 0, so 1 is the first index past the end.
        DWORD index;
        DWORD error;
    };
    const Case cases[] = {
        {"signer past the end", [](VerifyRecords&) {}, message, 1, kInvalidIndex},
        {"not a message", [](VerifyRecords&) {}, bytesOf("garbage"), 0, CRYPT_E_ASN1_BADTAG},
        {"message record size", [](VerifyRecords& r) { r.message.dwSize = 16; }, message, 0,
         E_INVALIDARG},
        {"verify record size", [](VerifyRecords& r) { r.verify.cbSize = 40; }, message, 0,
         E_INVALIDARG},
        {"CAdES record size", [](VerifyRecords& r) { r.cades.dwSize = 48; }, message, 0,
         E_INVALIDARG},
        {"encoding",
         [](VerifyRecords& r) { r.verify.dwMsgAndCertEncodingType = X509_ASN_ENCODING; }, message,
         0, E_INVALIDARG},
        {"no CAdES record", [](VerifyRecords& r) { r.message.pCadesVerifyPara = nullptr; }, message,
         0, ERROR_INVALID_PARAMETER},
        {"empty hash OID", [](VerifyRecords& r) { r.algorithm.pszObjId = const_cast<char*>(""); },
         message, 0, NTE_BAD_ALGID},
        {"unknown hash OID",
         [](VerifyRecords& r) {
             // A well-formed OID, so this refusal concerns the algorithm and not the syntax.
             r.algorithm.pszObjId = const_cast<char*>("2.16.840.1.101.3.4.2.1");
         },
         message, 0, NTE_BAD_ALGID},
        {"extra store", [&](VerifyRecords& r) { r.cades.hStore = extra.get(); }, message, 0,
         ERROR_CALL_NOT_IMPLEMENTED},
        {"unknown provider handle", [](VerifyRecords& r) { r.verify.hCryptProv = 99; }, message, 0,
         NTE_BAD_UID},
    };
    for (const Case& c : cases) {
        // New records for each case keep one case's change from reaching the next.
        VerifyRecords verifying;
        c.change(verifying);
        const Verdict verdict = verify(verifying, c.message, hash, c.index);
        EXPECT_EQ(verdict.error, c.error) << c.what << ": " << std::hex << verdict.error;
        EXPECT_FALSE(verdict.info) << c.what;
    }
    VerifyRecords verifying;
    // Called directly, because verify always supplies an output pointer.
    EXPECT_FALSE(lib.CadesVerifyHash(
        &verifying.message, 0, message.data(), static_cast<DWORD>(message.size()), hash.data(),
        static_cast<DWORD>(hash.size()), &verifying.algorithm, nullptr));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
    // Stands for a record the library never handed out. Freeing it has to be refused with
    // E_INVALIDARG.
    int notAnInfo = 0;
    EXPECT_FALSE(
        lib.CadesFreeVerificationInfo(reinterpret_cast<CADES_VERIFICATION_INFO*>(&notAnInfo)));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
}

// Each case changes one thing in a request that would otherwise succeed, then checks the error
// code and that no message came back. The last call covers a missing output pointer.
TEST_F(Cades, SignRefusesWhatTheRulesForbid) {
    CertGuard certificate;
    findInMy(certificate, "gost2012-256");
    // Nothing in this test opens the container with its PIN, so using this certificate's key has
    // to fail.
    CertGuard pinned;
    findInMy(pinned, "pinned");
    const Bytes der = home.certificate("gost2012-256");
    // The same certificate as the one found in MY but built from its DER, so the missing link to
    // the key is the only difference.
    CertGuard unlinked(
        api.CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    const Bytes hash = botanHash("Streebog-256", content);
    // Used in two places where only a pointer to something unsuitable is wanted: as a signing
    // certificate and as a service's authentication record.
    int notACertificate = 0;
    // The four service records differ from a usable one in a single respect each: size, a space in
    // the address, the scheme, or authentication. The expected codes are argument errors, not
    // connection errors.
    CADES_SERVICE_CONNECTION_PARA shortService{16, L"http://127.0.0.1:1/", nullptr};
    CADES_SERVICE_CONNECTION_PARA spacedService{sizeof spacedService, L"http://127.0.0.1:1/a b",
                                                nullptr};
    CADES_SERVICE_CONNECTION_PARA httpsService{sizeof httpsService, L"https://127.0.0.1:1/",
                                               nullptr};
    CADES_SERVICE_CONNECTION_PARA authService{sizeof authService, L"http://127.0.0.1:1/",
                                              &notACertificate};
    // Makes a case's change from a service record. The returned lambda refers to that record and
    // does not copy it, so the services have to live until the loop has run.
    const auto timestampedBy = [](CADES_SERVICE_CONNECTION_PARA& service) {
        return [&service](SignRecords& r) {
            r.cades.dwCadesType = CADES_T;
            r.cades.pTspConnectionPara = &service;
        };
    };

    struct Case {
        const char* what;
        std::function<void(SignRecords&)> change;
        Bytes hash;
        DWORD error;
    };
    const Case cases[] = {
        {"short hash", [](SignRecords&) {}, Bytes(hash.begin(), hash.end() - 1), NTE_BAD_HASH},
        {"no hash", [](SignRecords&) {}, Bytes(), NTE_BAD_HASH},
        {"empty hash OID",
         [](SignRecords& r) { r.sign.HashAlgorithm.pszObjId = const_cast<char*>(""); }, hash,
         NTE_BAD_ALGID},
        {"hash of another key",
         [](SignRecords& r) {
             // The digest in this case has 64 bytes, unlike the 32 of Streebog-256. The code
             // wanted is NTE_BAD_ALGID, for a hash that does not suit the key, not NTE_BAD_HASH
             // for a wrong length.
             r.sign.HashAlgorithm.pszObjId = const_cast<char*>("1.2.643.7.1.1.2.3");
         },
         Bytes(64, 7), NTE_BAD_ALGID},
        {"message record size", [](SignRecords& r) { r.message.dwSize = 16; }, hash, E_INVALIDARG},
        {"sign record size", [](SignRecords& r) { r.sign.cbSize = 152; }, hash, E_INVALIDARG},
        {"CAdES record size", [](SignRecords& r) { r.cades.dwSize = 48; }, hash, E_INVALIDARG},
        {"encoding", [](SignRecords& r) { r.sign.dwMsgEncodingType = X509_ASN_ENCODING; }, hash,
         E_INVALIDARG},
        {"flags", [](SignRecords& r) { r.sign.dwFlags = 1; }, hash, NTE_BAD_FLAGS},
        {"CAdES-T without a time-stamping service",
         [](SignRecords& r) { r.cades.dwCadesType = CADES_T; }, hash, ERROR_INVALID_PARAMETER},
        {"service record size", timestampedBy(shortService), hash, E_INVALIDARG},
        {"service address that is no URL", timestampedBy(spacedService), hash, E_INVALIDARG},
        {"service address of another scheme", timestampedBy(httpsService), hash, E_INVALIDARG},
        {"service with authentication", timestampedBy(authService), hash,
         ERROR_CALL_NOT_IMPLEMENTED},
        {"service for CAdES-BES",
         [&](SignRecords& r) { r.cades.pTspConnectionPara = &spacedService; }, hash,
         ERROR_CALL_NOT_IMPLEMENTED},
        {"CAdES-X Long Type 1 without a time-stamping service",
         [](SignRecords& r) { r.cades.dwCadesType = CADES_X_LONG_TYPE_1; }, hash,
         ERROR_INVALID_PARAMETER},
        {"signed attributes of the caller", [](SignRecords& r) { r.sign.cAuthAttr = 1; }, hash,
         ERROR_CALL_NOT_IMPLEMENTED},
        {"no signing certificate", [](SignRecords& r) { r.sign.pSigningCert = nullptr; }, hash,
         ERROR_INVALID_PARAMETER},
        {"not a certificate",
         [&](SignRecords& r) {
             r.sign.pSigningCert = reinterpret_cast<PCCERT_CONTEXT>(&notACertificate);
         },
         hash, E_INVALIDARG},
        {"certificate without a link to its key",
         [&](SignRecords& r) { r.sign.pSigningCert = unlinked.get(); }, hash,
         CRYPT_E_NO_KEY_PROPERTY},
        {"PIN never given", [&](SignRecords& r) { r.sign.pSigningCert = pinned.get(); }, hash,
         NTE_SILENT_CONTEXT},
    };
    for (const Case& c : cases) {
        SignRecords records(certificate.get(), algorithms()[1].hashOid);
        c.change(records);
        DWORD error = 0;
        // Passing error tells sign that a refusal is expected. sign also checks that the output
        // pointer stayed null.
        EXPECT_TRUE(sign(records, c.hash, &error).empty()) << c.what;
        EXPECT_EQ(error, c.error) << c.what << ": " << std::hex << error;
    }
    SignRecords records(certificate.get(), algorithms()[1].hashOid);
    // Called directly, because sign always supplies an output pointer.
    EXPECT_FALSE(lib.CadesSignHash(&records.message, hash.data(), static_cast<DWORD>(hash.size()),
                                   kDataOid, nullptr));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Cades, KeyBehindAPinIsUsableWhileTheContainerIsOpen) {
    // Has to stay in scope until the signature is made. Without an open container the same key is
    // refused with NTE_SILENT_CONTEXT, as the refusal test shows.
    Signer open;
    openSigner(open, "pinned", "1234");
    CertGuard certificate;
    findInMy(certificate, "pinned");
    SignRecords records(certificate.get(), algorithms()[1].hashOid);
    const Bytes message = sign(records, botanHash("Streebog-256", content));
    EXPECT_TRUE(opensslVerifies(message, content));
}

// What CadesMsgEnhanceSignature refuses, each before any service is asked (the authority's
// address is one where nothing listens), and a refusal or a failed service leaves the message
// exactly as it was.
TEST_F(Cades, EnhanceChangesTheMessageOnlyWhenItSucceeds) {
    CertGuard certificate;
    findInMy(certificate, "gost2012-256");
    SignRecords records(certificate.get(), algorithms()[1].hashOid);
    const Bytes message = sign(records, botanHash("Streebog-256", content));
    ASSERT_FALSE(message.empty());
    // Holds its port until the end of the test, so no other program can start answering there
    // between cases.
    const RefusedPort refused;
    // An empty address would make the unreachable cases fail for another reason, so the test stops
    // here.
    ASSERT_FALSE(refused.url().empty());
    const std::string& url = refused.url();
    // Widening character by character is enough because the address is plain ASCII. service.wszUri
    // points into this string, which therefore has to outlive the calls.
    const std::wstring nowhere(url.begin(), url.end());
    CADES_SERVICE_CONNECTION_PARA service{};
    service.dwSize = sizeof service;
    service.wszUri = nowhere.c_str();

    struct Case {
        const char* what;
        std::function<void(CADES_SIGN_PARA&)> change;
        DWORD index;
        DWORD error;
    };
    const Case cases[] = {
        {"CAdES-BES asked", [](CADES_SIGN_PARA& p) { p.dwCadesType = CADES_BES; }, 0, E_INVALIDARG},
        {"record size", [](CADES_SIGN_PARA& p) { p.dwSize = 8; }, 0, E_INVALIDARG},
        {"no authority", [](CADES_SIGN_PARA& p) { p.pTspConnectionPara = nullptr; }, 0,
         ERROR_INVALID_PARAMETER},
        {"signer past the end", [](CADES_SIGN_PARA&) {}, 1, kInvalidIndex},
        {"authority unreachable", [](CADES_SIGN_PARA&) {}, 0, ERROR_WINHTTP_CANNOT_CONNECT},
        {"X Long Type 1, authority unreachable",
         [](CADES_SIGN_PARA& p) { p.dwCadesType = CADES_X_LONG_TYPE_1; }, 0,
         ERROR_WINHTTP_CANNOT_CONNECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case decodes the message anew, so a change left behind by one case cannot hide in
        // the next.
        MsgGuard decoded;
        // The signature is detached, so the content is supplied along with the message.
        decode(decoded, message, content);
        CADES_SIGN_PARA para{};
        para.dwSize = sizeof para;
        para.dwCadesType = CADES_T;
        para.pTspConnectionPara = &service;
        c.change(para);
        EXPECT_FALSE(lib.CadesMsgEnhanceSignature(decoded.get(), c.index, &para));
        // Had one of the argument cases gone as far as the service, the code would be
        // ERROR_WINHTTP_CANNOT_CONNECT instead of its own.
        EXPECT_EQ(api.GetLastError(), c.error);
        // Encodes the message again from the handle and compares it byte for byte, which also
        // covers parts the library might have touched without reporting it.
        EXPECT_EQ(param(decoded.get(), CMSG_ENCODED_MESSAGE), message);
    }
    CADES_SIGN_PARA para{};
    para.dwSize = sizeof para;
    para.dwCadesType = CADES_T;
    para.pTspConnectionPara = &service;
    EXPECT_FALSE(lib.CadesMsgEnhanceSignature(nullptr, 0, &para));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
}

// X Long Type 1 in a home without a CRL, for a certificate that names no responder: the
// authority stamps the signature, then the revocation proof cannot be had, and the message is
// still exactly what it was. The same authority then raises it to CAdES-T.
TEST_F(Cades, EnhanceThatFailsAfterItsTimestampLeavesTheMessageAsItWas) {
    CertGuard certificate;
    findInMy(certificate, "gost2012-256");
    SignRecords records(certificate.get(), algorithms()[1].hashOid);
    const Bytes message = sign(records, botanHash("Streebog-256", content));
    ASSERT_FALSE(message.empty());
    // Declared before tsa, so the directory is removed only after the service that was given its
    // path has gone.
    const zolvane::test::TempDir scratch;
    const zolvane::test::DevcspService tsa(home.path(), scratch.path(), {"tsa", "Root"});
    const std::wstring address(tsa.url().begin(), tsa.url().end());
    CADES_SERVICE_CONNECTION_PARA service{};
    service.dwSize = sizeof service;
    service.wszUri = address.c_str();
    CADES_SIGN_PARA para{};
    para.dwSize = sizeof para;
    para.dwCadesType = CADES_X_LONG_TYPE_1;
    para.pTspConnectionPara = &service;

    // One handle serves both attempts. The second can succeed only if the first left the message
    // in a usable state.
    MsgGuard decoded;
    decode(decoded, message, content);
    EXPECT_FALSE(lib.CadesMsgEnhanceSignature(decoded.get(), 0, &para));
    // The code names the revocation step, so the request got past the time-stamping that comes
    // before it.
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE));
    EXPECT_EQ(param(decoded.get(), CMSG_ENCODED_MESSAGE), message);
    DWORD size = 0;
    // The signer must have no unsigned attributes: the time-stamp obtained before the failure may
    // not stay in the message.
    EXPECT_FALSE(
        api.CryptMsgGetParam(decoded.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &size));

    // Only the form changes. The service, the handle and the signer are the ones that have just
    // failed.
    para.dwCadesType = CADES_T;
    EXPECT_TRUE(lib.CadesMsgEnhanceSignature(decoded.get(), 0, &para))
        << std::hex << api.GetLastError();
    // The same query that failed above now succeeds, which shows that the signer has gained an
    // unsigned attribute.
    EXPECT_TRUE(
        api.CryptMsgGetParam(decoded.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, nullptr, &size));
}

// Compares the whole list of exported names, so an extra symbol fails the test just as a missing
// one does. A new entry point has to be added to the list and to the checks below it.
TEST_F(Cades, LibraryExportsExactlyItsFiveEntryPoints) {
    // Lists the dynamic symbols that the library itself defines and leaves out those it imports.
    const ProgramResult nm =
        runProgram({"/usr/bin/nm", "-D", "--defined-only", cadesLibraryPath()}, {});
    ASSERT_EQ(nm.status, 0);
    std::vector<std::string> symbols;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        // The name follows the last space of the line: "0000000000001139 T CadesSignHash" gives
        // "CadesSignHash".
        symbols.push_back(line.substr(line.rfind(' ') + 1));
    }
    // The expected list is in byte order, so the names are sorted the same way before comparing.
    std::sort(symbols.begin(), symbols.end());
    EXPECT_EQ(symbols,
              (std::vector<std::string>{"CadesFreeVerificationInfo", "CadesMsgEnhanceSignature",
                                        "CadesSignHash", "CadesSignMessage", "CadesVerifyHash"}));
    // The names being exported is not enough: the loader also has to have filled each slot that
    // the tests call through.
    EXPECT_NE(lib.CadesSignHash, nullptr);
    EXPECT_NE(lib.CadesVerifyHash, nullptr);
    EXPECT_NE(lib.CadesFreeVerificationInfo, nullptr);
    EXPECT_NE(lib.CadesMsgEnhanceSignature, nullptr);
    EXPECT_NE(lib.CadesSignMessage, nullptr);
}

}  // namespace

// Certificate contexts with a real CERT_INFO, checked field by field against OpenSSL's reading
// of the same DER; their properties; and names as text.
#include <openssl/x509.h>

#include <cstring>
#include <ctime>
#include <memory>

#include "devcsp_test.h"

namespace {

// Makes a certificate with the admin tool, hands its DER to the certificate API and compares what
// comes back with values taken from OpenSSL or written out by hand. SetUp has to create the CA
// before the container, because the container's certificate is issued from it; the resulting DER
// in `certificate` is the input the tests share. The free functions bring OpenSSL's objects into
// the form of the API's fields: raw DER for names and ticks for times. Failing calls are judged by
// the last error as well as by the returned value.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// d2i_X509 moves the pointer it is given past what it has read, so it gets the local `p`. It
// returns null on bytes it can't parse, which the caller has to test before using the result.
X509Ptr decode(const Bytes& der) {
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

// The bytes that X509_NAME_get0_der hands out belong to the name, so they are copied, and the
// result can outlive the X509. The cast is there because the function takes a non-const name.
Bytes nameDer(const X509_NAME* name) {
    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    X509_NAME_get0_der(const_cast<X509_NAME*>(name), &bytes, &length);
    return Bytes(bytes, bytes + length);
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
std::uint64_t ticks(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Turns a certificate time into FILETIME ticks, 100 ns each, counted from 1601. 11644473600 is the
// number of seconds from 1601 to 1970, so Unix time 0 becomes 116444736000000000. The fields are
// in UTC, hence timegm: mktime would shift the result by the local time zone.
std::uint64_t ticksOf(const ASN1_TIME* time) {
    std::tm fields{};
    ASN1_TIME_to_tm(time, &fields);
    return (static_cast<std::uint64_t>(timegm(&fields)) + 11644473600ull) * 10000000ull;
}

class Certificates : public DevcspTest {
protected:
    void SetUp() override {
        make({"ca", "create", "Корневой УЦ"});
        make({"container", "create", "signer", "--cert-from", "Корневой УЦ", "--subject",
              "Иванов Иван, \"ООО\""});
        certificate = home.certificate("signer");
    }

    CertGuard create(const Bytes& der) {
        return CertGuard(api.CertCreateCertificateContext(kEncoding, der.data(),
                                                          static_cast<DWORD>(der.size())));
    }

    // Asks for the size with a null buffer first, then fills a buffer of that size and expects the
    // same count again. The count includes the terminating zero, so the text is cut at the first
    // zero; otherwise comparisons with plain strings would fail on the extra character.
    std::string nameToStr(const CERT_NAME_BLOB& name, DWORD type) {
        CERT_NAME_BLOB blob = name;
        const DWORD size = api.CertNameToStrA(X509_ASN_ENCODING, &blob, type, nullptr, 0);
        std::string text(size, '\0');
        EXPECT_EQ(api.CertNameToStrA(X509_ASN_ENCODING, &blob, type, text.data(), size), size);
        return text.substr(0, text.find('\0'));
    }

    Bytes certificate;
};

TEST_F(Certificates, InfoMatchesTheEncodedCertificate) {
    const CertGuard context = create(certificate);
    ASSERT_NE(context.get(), nullptr) << std::hex << api.GetLastError();
    const X509Ptr x509 = decode(certificate);
    ASSERT_NE(x509, nullptr);
    const CERT_CONTEXT& record = *context.get();
    EXPECT_EQ(Bytes(record.pbCertEncoded, record.pbCertEncoded + record.cbCertEncoded),
              certificate);
    // The context was asked for with both encodings combined, but the record names just the
    // certificate one.
    EXPECT_EQ(record.dwCertEncodingType, X509_ASN_ENCODING);
    const CERT_INFO& info = *record.pCertInfo;
    EXPECT_EQ(info.dwVersion, CERT_V3);

    // The serial number is little-endian: OpenSSL's big-endian magnitude, reversed.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509.get());
    const Bytes bigEndian(serial->data, serial->data + serial->length);
    Bytes littleEndian = blobBytes(info.SerialNumber);
    // A DER integer whose top bit is set carries a leading zero byte, which OpenSSL leaves out of
    // the magnitude. In little-endian order that byte comes last: 80 00 is cut to 80 and then
    // matches. The size test keeps the loop from cutting below OpenSSL's length.
    while (littleEndian.size() > bigEndian.size() && littleEndian.back() == 0) {
        littleEndian.pop_back();
    }
    EXPECT_EQ(littleEndian, reversed(bigEndian));

    EXPECT_EQ(blobBytes(info.Issuer), nameDer(X509_get_issuer_name(x509.get())));
    EXPECT_EQ(blobBytes(info.Subject), nameDer(X509_get_subject_name(x509.get())));
    EXPECT_EQ(ticks(info.NotBefore), ticksOf(X509_get0_notBefore(x509.get())));
    EXPECT_EQ(ticks(info.NotAfter), ticksOf(X509_get0_notAfter(x509.get())));
    EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, "1.2.643.7.1.1.3.2");
    EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.643.7.1.1.1.1");
    EXPECT_GT(info.SubjectPublicKeyInfo.Algorithm.Parameters.cbData, 0u);
    // The key is itself an OCTET STRING inside the bit string: 2 bytes of tag and length, then the
    // 64-byte point of a 256-bit GOST key.
    EXPECT_EQ(info.SubjectPublicKeyInfo.PublicKey.cbData, 66u);
    EXPECT_EQ(info.IssuerUniqueId.cbData, 0u);

    // The loop below indexes rgExtension by this count, so a mismatch has to end the test here.
    ASSERT_EQ(info.cExtension, static_cast<DWORD>(X509_get_ext_count(x509.get())));
    for (DWORD i = 0; i < info.cExtension; ++i) {
        const X509_EXTENSION* extension = X509_get_ext(x509.get(), static_cast<int>(i));
        // The last argument of OBJ_obj2txt, 1, asks for dotted numbers even where OpenSSL has a
        // name for the object; pszObjId holds numbers, so a name would not match.
        char oid[64];
        OBJ_obj2txt(oid, sizeof oid,
                    X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(extension)), 1);
        EXPECT_STREQ(info.rgExtension[i].pszObjId, oid);
        // Both sides are reduced to true or false first, so that two different nonzero values
        // still count as equal.
        EXPECT_EQ(info.rgExtension[i].fCritical != 0, X509_EXTENSION_get_critical(extension) != 0);
        const ASN1_OCTET_STRING* value =
            X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
        EXPECT_EQ(blobBytes(info.rgExtension[i].Value),
                  Bytes(value->data, value->data + value->length));
    }
}

TEST_F(Certificates, OnlyWholeDerCertificatesAreAccepted) {
    Bytes trailing = certificate;
    trailing.push_back(0);
    // With the last byte gone, the outer length promises one byte more than the buffer holds.
    Bytes truncated(certificate.begin(), certificate.end() - 1);
    struct Case {
        const char* what;
        Bytes der;
        DWORD encoding;
        DWORD error;
    };
    // Bytes that are not exactly one certificate give the ASN.1 error. The last two rows pass good
    // DER without the X.509 encoding bit, so there the argument is refused and not the data.
    const Case cases[] = {
        {"trailing byte", trailing, kEncoding, CRYPT_E_ASN1_BADTAG},
        {"truncated", truncated, kEncoding, CRYPT_E_ASN1_BADTAG},
        {"not DER", bytesOf("certificate"), kEncoding, CRYPT_E_ASN1_BADTAG},
        {"empty", {}, kEncoding, CRYPT_E_ASN1_BADTAG},
        {"message encoding only", certificate, PKCS_7_ASN_ENCODING, E_INVALIDARG},
        {"no encoding", certificate, 0, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api.CertCreateCertificateContext(c.encoding, c.der.data(),
                                                   static_cast<DWORD>(c.der.size())),
                  nullptr)
            << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what;
    }
}

TEST_F(Certificates, EachContextIsFreedOnce) {
    // A plain pointer, not a guard, since the test does the freeing itself and goes on using the
    // pointer's value afterwards.
    PCCERT_CONTEXT context = api.CertCreateCertificateContext(
        kEncoding, certificate.data(), static_cast<DWORD>(certificate.size()));
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(api.CertFreeCertificateContext(context));
    EXPECT_FALSE(api.CertFreeCertificateContext(context));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    // Freeing null counts as success, unlike freeing a context that is already gone.
    EXPECT_TRUE(api.CertFreeCertificateContext(nullptr));
}

TEST_F(Certificates, Properties) {
    const CertGuard context = create(certificate);
    ASSERT_NE(context.get(), nullptr);
    Bytes sha1(20);
    unsigned int length = 0;
    EVP_Digest(certificate.data(), certificate.size(), sha1.data(), &length, EVP_sha1(), nullptr);

    // A null buffer makes the call report the size it needs, whatever `size` held before.
    DWORD size = 0;
    ASSERT_TRUE(api.CertGetCertificateContextProperty(context.get(), CERT_SHA1_HASH_PROP_ID,
                                                      nullptr, &size));
    EXPECT_EQ(size, 20u);
    Bytes value(size);
    // One byte short of the 20 needed, to provoke ERROR_MORE_DATA.
    size = 19;
    EXPECT_FALSE(api.CertGetCertificateContextProperty(context.get(), CERT_SHA1_HASH_PROP_ID,
                                                       value.data(), &size));
    EXPECT_EQ(api.GetLastError(), ERROR_MORE_DATA);
    // `size` is not set back to 20 here: the call succeeds because the failed one before it wrote
    // the needed size over the 19.
    ASSERT_TRUE(api.CertGetCertificateContextProperty(context.get(), CERT_SHA1_HASH_PROP_ID,
                                                      value.data(), &size));
    EXPECT_EQ(value, sha1);

    // A context made from bytes is linked to no key.
    EXPECT_FALSE(api.CertGetCertificateContextProperty(context.get(), CERT_KEY_SPEC_PROP_ID,
                                                       nullptr, &size));
    EXPECT_EQ(api.GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_FALSE(api.CertGetCertificateContextProperty(context.get(), 9999, nullptr, &size));
    EXPECT_EQ(api.GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST_F(Certificates, NamesAsText) {
    const CertGuard context = create(certificate);
    ASSERT_NE(context.get(), nullptr);
    const CERT_INFO& info = *context.get()->pCertInfo;
    struct Case {
        DWORD type;
        std::string utf8;
    };
    // The subject holds a comma and quotation marks, so its value is quoted and the inner quotes
    // are doubled. The types differ in what stands before the value: the short key, nothing, or
    // the numeric identifier. The no-quoting flag gives the value as it was entered in SetUp.
    const Case subjects[] = {
        {CERT_X500_NAME_STR, "CN=\"Иванов Иван, \"\"ООО\"\"\""},
        {CERT_SIMPLE_NAME_STR, "\"Иванов Иван, \"\"ООО\"\"\""},
        {CERT_OID_NAME_STR, "2.5.4.3=\"Иванов Иван, \"\"ООО\"\"\""},
        {CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG, "CN=Иванов Иван, \"ООО\""},
    };
    for (const Case& c : subjects) {
        // The A function returns text in code page 1251, while the expected strings are UTF-8.
        EXPECT_EQ(fromCp1251(nameToStr(info.Subject, c.type)), c.utf8) << std::hex << c.type;
    }
    EXPECT_EQ(fromCp1251(nameToStr(info.Issuer, CERT_X500_NAME_STR)), "CN=Корневой УЦ");
}

TEST_F(Certificates, NameTextCallingRules) {
    const CertGuard context = create(certificate);
    ASSERT_NE(context.get(), nullptr);
    // Copies the length and the pointer but not the name's bytes, which still belong to `context`.
    CERT_NAME_BLOB issuer = context.get()->pCertInfo->Issuer;
    const DWORD needed =
        api.CertNameToStrA(X509_ASN_ENCODING, &issuer, CERT_X500_NAME_STR, nullptr, 0);
    // The size counts bytes of code page 1251 and the terminating zero: 14 characters and 1 make
    // 15. In UTF-8 the same text would need 25.
    EXPECT_EQ(needed, toCp1251("CN=Корневой УЦ").size() + 1);
    // Too small for the 15 bytes needed. The text is cut to 4 characters plus the zero, and the
    // return value counts both; strlen shows that the zero was really written.
    char small[5];
    EXPECT_EQ(
        api.CertNameToStrA(X509_ASN_ENCODING, &issuer, CERT_X500_NAME_STR, small, sizeof small),
        5u);
    EXPECT_EQ(std::strlen(small), 4u);

    // A SEQUENCE that announces 5 bytes of content and has 1.
    BYTE garbage[] = {0x30, 0x05, 0x01};
    CERT_NAME_BLOB bad = {sizeof garbage, garbage};
    EXPECT_EQ(api.CertNameToStrA(X509_ASN_ENCODING, &bad, CERT_X500_NAME_STR, nullptr, 0), 0u);
    EXPECT_EQ(api.GetLastError(), CRYPT_E_ASN1_BADTAG);
    // The name is good here and the type is not, so the error is about the argument. A null name,
    // below, has yet another code.
    EXPECT_EQ(api.CertNameToStrA(X509_ASN_ENCODING, &issuer, 7, nullptr, 0), 0u);
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    EXPECT_EQ(api.CertNameToStrA(X509_ASN_ENCODING, nullptr, CERT_X500_NAME_STR, nullptr, 0), 0u);
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

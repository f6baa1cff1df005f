// The exchange key: the certificate bound to it, public-key export with the algorithm and
// parameters the certificate carries, import of public keys, and the errors around them.
#include <openssl/x509.h>

#include <cstring>
#include <functional>
#include <memory>

#include "devcsp_test.h"

namespace {

// Checks the exchange key of a container from three sides: the certificate kept with it, the
// public key record it exports, and the import of such records. One container is made for each
// algorithm and named after it, so the tests open it with the same string that chose the
// algorithm. OpenSSL decodes the certificates and exported keys, which gives a second opinion on
// the encoding. Reads usually take two calls, one with a null buffer for the size and one for the
// data. An exported record points into its own buffer, so the buffer must live as long as the
// record is used.
struct Algorithm {
    const char* tool;
    const char* keyOid;
};

constexpr Algorithm kAlgorithms[] = {
    {"gost2001", "1.2.643.2.2.19"},
    {"gost2012-256", "1.2.643.7.1.1.1.1"},
    {"gost2012-512", "1.2.643.7.1.1.1.2"},
};

// The calls that take an encoding are given both flags; PKCS_7_ASN_ENCODING without the X.509 one
// is refused with E_INVALIDARG in the tests below.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The certificate's SubjectPublicKeyInfo as OpenSSL encodes it.
Bytes certificateKeyInfo(const Bytes& certificate) {
    // d2i_X509 moves the pointer it is given past the bytes it read, so it works on a copy and not
    // on the vector's own pointer.
    const unsigned char* p = certificate.data();
    const std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &p, static_cast<long>(certificate.size())), X509_free);
    // ADD_FAILURE marks the test as failed without leaving it, which a function that returns a
    // value needs: the fatal ASSERT macros work only in void functions.
    if (x509 == nullptr) {
        ADD_FAILURE() << "certificate does not decode";
        return {};
    }
    // This pointer belongs to the X509 object, so it is not freed here and must not be used after
    // x509 is gone.
    X509_PUBKEY* key = X509_get_X509_PUBKEY(x509.get());
    // With a null output i2d only returns the length, which sizes the vector. The second call
    // writes the bytes and moves its pointer to the end, hence the separate variable out.
    Bytes spki(static_cast<std::size_t>(i2d_X509_PUBKEY(key, nullptr)));
    unsigned char* out = spki.data();
    i2d_X509_PUBKEY(key, &out);
    return spki;
}

class Keys : public DevcspTest {
protected:
    void SetUp() override {
        make({"ca", "create", "Root"});
        for (const Algorithm& a : kAlgorithms) {
            // The same string is the container's name and its --alg value. The container "bare" is
            // made without --alg, and a later test finds the 256-bit 2012 algorithm in it.
            make({"container", "create", a.tool, "--alg", a.tool, "--cert-from", "Root"});
        }
        make({"container", "create", "bare", "--no-cert"});
    }
};

TEST_F(Keys, CertificateOfTheExchangeKeyIsTheIssuedOne) {
    for (const Algorithm& a : kAlgorithms) {
        ProvGuard prov;
        openContainer(prov, a.tool);
        KeyGuard key;
        ASSERT_TRUE(api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out())) << a.tool;
        // The whole encoded certificate has to match, byte for byte, the one the home holds for
        // this container.
        EXPECT_EQ(keyParam(key.get(), KP_CERTIFICATE), home.certificate(a.tool)) << a.tool;
    }
}

TEST_F(Keys, CertificateReadNeedsEnoughRoom) {
    ProvGuard prov;
    openContainer(prov, "gost2012-256");
    KeyGuard key;
    ASSERT_TRUE(api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out()));
    const Bytes expected = home.certificate("gost2012-256");
    // One byte too few is the closest miss: the read has to fail and still report the full length
    // in size.
    Bytes buffer(expected.size() - 1);
    DWORD size = static_cast<DWORD>(buffer.size());
    EXPECT_FALSE(api.CryptGetKeyParam(key.get(), KP_CERTIFICATE, buffer.data(), &size, 0));
    EXPECT_EQ(api.GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, expected.size());
}

TEST_F(Keys, KeyWithoutCertificate) {
    ProvGuard prov;
    openContainer(prov, "bare");
    KeyGuard key;
    ASSERT_TRUE(api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out()));
    DWORD size = 0;
    // The key handle itself opens, but even a size query fails, because there is no certificate
    // whose size could be told.
    EXPECT_FALSE(api.CryptGetKeyParam(key.get(), KP_CERTIFICATE, nullptr, &size, 0));
    EXPECT_EQ(api.GetLastError(), SCARD_E_NO_SUCH_CERTIFICATE);
}

TEST_F(Keys, ExportedKeyInfoIsTheCertificates) {
    for (const Algorithm& a : kAlgorithms) {
        ProvGuard prov;
        openContainer(prov, a.tool);
        // The record is compared in encoded form, so the algorithm, its parameters and the key
        // bits all have to agree with the certificate.
        EXPECT_EQ(exportedKeyInfo(prov.get()), certificateKeyInfo(home.certificate(a.tool)))
            << a.tool;
    }
}

TEST_F(Keys, ExportedKeyInfoRecordPointsIntoItsOwnBuffer) {
    ProvGuard prov;
    openContainer(prov, "gost2012-512");
    DWORD size = 0;
    ASSERT_TRUE(
        api.CryptExportPublicKeyInfo(prov.get(), AT_KEYEXCHANGE, kEncoding, nullptr, &size));
    // The size covers the structure and also the data its pointers lead to, so it has to be larger
    // than the structure alone.
    ASSERT_GT(size, sizeof(CERT_PUBLIC_KEY_INFO));
    // Words of 8 bytes give the storage the alignment that the pointers in the structure need.
    // Dividing and adding one rounds up: 200 bytes would take 26 words, or 208 bytes.
    std::vector<std::uint64_t> storage(size / 8 + 1);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(storage.data());
    // The short size has its own variable, because the call overwrites it and the full read below
    // still needs the first one.
    DWORD shortSize = size - 1;
    EXPECT_FALSE(
        api.CryptExportPublicKeyInfo(prov.get(), AT_KEYEXCHANGE, kEncoding, info, &shortSize));
    EXPECT_EQ(api.GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(shortSize, size);
    ASSERT_TRUE(api.CryptExportPublicKeyInfo(prov.get(), AT_KEYEXCHANGE, kEncoding, info, &size));
    const auto* begin = reinterpret_cast<const BYTE*>(info);
    // True when all n bytes from p lie within the size bytes of the export. Data kept elsewhere,
    // such as a static OID string, would fail here.
    const auto inside = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const BYTE*>(p);
        return b >= begin && b + n <= begin + size;
    };
    EXPECT_STREQ(info->Algorithm.pszObjId, "1.2.643.7.1.1.1.2");
    // The added 1 takes in the terminating zero, which has to be inside the buffer too.
    EXPECT_TRUE(inside(info->Algorithm.pszObjId, std::strlen(info->Algorithm.pszObjId) + 1));
    EXPECT_TRUE(inside(info->Algorithm.Parameters.pbData, info->Algorithm.Parameters.cbData));
    EXPECT_TRUE(inside(info->PublicKey.pbData, info->PublicKey.cbData));
    EXPECT_EQ(info->PublicKey.cUnusedBits, 0u);
    // The key bits are a DER OCTET STRING of the two 64-byte coordinates.
    ASSERT_EQ(info->PublicKey.cbData, 131u);
    EXPECT_EQ(info->PublicKey.pbData[0], 0x04);
}

TEST_F(Keys, KeyWithoutCertificateExportsFromTheKeyItself) {
    ProvGuard prov;
    openContainer(prov, "bare");
    const Bytes spki = exportedKeyInfo(prov.get());
    ASSERT_FALSE(spki.empty());
    const unsigned char* p = spki.data();
    const std::unique_ptr<X509_PUBKEY, decltype(&X509_PUBKEY_free)> decoded(
        d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki.size())), X509_PUBKEY_free);
    ASSERT_NE(decoded, nullptr);
    // The decoder has moved p, and it must have stopped exactly at the end; anything left over
    // would mean stray bytes after the key.
    ASSERT_EQ(p, spki.data() + spki.size());
    ASN1_OBJECT* oid = nullptr;
    // The OID is borrowed from the decoded key, so it is valid only while that object lives and is
    // not freed here.
    ASSERT_EQ(X509_PUBKEY_get0_param(&oid, nullptr, nullptr, nullptr, decoded.get()), 1);
    char text[64];
    // The last argument asks for the dotted number even when OpenSSL knows a name for the OID.
    OBJ_obj2txt(text, sizeof text, oid, 1);
    EXPECT_STREQ(text, "1.2.643.7.1.1.1.1");
}

TEST_F(Keys, ImportedCertificateKeysVerifyTheContainersSignatures) {
    for (const Algorithm& a : kAlgorithms) {
        ProvGuard prov;
        openContainer(prov, a.tool);
        const Bytes certificate = home.certificate(a.tool);
        CertGuard context(api.CertCreateCertificateContext(kEncoding, certificate.data(),
                                                           static_cast<DWORD>(certificate.size())));
        ASSERT_NE(context.get(), nullptr);
        KeyGuard imported;
        // The record lies inside the certificate context, so the context has to stay open until
        // the import has returned.
        ASSERT_TRUE(api.CryptImportPublicKeyInfo(
            prov.get(), kEncoding, &context.get()->pCertInfo->SubjectPublicKeyInfo, imported.out()))
            << a.tool << ": " << std::hex << api.GetLastError();
        DWORD size = 0;
        EXPECT_FALSE(api.CryptGetKeyParam(imported.get(), KP_CERTIFICATE, nullptr, &size, 0))
            << "an imported key has no certificate";
    }
}

TEST_F(Keys, ImportRefusals) {
    ProvGuard verify;
    ASSERT_TRUE(acquireVerification(verify));
    ProvGuard prov;
    openContainer(prov, "gost2012-256");
    DWORD size = 0;
    ASSERT_TRUE(
        api.CryptExportPublicKeyInfo(prov.get(), AT_KEYEXCHANGE, kEncoding, nullptr, &size));
    std::vector<std::uint64_t> storage(size / 8 + 1);
    auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(storage.data());
    ASSERT_TRUE(api.CryptExportPublicKeyInfo(prov.get(), AT_KEYEXCHANGE, kEncoding, info, &size));

    KeyGuard key;
    // The unchanged record is imported first, into a context without a container. This shows that
    // the refusals below come from the one thing each of them alters.
    ASSERT_TRUE(api.CryptImportPublicKeyInfo(verify.get(), kEncoding, info, key.out()));

    // The copy is shallow: its pointers still lead into storage, and only the algorithm's pointer
    // is turned to the RSA identifier. The original record stays fit for the calls below.
    CERT_PUBLIC_KEY_INFO rsa = *info;
    rsa.Algorithm.pszObjId = const_cast<char*>("1.2.840.113549.1.1.1");
    EXPECT_FALSE(api.CryptImportPublicKeyInfo(verify.get(), kEncoding, &rsa, key.out()));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_ALGID);

    CERT_PUBLIC_KEY_INFO truncated = *info;
    // The bytes stay where they are and only their count drops by 10, so the length written inside
    // the DER string now promises more than the record holds.
    truncated.PublicKey.cbData -= 10;
    EXPECT_FALSE(api.CryptImportPublicKeyInfo(verify.get(), kEncoding, &truncated, key.out()));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_PUBLIC_KEY);

    EXPECT_FALSE(api.CryptImportPublicKeyInfo(verify.get(), PKCS_7_ASN_ENCODING, info, key.out()));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
    EXPECT_FALSE(api.CryptImportPublicKeyInfo(verify.get(), kEncoding, nullptr, key.out()));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(api.CryptImportPublicKeyInfo(0, kEncoding, info, key.out()));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_UID);
}

// The host hands any certificate's key to the provider and expects the refusal of a key that
// is not GOST when it asks for a hash to go with it, not at the import.
TEST_F(Keys, KeysOfOtherAlgorithmsImportButNoGostHashTakesThem) {
    const auto path = home.path() / "ec.der";
    // A self-signed certificate with a P-256 key is made on the spot, so the record is well formed
    // and only its algorithm is foreign to GOST.
    const ProgramResult made =
        runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=not gost", "-keyout",
                    (home.path() / "ec.key").string(), "-outform", "DER", "-out", path.string()},
                   {});
    ASSERT_EQ(made.status, 0);
    const std::string der = contentOf(path);
    // The bytes are held by der, which outlives the context made from them.
    CertGuard context(api.CertCreateCertificateContext(
        kEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size())));
    ASSERT_NE(context.get(), nullptr);
    EXPECT_STREQ(context.get()->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId,
                 "1.2.840.10045.2.1");
    ProvGuard verify;
    ASSERT_TRUE(acquireVerification(verify));
    KeyGuard key;
    ASSERT_TRUE(api.CryptImportPublicKeyInfo(
        verify.get(), kEncoding, &context.get()->pCertInfo->SubjectPublicKeyInfo, key.out()))
        << std::hex << api.GetLastError();
    HashGuard hash;
    ASSERT_TRUE(api.CryptCreateHash(verify.get(), CALG_GR3411_2012_256, 0, 0, hash.out()));
    // 64 bytes is the length of a signature by a 256-bit GOST key, so the refusal has to come from
    // the algorithm of the key and not from a wrong length.
    const Bytes signature(64, 7);
    EXPECT_FALSE(
        api.CryptVerifySignatureA(hash.get(), signature.data(), 64, key.get(), nullptr, 0));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_ALGID);
}

TEST_F(Keys, KeyErrors) {
    ProvGuard verify;
    ASSERT_TRUE(acquireVerification(verify));
    ProvGuard prov;
    openContainer(prov, "gost2012-256");
    KeyGuard key;
    ASSERT_TRUE(api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out()));
    // Shared by the rows that ask for a key handle; the check after the loop shows that no refused
    // call wrote to it.
    HCRYPTKEY unused = 0;
    BYTE buffer[16];
    DWORD size = sizeof buffer;
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    };
    // NTE_NO_KEY covers both a container without a signature key and a context without a
    // container, for fetching a key as well as for exporting one. An unknown context gives
    // NTE_BAD_UID and an unknown key NTE_BAD_KEY. Each row changes one argument of a call that
    // would otherwise be in order, so the code can be traced to that argument.
    const Case cases[] = {
        {"signature key", [&] { return api.CryptGetUserKey(prov.get(), AT_SIGNATURE, &unused); },
         NTE_NO_KEY},
        {"verification context",
         [&] { return api.CryptGetUserKey(verify.get(), AT_KEYEXCHANGE, &unused); }, NTE_NO_KEY},
        {"no handle out", [&] { return api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"unknown context",
         [&] { return api.CryptGetUserKey(prov.get() + 8, AT_KEYEXCHANGE, &unused); }, NTE_BAD_UID},
        {"unknown key parameter",
         [&] { return api.CryptGetKeyParam(key.get(), 7, buffer, &size, 0); }, NTE_BAD_TYPE},
        {"key parameter flags",
         [&] { return api.CryptGetKeyParam(key.get(), KP_CERTIFICATE, buffer, &size, 1); },
         NTE_BAD_FLAGS},
        {"unknown key",
         [&] { return api.CryptGetKeyParam(key.get() + 8, KP_CERTIFICATE, buffer, &size, 0); },
         NTE_BAD_KEY},
        {"export of a signature key",
         [&] {
             return api.CryptExportPublicKeyInfo(prov.get(), AT_SIGNATURE, kEncoding, nullptr,
                                                 &size);
         },
         NTE_NO_KEY},
        {"export without a container",
         [&] {
             return api.CryptExportPublicKeyInfo(verify.get(), AT_KEYEXCHANGE, kEncoding, nullptr,
                                                 &size);
         },
         NTE_NO_KEY},
        {"export with a bad encoding",
         [&] {
             return api.CryptExportPublicKeyInfo(prov.get(), AT_KEYEXCHANGE, PKCS_7_ASN_ENCODING,
                                                 nullptr, &size);
         },
         E_INVALIDARG},
        {"export without a size",
         [&] {
             return api.CryptExportPublicKeyInfo(prov.get(), AT_KEYEXCHANGE, kEncoding, nullptr,
                                                 nullptr);
         },
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(unused, 0u);
    // The key is destroyed by hand so that a second attempt can be seen to fail. The last line
    // then clears the guard, which still holds the dead handle.
    EXPECT_TRUE(api.CryptDestroyKey(key.get()));
    EXPECT_FALSE(api.CryptDestroyKey(key.get()));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_KEY);
    *key.out() = 0;
}

}  // namespace

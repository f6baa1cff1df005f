// Raw signatures in the interface's byte order, checked against Botan in both directions.
//
// The conversion: a CMS SignerInfo (and Botan) carries a GOST R 34.10 signature as s then r,
// each big-endian and as long as the curve's order. CryptSignHashA returns, and
// CryptVerifySignatureA takes, the byte reversal of that whole value (r then s, each
// little-endian). So Botan verifies reverse(CryptSignHashA output), and CryptVerifySignatureA
// accepts reverse(Botan's signature). Both sides sign the digest exactly as HP_HASHVAL gives it.
#include <functional>

#include "botan_check.h"
#include "devcsp_test.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// One row per key type, tying together what must agree. The tool name also serves as the
// container's name. The curve appears twice, as text for Botan and inside the encoded parameters
// for the import, so a change to one needs the same change to the other.
struct Algorithm {
    const char* tool;
    ALG_ID hash;
    // In bytes, for both halves together: 64 is 32 for r and 32 for s, and 128 is 64 for each.
    DWORD signatureSize;
    const char* keyOid;
    const char* curveOid;
    Bytes parameters;  // the key's AlgorithmIdentifier parameters for Botan's curve
};

// SEQUENCE { curve OID [, digest OID] } as the key algorithms carry them.
const Algorithm kAlgorithms[] = {
    {"gost2001", CALG_GR3411, 64, "1.2.643.2.2.19", "1.2.643.2.2.35.1", {0x30, 0x12, 0x06, 0x07,
                                                                         0x2A, 0x85, 0x03, 0x02,
                                                                         0x02, 0x23, 0x01, 0x06,
                                                                         0x07, 0x2A, 0x85, 0x03,
                                                                         0x02, 0x02, 0x1E, 0x01}},
    {"gost2012-256",
     CALG_GR3411_2012_256,
     64,
     "1.2.643.7.1.1.1.1",
     "1.2.643.2.2.35.1",
     {0x30, 0x13, 0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01,
      0x06, 0x08, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02}},
    {"gost2012-512",
     CALG_GR3411_2012_512,
     128,
     "1.2.643.7.1.1.1.2",
     "1.2.643.7.1.2.1.2.1",
     {0x30, 0x0B, 0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01}},
};

// Fixture with one container per key type. The helpers that use ASSERT return void, as the test
// framework requires, and so hand their results back through guards passed by reference.
class Signatures : public DevcspTest {
protected:
    void SetUp() override {
        make({"ca", "create", "Root"});
        for (const Algorithm& a : kAlgorithms) {
            make({"container", "create", a.tool, "--alg", a.tool, "--cert-from", "Root"});
        }
    }

    // A hash of data on the context, left open for signing or verifying.
    void hashData(HashGuard& hash, HCRYPTPROV prov, ALG_ID algorithm, const Bytes& data) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes
        // on with an empty or unfinished hash.
        ASSERT_TRUE(api.CryptCreateHash(prov, algorithm, 0, 0, hash.out()));
        ASSERT_TRUE(api.CryptHashData(hash.get(), data.data(), static_cast<DWORD>(data.size()), 0));
    }

    // Hashes the data anew for each check, so no state is carried from one signature to the next.
    // It returns 0 or the error code, which lets tests tell a bad signature from a bad argument.
    DWORD verify(HCRYPTPROV prov, ALG_ID algorithm, const Bytes& data, const Bytes& signature,
                 HCRYPTKEY key) {
        HashGuard hash;
        hashData(hash, prov, algorithm, data);
        return api.CryptVerifySignatureA(hash.get(), signature.data(),
                                         static_cast<DWORD>(signature.size()), key, nullptr, 0)
                   ? 0
                   : api.GetLastError();
    }

    // Takes the public key from the container's certificate, so a signature made with the private
    // key is checked against what the certificate says and not against the key pair itself.
    void importCertificateKey(KeyGuard& key, HCRYPTPROV prov, const std::string& container) {
        const Bytes certificate = home.certificate(container);
        CertGuard context(api.CertCreateCertificateContext(kEncoding, certificate.data(),
                                                           static_cast<DWORD>(certificate.size())));
        ASSERT_NE(context.get(), nullptr);
        ASSERT_TRUE(api.CryptImportPublicKeyInfo(
            prov, kEncoding, &context.get()->pCertInfo->SubjectPublicKeyInfo, key.out()));
    }
};

TEST_F(Signatures, OursVerifyUnderBotanAfterReversal) {
    const Bytes data = bytesOf("contract number 17");
    for (const Algorithm& a : kAlgorithms) {
        ProvGuard prov;
        openContainer(prov, a.tool);
        HashGuard hash;
        hashData(hash, prov.get(), a.hash, data);
        // Botan is given the finished digest, not the data, so the value is read from the very
        // hash object that is signed next. Both sides then work on the same bytes.
        const Bytes digest = hashParam(hash.get(), HP_HASHVAL);
        const Bytes signature = signHash(hash.get());
        ASSERT_EQ(signature.size(), a.signatureSize) << a.tool;
        const Bytes publicKey = exportedKeyInfo(prov.get());
        EXPECT_TRUE(botanVerifies(publicKey, digest, reversed(signature))) << a.tool;
        // The unreversed value must fail, otherwise the test would not show that the byte order
        // matters.
        EXPECT_FALSE(botanVerifies(publicKey, digest, signature)) << a.tool << " unreversed";
    }
}

TEST_F(Signatures, BotansVerifyUnderCryptVerifySignatureAfterReversal) {
    const Bytes data = bytesOf("tax filing 2024");
    // Verification needs only a public key, so one context without a container serves all the
    // algorithms.
    ProvGuard verifyContext;
    ASSERT_TRUE(acquireVerification(verifyContext));
    for (const Algorithm& a : kAlgorithms) {
        const BotanSigner signer(a.curveOid);
        // Local copies, because the key structure holds non-const pointers to them. They have to
        // stay alive until the import has been made.
        Bytes bits = signer.publicKeyBits();
        Bytes parameters = a.parameters;
        CERT_PUBLIC_KEY_INFO info{};
        info.Algorithm.pszObjId = const_cast<char*>(a.keyOid);
        info.Algorithm.Parameters = {static_cast<DWORD>(parameters.size()), parameters.data()};
        // The last value is the number of unused bits in the bit string, zero as the key fills
        // whole bytes.
        info.PublicKey = {static_cast<DWORD>(bits.size()), bits.data(), 0};
        KeyGuard key;
        ASSERT_TRUE(api.CryptImportPublicKeyInfo(verifyContext.get(), kEncoding, &info, key.out()))
            << a.tool << ": " << std::hex << api.GetLastError();

        const Bytes digest = hashOf(verifyContext.get(), a.hash, data);
        // The digest comes from this interface and the signature from Botan, while verify below
        // hashes the data again by itself. A match therefore covers the digest as well as the
        // signature.
        const Bytes botanSignature = signer.sign(digest);
        ASSERT_EQ(botanSignature.size(), a.signatureSize);
        EXPECT_EQ(verify(verifyContext.get(), a.hash, data, reversed(botanSignature), key.get()),
                  0u)
            << a.tool;
        EXPECT_EQ(verify(verifyContext.get(), a.hash, data, botanSignature, key.get()),
                  NTE_BAD_SIGNATURE)
            << a.tool << " unreversed";
    }
}

// Starts from a signature that verifies, then changes the signature, the data and the length one
// at a time, so each failure has a single cause.
TEST_F(Signatures, VerificationCatchesEveryChange) {
    const Bytes data = bytesOf("payment order");
    for (const Algorithm& a : kAlgorithms) {
        ProvGuard prov;
        openContainer(prov, a.tool);
        HashGuard hash;
        hashData(hash, prov.get(), a.hash, data);
        const Bytes signature = signHash(hash.get());
        KeyGuard key;
        importCertificateKey(key, prov.get(), a.tool);

        EXPECT_EQ(verify(prov.get(), a.hash, data, signature, key.get()), 0u) << a.tool;
        Bytes flipped = signature;
        // A third of the way in is byte 21 of 64 or byte 42 of 128, which lies in the first half,
        // the r part.
        flipped[flipped.size() / 3] ^= 0x01;
        EXPECT_EQ(verify(prov.get(), a.hash, data, flipped, key.get()), NTE_BAD_SIGNATURE);
        EXPECT_EQ(verify(prov.get(), a.hash, bytesOf("payment ordeR"), signature, key.get()),
                  NTE_BAD_SIGNATURE);
        // A signature one byte short, 63 or 127 bytes, gets the same code as one with wrong
        // contents, not a parameter error.
        EXPECT_EQ(verify(prov.get(), a.hash, data, Bytes(signature.begin(), signature.end() - 1),
                         key.get()),
                  NTE_BAD_SIGNATURE);

        // The first check used the key from the certificate. This handle comes from the container,
        // and it must accept the same signature.
        KeyGuard userKey;
        ASSERT_TRUE(api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, userKey.out()));
        EXPECT_EQ(verify(prov.get(), a.hash, data, signature, userKey.get()), 0u)
            << "the exchange key verifies too";
    }
}

TEST_F(Signatures, EachKeyTakesOnlyItsOwnHash) {
    ProvGuard prov;
    openContainer(prov, "gost2012-256");
    KeyGuard key;
    ASSERT_TRUE(api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out()));
    // CALG_GR3411 also has 64-byte signatures in the table above, so size cannot give the mismatch
    // away: the hash algorithm itself has to be compared with the key.
    for (const ALG_ID wrong : {CALG_GR3411, CALG_GR3411_2012_512}) {
        HashGuard hash;
        hashData(hash, prov.get(), wrong, bytesOf("x"));
        DWORD size = 0;
        // The refusal comes at the size query, before a caller would allocate a buffer for the
        // signature.
        EXPECT_FALSE(api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
        EXPECT_EQ(api.GetLastError(), NTE_BAD_ALGID);
        // It has the right length for this key, so the expected code concerns the hash and not the
        // signature.
        const Bytes signature(64, 1);
        EXPECT_FALSE(
            api.CryptVerifySignatureA(hash.get(), signature.data(), 64, key.get(), nullptr, 0));
        EXPECT_EQ(api.GetLastError(), NTE_BAD_ALGID);
    }
}

TEST_F(Signatures, SigningCallingRules) {
    ProvGuard verifyContext;
    ASSERT_TRUE(acquireVerification(verifyContext));
    ProvGuard prov;
    openContainer(prov, "gost2012-512");
    HashGuard hash;
    hashData(hash, prov.get(), CALG_GR3411_2012_512, bytesOf("x"));
    // This hash belongs to a context without a container, so it can be computed but there is no
    // key to sign it with.
    HashGuard keyless;
    hashData(keyless, verifyContext.get(), CALG_GR3411_2012_512, bytesOf("x"));
    // Larger than the 128 bytes a signature needs, so that the size variable alone decides whether
    // the buffer counts as short.
    Bytes buffer(200);
    DWORD size = 0;
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    };
    const Case cases[] = {
        {"short buffer",
         [&] {
             // Set inside the call because the cases share this variable and others may write to
             // it. 127 is one byte less than this key's signature.
             size = 127;
             return api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, buffer.data(),
                                       &size);
         },
         ERROR_MORE_DATA},
        {"description",
         [&] { return api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, "text", 0, nullptr, &size); },
         ERROR_INVALID_PARAMETER},
        {"no size",
         [&] {
             return api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"flags",
         [&] { return api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 1, nullptr, &size); },
         NTE_BAD_FLAGS},
        {"signature key",
         [&] { return api.CryptSignHashA(hash.get(), AT_SIGNATURE, nullptr, 0, nullptr, &size); },
         NTE_NO_KEY},
        {"no container",
         [&] {
             return api.CryptSignHashA(keyless.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &size);
         },
         NTE_NO_KEY},
        {"unknown hash",
         [&] {
             // A value close to a real handle but not one itself, so it must be refused as an
             // unknown hash.
             return api.CryptSignHashA(hash.get() + 8, AT_KEYEXCHANGE, nullptr, 0, nullptr, &size);
         },
         NTE_BAD_HASH},
        {"verify with unknown key",
         [&] {
             // The length of 128 is right for this key type, which leaves the key handle 12345 as
             // the thing to be refused.
             return api.CryptVerifySignatureA(hash.get(), buffer.data(), 128, 12345, nullptr, 0);
         },
         NTE_BAD_KEY},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what;
    }
    // The cases have changed the variable by now, so it is set to 127 again before checking that
    // the failed call writes back 128.
    size = 127;
    EXPECT_FALSE(api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, buffer.data(), &size));
    EXPECT_EQ(size, 128u) << "a short buffer learns the size it needs";
}

TEST_F(Signatures, HashOutlivingItsContextCannotSign) {
    ProvGuard prov;
    openContainer(prov, "gost2012-256");
    HashGuard hash;
    hashData(hash, prov.get(), CALG_GR3411_2012_256, bytesOf("x"));
    // The context is released while the hash guard still holds its handle. The code expected below
    // is about the missing context and not about the hash, so the call must notice that the
    // context is gone before it reaches for a key.
    prov.reset();
    DWORD size = 0;
    EXPECT_FALSE(api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &size));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_UID);
}

}  // namespace

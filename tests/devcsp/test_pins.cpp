// PINs: a PIN-protected container's key opens only with its PIN, given as Windows-1251 text;
// a wrong one is SCARD_W_WRONG_CHV; private-key use without the right PIN fails, while the
// public half and the certificate stay readable, as container listings need.
#include "devcsp_test.h"

namespace {

// Fixture with containers that differ in PIN and certificate: protected with a Latin or a Cyrillic
// PIN, open to all, and protected without a certificate.
class Pins : public DevcspTest {
protected:
    void SetUp() override {
        // Root has to exist before the containers whose certificates it issues.
        make({"ca", "create", "Root"});
        make({"container", "create", "guarded", "--pin", "1234", "--cert-from", "Root"});
        make({"container", "create", "кириллица", "--pin", "пароль Ё", "--cert-from", "Root"});
        make({"container", "create", "open", "--cert-from", "Root"});
        make({"container", "create", "guarded-bare", "--pin", "secret", "--no-cert"});
    }

    // Test PINs are written in UTF-8 and converted here. The call has no length argument, so the
    // PIN must be a terminated string, which c_str provides.
    BOOL setPin(HCRYPTPROV prov, const std::string& utf8Pin) {
        const std::string pin = toCp1251(utf8Pin);
        return api.CryptSetProvParam(prov, PP_KEYEXCHANGE_PIN,
                                     reinterpret_cast<const BYTE*>(pin.c_str()), 0);
    }

    // Signs a fresh hash of some data with the context's key; the failure code or 0.
    DWORD trySign(HCRYPTPROV prov) {
        HashGuard hash;
        if (!api.CryptCreateHash(prov, CALG_GR3411_2012_256, 0, 0, hash.out())) {
            return api.GetLastError();
        }
        const Bytes data = bytesOf("data");
        api.CryptHashData(hash.get(), data.data(), 4, 0);
        DWORD size = 0;
        // The size query can already fail for lack of a PIN. Its code is returned just like that
        // of the real signing call, so callers see the reason but not which call gave it.
        if (!api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, nullptr, &size)) {
            return api.GetLastError();
        }
        Bytes signature(size);
        return api.CryptSignHashA(hash.get(), AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size)
                   ? 0
                   : api.GetLastError();
    }
};

TEST_F(Pins, OnlyTheRightPinIsAccepted) {
    struct Case {
        const char* container;
        const char* pin;
        bool accepted;
    };
    // Each row gets a new context, so a PIN accepted in one cannot help the next. The wrong ones
    // include a longer PIN that begins with the right one, and a Cyrillic one where only Ё became
    // Е, two different bytes in Windows-1251. A container without a PIN accepts whatever is given.
    const Case cases[] = {
        {"guarded", "1234", true},
        {"guarded", "4321", false},
        {"guarded", "", false},
        {"guarded", "12345", false},
        {"кириллица", "пароль Ё", true},
        {"кириллица", "пароль Е", false},
        {"open", "", true},
        {"open", "anything", true},
    };
    for (const Case& c : cases) {
        ProvGuard prov;
        ASSERT_TRUE(acquire(prov, toCp1251(c.container)));
        EXPECT_EQ(setPin(prov.get(), c.pin), c.accepted ? TRUE : FALSE)
            << c.container << " / " << c.pin;
        if (!c.accepted) {
            EXPECT_EQ(api.GetLastError(), SCARD_W_WRONG_CHV) << c.container << " / " << c.pin;
        }
    }
}

TEST_F(Pins, SigningNeedsTheRightPin) {
    ProvGuard silent;
    ASSERT_TRUE(acquire(silent, "guarded", CRYPT_SILENT));
    EXPECT_EQ(trySign(silent.get()), NTE_SILENT_CONTEXT);
    ProvGuard interactive;
    // Without CRYPT_SILENT the same missing PIN is reported as a wrong one, so the flag decides
    // which code the caller sees.
    ASSERT_TRUE(acquire(interactive, "guarded", 0));
    EXPECT_EQ(trySign(interactive.get()), SCARD_W_WRONG_CHV);

    ASSERT_TRUE(setPin(silent.get(), "1234"));
    EXPECT_EQ(trySign(silent.get()), 0u);
    EXPECT_EQ(trySign(interactive.get()), SCARD_W_WRONG_CHV) << "each context has its own PIN";

    // A wrong PIN takes back the right one given before.
    EXPECT_FALSE(setPin(silent.get(), "0000"));
    EXPECT_EQ(trySign(silent.get()), NTE_SILENT_CONTEXT);
}

TEST_F(Pins, PublicHalfAndCertificateNeedNoPin) {
    ProvGuard prov;
    ASSERT_TRUE(acquire(prov, "guarded"));
    KeyGuard key;
    // No PIN has been set on this context, and both the key handle and the certificate read
    // through it must still be available.
    ASSERT_TRUE(api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out()));
    EXPECT_EQ(keyParam(key.get(), KP_CERTIFICATE), home.certificate("guarded"));
    EXPECT_FALSE(exportedKeyInfo(prov.get()).empty());
}

TEST_F(Pins, WithoutCertificateThePublicHalfNeedsThePinToo) {
    ProvGuard prov;
    ASSERT_TRUE(acquire(prov, "guarded-bare"));
    KeyGuard key;
    // The call that works without a PIN for guarded fails here, as there is no certificate to
    // supply the public key. The failure does not spoil the context: the same call succeeds once
    // the PIN is set.
    EXPECT_FALSE(api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out()));
    EXPECT_EQ(api.GetLastError(), NTE_SILENT_CONTEXT);
    ASSERT_TRUE(setPin(prov.get(), "secret"));
    EXPECT_TRUE(api.CryptGetUserKey(prov.get(), AT_KEYEXCHANGE, key.out()));
    EXPECT_FALSE(exportedKeyInfo(prov.get()).empty());
}

TEST_F(Pins, ContainerWithoutPinSignsWithoutOne) {
    ProvGuard prov;
    ASSERT_TRUE(acquire(prov, "open"));
    EXPECT_EQ(trySign(prov.get()), 0u);
}

// A verification context has no container whose PIN could be checked, so the answer is about the
// missing key set and not about a wrong PIN.
TEST_F(Pins, PinsAreRefusedWhereThereIsNoContainer) {
    ProvGuard verify;
    ASSERT_TRUE(acquireVerification(verify));
    EXPECT_FALSE(setPin(verify.get(), "1234"));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_KEYSET);
}

}  // namespace

// Provider contexts: the provider's identity, verification and key container contexts, names
// plain, unique and fully qualified, Windows-1251 names, enumeration and provider parameters.
#include <cstring>
#include <functional>

#include "devcsp_test.h"

namespace {

// Checks which names and provider identities open a context, which code a refusal leaves in
// GetLastError, and what an open context reports about itself and its containers. SetUp creates
// the same three containers before each test, and the expected lists rest on exactly those names.
// Enumeration runs on a verification context, while questions about one container need it opened
// by name. The provider keeps the place of a walk between calls, so a walk starts with CRYPT_FIRST
// and goes on with CRYPT_NEXT on the same handle. kReader is the prefix that makes a plain name
// fully qualified, 12 characters once unescaped.
constexpr const char* kReader = "\\\\.\\HDIMAGE\\";

class Contexts : public DevcspTest {
protected:
    // Root has to exist first, because --cert-from names it. The containers differ on purpose:
    // alpha answers to one name only, beta has a unique name unlike its plain one and no
    // certificate, and the third has a name outside ASCII. A container added here changes the
    // expected lists of the enumeration tests.
    void SetUp() override {
        make({"ca", "create", "Root"});
        make({"container", "create", "alpha", "--cert-from", "Root"});
        make({"container", "create", "beta", "--unique", "beta-unique-42", "--no-cert"});
        make({"container", "create", "Контейнер Иванова", "--cert-from", "Root"});
    }

    // Every name enumeration hands out with these flags, and the code it ended with.
    std::vector<std::string> enumerate(HCRYPTPROV prov, DWORD nameFlags, DWORD& endCode) {
        std::vector<std::string> names;
        Bytes buffer(5120);
        // Only the first pass carries CRYPT_FIRST; each later pass switches to CRYPT_NEXT and
        // keeps the same name flags, so one walk yields names of one form.
        for (DWORD flags = CRYPT_FIRST | nameFlags;; flags = CRYPT_NEXT | nameFlags) {
            // The call overwrites size with the length of the name, so it is set back to the full
            // buffer before each step; otherwise a longer name after a short one would not fit.
            DWORD size = static_cast<DWORD>(buffer.size());
            // A failure of whatever kind ends the walk, so a caller has to check endCode to tell a
            // complete list from a broken one.
            if (!api.CryptGetProvParam(prov, PP_ENUMCONTAINERS, buffer.data(), &size, flags)) {
                endCode = api.GetLastError();
                return names;
            }
            names.push_back(cText(Bytes(buffer.begin(), buffer.begin() + size)));
        }
    }
};

// The provider name and type are tested against a container that exists, so a refusal can only
// come from the identity. A null name with the right type is accepted. A wrong type gives
// NTE_PROV_TYPE_NOT_DEF, while an unknown name with the right type gives NTE_KEYSET_NOT_DEF.
TEST_F(Contexts, ProviderIdentityIsCheckedOnEveryAcquire) {
    struct Case {
        const char* provider;
        DWORD type;
        BOOL accepted;
        DWORD error;
    };
    const Case cases[] = {
        {GOST_PROVIDER_NAME, PROV_GOST_2012_256, TRUE, 0},
        {nullptr, PROV_GOST_2012_256, TRUE, 0},
        {GOST_PROVIDER_NAME, PROV_GOST_2012_512, FALSE, NTE_PROV_TYPE_NOT_DEF},
        {GOST_PROVIDER_NAME, 75, FALSE, NTE_PROV_TYPE_NOT_DEF},
        {"Microsoft Enhanced Cryptographic Provider v1.0", PROV_GOST_2012_256, FALSE,
         NTE_KEYSET_NOT_DEF},
        {"Crypto-Pro GOST R 34.10-2012 Strong Cryptographic Service Provider", PROV_GOST_2012_256,
         FALSE, NTE_KEYSET_NOT_DEF},
    };
    for (const Case& c : cases) {
        ProvGuard prov;
        EXPECT_EQ(api.CryptAcquireContextA(prov.out(), "alpha", c.provider, c.type, CRYPT_SILENT),
                  c.accepted)
            << (c.provider ? c.provider : "(null)") << " type " << c.type;
        if (!c.accepted) {
            EXPECT_EQ(api.GetLastError(), c.error);
            // A refused acquire must leave the handle at zero, so that it cannot pass for an open
            // context.
            EXPECT_EQ(prov.get(), 0u);
        }
    }
}

TEST_F(Contexts, ContainersAreFoundByNameUniqueNameOrFullyQualifiedName) {
    // The literal is converted because the provider takes and returns names in Windows-1251, not
    // in the encoding of this source.
    const std::string cyrillic = toCp1251("Контейнер Иванова");
    // The reader part is matched without regard to case, since \\.\hdimage\beta opens beta. The
    // container part is not: the next test expects "Alpha" to be unknown.
    for (const std::string& name :
         {std::string("alpha"), std::string(kReader) + "alpha", std::string("beta-unique-42"),
          std::string(kReader) + "beta-unique-42", std::string("\\\\.\\hdimage\\beta"), cyrillic,
          std::string(kReader) + cyrillic}) {
        ProvGuard prov;
        EXPECT_TRUE(acquire(prov, name)) << name << ": " << std::hex << api.GetLastError();
    }
}

TEST_F(Contexts, AcquireFailuresCarryThePublishedCodes) {
    struct Case {
        std::string name;
        DWORD flags;
        DWORD error;
    };
    // Names that are well formed but match nothing give NTE_BAD_KEYSET, among them a foreign
    // reader and a reader prefix with no container after it. Byte 0x98 has no character in
    // Windows-1251, so a name holding it is refused as a bad parameter instead. Flags for
    // creating, deleting or machine-wide containers give NTE_BAD_FLAGS, and a verification context
    // refuses to be given a container name.
    const Case cases[] = {
        {"gamma", CRYPT_SILENT, NTE_BAD_KEYSET},
        {"Alpha", CRYPT_SILENT, NTE_BAD_KEYSET},
        {std::string("\\\\.\\FLASH\\alpha"), CRYPT_SILENT, NTE_BAD_KEYSET},
        {kReader, CRYPT_SILENT, NTE_BAD_KEYSET},
        {"", CRYPT_SILENT, NTE_BAD_KEYSET},
        {toCp1251("Контейнер Иванова").substr(0, 3) + "\x98", CRYPT_SILENT, NTE_BAD_KEYSET_PARAM},
        {"alpha", CRYPT_SILENT | CRYPT_NEWKEYSET, NTE_BAD_FLAGS},
        {"alpha", CRYPT_DELETEKEYSET, NTE_BAD_FLAGS},
        {"alpha", CRYPT_MACHINE_KEYSET, NTE_BAD_FLAGS},
        {"alpha", CRYPT_VERIFYCONTEXT | CRYPT_SILENT, NTE_BAD_KEYSET_PARAM},
    };
    for (const Case& c : cases) {
        ProvGuard prov;
        EXPECT_FALSE(acquire(prov, c.name, c.flags)) << c.name;
        EXPECT_EQ(api.GetLastError(), c.error) << c.name << " flags " << std::hex << c.flags;
    }
    // The missing output pointer is tried with a direct call, because acquire() passes a guard
    // that supplies one.
    EXPECT_FALSE(api.CryptAcquireContextA(nullptr, "alpha", nullptr, PROV_GOST_2012_256, 0));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Contexts, ReleaseTakesEachHandleOnceWithFlagsZero) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(api.CryptAcquireContextA(&prov, "alpha", nullptr, PROV_GOST_2012_256, 0));
    // Flags other than zero are refused and the handle stays open, which the successful release
    // two lines on proves.
    EXPECT_FALSE(api.CryptReleaseContext(prov, 1));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_FLAGS);
    EXPECT_TRUE(api.CryptReleaseContext(prov, 0));
    // A released handle is unknown from then on, and gets the same code as the handle 0, which was
    // never given out.
    EXPECT_FALSE(api.CryptReleaseContext(prov, 0));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_UID);
    EXPECT_FALSE(api.CryptReleaseContext(0, 0));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_UID);
}

TEST_F(Contexts, EnumerationListsEveryContainerThenEndsWithNoMoreItems) {
    ProvGuard verify;
    ASSERT_TRUE(acquireVerification(verify));
    const std::string cyrillic = toCp1251("Контейнер Иванова");
    struct Case {
        DWORD flags;
        std::vector<std::string> names;
    };
    // The vectors are compared in order, so the listing must run alpha, beta, Cyrillic.
    // CRYPT_UNIQUE changes only beta, because the other two have a unique name equal to their
    // plain one. CRYPT_FQCN puts the reader in front of whichever name was chosen, so the two
    // flags combine freely.
    const Case cases[] = {
        {0, {"alpha", "beta", cyrillic}},
        {CRYPT_FQCN,
         {std::string(kReader) + "alpha", std::string(kReader) + "beta",
          std::string(kReader) + cyrillic}},
        {CRYPT_UNIQUE, {"alpha", "beta-unique-42", cyrillic}},
        {CRYPT_FQCN | CRYPT_UNIQUE,
         {std::string(kReader) + "alpha", std::string(kReader) + "beta-unique-42",
          std::string(kReader) + cyrillic}},
    };
    // All cases share one handle, so each of them also shows that CRYPT_FIRST restarts a walk that
    // has already run to its end.
    for (const Case& c : cases) {
        DWORD end = 0;
        EXPECT_EQ(enumerate(verify.get(), c.flags, end), c.names) << "flags " << c.flags;
        EXPECT_EQ(end, ERROR_NO_MORE_ITEMS);
    }
}

TEST_F(Contexts, EnumeratedNamesOpenTheirContainers) {
    ProvGuard verify;
    ASSERT_TRUE(acquireVerification(verify));
    DWORD end = 0;
    const auto names = enumerate(verify.get(), CRYPT_FQCN, end);
    // A wrong count stops the test here, before the loop opens anything.
    ASSERT_EQ(names.size(), 3u);
    std::vector<std::string> unique;
    for (const std::string& name : names) {
        ProvGuard prov;
        ASSERT_TRUE(acquire(prov, name)) << name;
        // The unique name is turned back from Windows-1251 so that it can be compared with the
        // plain literals below. The comparison of PP_CONTAINER on the next line needs no
        // conversion, because both sides are in Windows-1251.
        unique.push_back(fromCp1251(cText(provParam(prov.get(), PP_UNIQUE_CONTAINER))));
        EXPECT_EQ(std::string(kReader) + cText(provParam(prov.get(), PP_CONTAINER)), name);
    }
    EXPECT_EQ(unique, (std::vector<std::string>{"alpha", "beta-unique-42", "Контейнер Иванова"}));
}

TEST_F(Contexts, EnumerationHoldsItsPlaceOnSizeQueriesAndShortBuffers) {
    ProvGuard verify;
    ASSERT_TRUE(acquireVerification(verify));
    DWORD size = 0;
    // A null buffer asks for the size of the first name only. The step is not used up, as the
    // CRYPT_NEXT calls below still get alpha.
    ASSERT_TRUE(api.CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, nullptr, &size,
                                      CRYPT_FIRST | CRYPT_FQCN));
    // The size counts the terminating zero: 12 for the reader, 5 for "alpha" and 1 make 18.
    EXPECT_EQ(size, std::strlen(kReader) + std::strlen("alpha") + 1);
    // Four bytes cannot hold the 18 needed, so the call fails, reports 18 in size and keeps its
    // place. If it moved on, the last read would return beta.
    BYTE small[4];
    size = sizeof small;
    EXPECT_FALSE(api.CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, small, &size,
                                       CRYPT_NEXT | CRYPT_FQCN));
    EXPECT_EQ(api.GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, std::strlen(kReader) + std::strlen("alpha") + 1);
    Bytes buffer(size);
    ASSERT_TRUE(api.CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, buffer.data(), &size,
                                      CRYPT_NEXT | CRYPT_FQCN));
    EXPECT_EQ(cText(buffer), std::string(kReader) + "alpha");
}

TEST_F(Contexts, EmptyHomeEnumeratesNothing) {
    // This home is made after SetUp has filled the first one and before the context is acquired.
    // The empty result shows that the containers of the first home are no longer seen.
    DevcspHome empty;
    ProvGuard verify;
    ASSERT_TRUE(acquireVerification(verify));
    BYTE buffer[5120];
    DWORD size = sizeof buffer;
    // With no containers even the CRYPT_FIRST step fails, with the same code that ends an ordinary
    // walk.
    EXPECT_FALSE(api.CryptGetProvParam(verify.get(), PP_ENUMCONTAINERS, buffer, &size,
                                       CRYPT_FIRST | CRYPT_FQCN));
    EXPECT_EQ(api.GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST_F(Contexts, VersionsAndNames) {
    ProvGuard verify;
    ASSERT_TRUE(acquireVerification(verify));
    DWORD version = 0;
    DWORD size = sizeof version;
    ASSERT_TRUE(api.CryptGetProvParam(verify.get(), PP_VERSION, reinterpret_cast<BYTE*>(&version),
                                      &size, 0));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(version, 0x0500u);

    PROV_PP_VERSION_EX versionEx{};
    size = sizeof versionEx;
    ASSERT_TRUE(api.CryptGetProvParam(verify.get(), PP_VERSION_EX,
                                      reinterpret_cast<BYTE*>(&versionEx), &size, 0));
    EXPECT_EQ(size, 20u);
    // The build numbers only have to be nonzero, so a new build does not break the test, while the
    // size and OS are fixed values.
    EXPECT_GT(versionEx.PKZI_Build, 0u);
    EXPECT_GT(versionEx.SKZI_Build, 0u);
    EXPECT_EQ(versionEx.OS, 3u);

    EXPECT_EQ(cText(provParam(verify.get(), PP_NAME)), GOST_PROVIDER_NAME);
    size = 16;
    // A verification context has no container to name, so even a size query with a null buffer is
    // refused.
    EXPECT_FALSE(api.CryptGetProvParam(verify.get(), PP_CONTAINER, nullptr, &size, 0));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_KEYSET);
}

TEST_F(Contexts, ProviderParameterErrors) {
    ProvGuard prov;
    ASSERT_TRUE(acquire(prov, "alpha"));
    const HCRYPTPROV h = prov.get();
    BYTE buffer[64] = {};
    // The lambdas below capture size by reference, so the value set in the loop is the one each
    // call sees.
    DWORD size = 0;
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    };
    // Several rows break more than one rule, and the expected code then fixes the order of the
    // checks. PP_NAME with flags 1 also has a buffer of only 3 bytes, yet NTE_BAD_FLAGS must win
    // over ERROR_MORE_DATA. The handle h + 8 stands for one that was never given out.
    const Case cases[] = {
        {"unknown parameter", [&] { return api.CryptGetProvParam(h, 9999, buffer, &size, 0); },
         NTE_BAD_TYPE},
        {"flags on a plain parameter",
         [&] { return api.CryptGetProvParam(h, PP_NAME, buffer, &size, 1); }, NTE_BAD_FLAGS},
        {"both enumeration steps",
         [&] {
             return api.CryptGetProvParam(h, PP_ENUMCONTAINERS, buffer, &size,
                                          CRYPT_FIRST | CRYPT_NEXT);
         },
         NTE_BAD_FLAGS},
        {"no size", [&] { return api.CryptGetProvParam(h, PP_NAME, buffer, nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"short buffer", [&] { return api.CryptGetProvParam(h, PP_VERSION, buffer, &size, 0); },
         ERROR_MORE_DATA},
        {"unknown handle", [&] { return api.CryptGetProvParam(h + 8, PP_NAME, buffer, &size, 0); },
         NTE_BAD_UID},
        {"unknown set parameter", [&] { return api.CryptSetProvParam(h, 9999, buffer, 0); },
         NTE_BAD_TYPE},
        {"PIN of a signature key",
         [&] { return api.CryptSetProvParam(h, PP_SIGNATURE_PIN, buffer, 0); }, NTE_NO_KEY},
        {"PIN without text",
         [&] { return api.CryptSetProvParam(h, PP_KEYEXCHANGE_PIN, nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"flags on a PIN", [&] { return api.CryptSetProvParam(h, PP_KEYEXCHANGE_PIN, buffer, 1); },
         NTE_BAD_FLAGS},
    };
    for (const Case& c : cases) {
        // Three is one byte less than PP_VERSION needs, which is what makes the "short buffer" row
        // fail. It is set again for each row because a call may change it.
        size = 3;
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what;
    }
    // The loop checks only the error codes, so the short read is repeated here to check the size
    // it reports.
    size = 3;
    EXPECT_FALSE(api.CryptGetProvParam(h, PP_VERSION, buffer, &size, 0));
    EXPECT_EQ(size, 4u) << "a short buffer learns the size it needs";
}

}  // namespace

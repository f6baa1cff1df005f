// The fixture of devcsp's tests: a private home per test and the provider loaded as the host
// loads it, with the small helpers the calling rules call for (two-call reads and the like).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devcsp_home.h"
#include "provider_api.h"

using Bytes = std::vector<BYTE>;

class DevcspTest : public ::testing::Test {
protected:
    const ProviderApi& api = provider();
    DevcspHome home;

    // Runs the admin tool; the test fails at once when it does.
    void make(const std::vector<std::string>& args) {
        std::string output;
        ASSERT_TRUE(home.tool(args, &output)) << output;
    }

    // A context for a container named in Windows-1251 (empty: no name), or a verification
    // context when flags ask for one.
    BOOL acquire(ProvGuard& guard, const std::string& cp1251Name, DWORD flags = CRYPT_SILENT) {
        return api.CryptAcquireContextA(guard.out(),
                                        cp1251Name.empty() ? nullptr : cp1251Name.c_str(),
                                        GOST_PROVIDER_NAME, PROV_GOST_2012_256, flags);
    }
    BOOL acquireVerification(ProvGuard& guard) {
        return acquire(guard, "", CRYPT_VERIFYCONTEXT | CRYPT_SILENT);
    }
    // Opens a container by its UTF-8 name and sets the PIN, as the host does.
    void openContainer(ProvGuard& guard, const std::string& utf8Name, const std::string& pin = "") {
        ASSERT_TRUE(acquire(guard, toCp1251(utf8Name))) << std::hex << api.GetLastError();
        const std::string cp1251Pin = toCp1251(pin);
        ASSERT_TRUE(api.CryptSetProvParam(guard.get(), PP_KEYEXCHANGE_PIN,
                                          reinterpret_cast<const BYTE*>(cp1251Pin.c_str()), 0))
            << std::hex << api.GetLastError();
    }

    // Two-call reads: the size, then the data.
    Bytes provParam(HCRYPTPROV prov, DWORD param, DWORD flags = 0);
    Bytes keyParam(HCRYPTKEY key, DWORD param);
    Bytes hashParam(HCRYPTHASH hash, DWORD param);
    Bytes hashOf(HCRYPTPROV prov, ALG_ID algorithm, const Bytes& data);
    Bytes signHash(HCRYPTHASH hash);
    // The exchange key's CERT_PUBLIC_KEY_INFO, rebuilt as SubjectPublicKeyInfo DER.
    Bytes exportedKeyInfo(HCRYPTPROV prov);
};

// SubjectPublicKeyInfo DER of the record's fields, built by the tests themselves.
Bytes publicKeyInfoDer(const CERT_PUBLIC_KEY_INFO& info);
// The DER a record's blob points at.
Bytes blobBytes(const CRYPTOAPI_BLOB& blob);
Bytes bytesOf(const std::string& text);
std::string textOf(const Bytes& bytes);
// Text up to its terminating zero.
std::string cText(const Bytes& bytes);
Bytes reversed(const Bytes& bytes);

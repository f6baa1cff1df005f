// The development provider as the host sees it: libcapi20.so opened with dlopen
// (RTLD_NOW | RTLD_GLOBAL) and every entry point looked up by name into a slot of its
// published function-pointer type. Scoped owners release what a test acquired.
#pragma once

#include <string>

#include "provider/cryptoapi.h"

// The forty entry points, in the host's slot order.
#define DEVCSP_ENTRY_POINTS(X)           \
    X(CryptAcquireContextA)              \
    X(CryptGetProvParam)                 \
    X(CryptReleaseContext)               \
    X(CryptSetProvParam)                 \
    X(CryptGetUserKey)                   \
    X(CryptGetKeyParam)                  \
    X(CryptCreateHash)                   \
    X(CryptHashData)                     \
    X(CryptGetHashParam)                 \
    X(CryptMsgOpenToDecode)              \
    X(CryptMsgUpdate)                    \
    X(CryptMsgGetParam)                  \
    X(CertCreateCertificateContext)      \
    X(CertGetCertificateChain)           \
    X(CertOpenSystemStoreA)              \
    X(CertFindCertificateInStore)        \
    X(CryptAcquireCertificatePrivateKey) \
    X(CryptExportPublicKeyInfo)          \
    X(CryptSetHashParam)                 \
    X(CryptSignHashA)                    \
    X(CryptImportPublicKeyInfo)          \
    X(CryptVerifySignatureA)             \
    X(CryptMsgOpenToEncode)              \
    X(CryptMsgControl)                   \
    X(CertOpenStore)                     \
    X(CertAddCertificateContextToStore)  \
    X(CryptDestroyKey)                   \
    X(CertFreeCertificateContext)        \
    X(CryptDestroyHash)                  \
    X(CryptMsgClose)                     \
    X(CertCloseStore)                    \
    X(CertFreeCertificateChain)          \
    X(CertFreeCertificateChainEngine)    \
    X(GetLastError)                      \
    X(FormatMessageA)                    \
    X(LocalFree)                         \
    X(FileTimeToSystemTime)              \
    X(CertNameToStrA)                    \
    X(CertGetCertificateContextProperty) \
    X(CryptFindOIDInfo)

struct ProviderApi {
#define DEVCSP_SLOT(name) PFN_##name name = nullptr;
    DEVCSP_ENTRY_POINTS(DEVCSP_SLOT)
#undef DEVCSP_SLOT
    void* library = nullptr;
};

// Loaded once per process; a slot stays null when the library lacks its entry point.
const ProviderApi& provider();
// Where the library under test lives.
std::string providerLibraryPath();

// Scoped owners, each releasing its handle with the one function the calling rules name.
class ProvGuard {
public:
    ProvGuard() = default;
    explicit ProvGuard(HCRYPTPROV handle) : handle_(handle) {}
    ProvGuard(const ProvGuard&) = delete;
    ProvGuard& operator=(const ProvGuard&) = delete;
    ~ProvGuard() { reset(); }
    HCRYPTPROV* out() {
        reset();
        return &handle_;
    }
    HCRYPTPROV get() const { return handle_; }
    void reset() {
        if (handle_ != 0) {
            provider().CryptReleaseContext(handle_, 0);
            handle_ = 0;
        }
    }

private:
    HCRYPTPROV handle_ = 0;
};

template <typename Handle, auto Release>
class Guard {
public:
    Guard() = default;
    explicit Guard(Handle handle) : handle_(handle) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { reset(); }
    Handle* out() {
        reset();
        return &handle_;
    }
    Handle get() const { return handle_; }
    void reset() {
        if (handle_) {
            Release(handle_);
            handle_ = Handle{};
        }
    }

private:
    Handle handle_{};
};

void releaseKey(HCRYPTKEY key);
void releaseHash(HCRYPTHASH hash);
void releaseStore(HCERTSTORE store);
void releaseCertificate(PCCERT_CONTEXT context);

using KeyGuard = Guard<HCRYPTKEY, releaseKey>;
using HashGuard = Guard<HCRYPTHASH, releaseHash>;
using StoreGuard = Guard<HCERTSTORE, releaseStore>;
using CertGuard = Guard<PCCERT_CONTEXT, releaseCertificate>;

// The process-wide table of the provider's entry points and the loader that fills it. The host
// is never linked against the provider: its libraries are opened at run time from one fixed
// directory and every entry point is looked up by its published name. Each availability check
// first loads whatever is still missing, so a provider installed while the host runs is found
// by the next request. Libraries are never closed and slots never change once set.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "provider/cryptoapi.h"

namespace zolvane {

// The forty CSP entry points, in slot order. Each slot is named after, and resolved by, the
// symbol it holds, so the name and the pointer type cannot drift apart.
// One entry a line: the formatter would fold the table into a staircase.
// clang-format off
#define ZOLVANE_CSP_ENTRY_POINTS(X)                                                               \
    X(CryptAcquireContextA)                                                                       \
    X(CryptGetProvParam)                                                                          \
    X(CryptReleaseContext)                                                                        \
    X(CryptSetProvParam)                                                                          \
    X(CryptGetUserKey)                                                                            \
    X(CryptGetKeyParam)                                                                           \
    X(CryptCreateHash)                                                                            \
    X(CryptHashData)                                                                              \
    X(CryptGetHashParam)                                                                          \
    X(CryptMsgOpenToDecode)                                                                       \
    X(CryptMsgUpdate)                                                                             \
    X(CryptMsgGetParam)                                                                           \
    X(CertCreateCertificateContext)                                                               \
    X(CertGetCertificateChain)                                                                    \
    X(CertOpenSystemStoreA)                                                                       \
    X(CertFindCertificateInStore)                                                                 \
    X(CryptAcquireCertificatePrivateKey)                                                          \
    X(CryptExportPublicKeyInfo)                                                                   \
    X(CryptSetHashParam)                                                                          \
    X(CryptSignHashA)                                                                             \
    X(CryptImportPublicKeyInfo)                                                                   \
    X(CryptVerifySignatureA)                                                                      \
    X(CryptMsgOpenToEncode)                                                                       \
    X(CryptMsgControl)                                                                            \
    X(CertOpenStore)                                                                              \
    X(CertAddCertificateContextToStore)                                                           \
    X(CryptDestroyKey)                                                                            \
    X(CertFreeCertificateContext)                                                                 \
    X(CryptDestroyHash)                                                                           \
    X(CryptMsgClose)                                                                              \
    X(CertCloseStore)                                                                             \
    X(CertFreeCertificateChain)                                                                   \
    X(CertFreeCertificateChainEngine)                                                             \
    X(GetLastError)                                                                               \
    X(FormatMessageA)                                                                             \
    X(LocalFree)                                                                                  \
    X(FileTimeToSystemTime)                                                                       \
    X(CertNameToStrA)                                                                             \
    X(CertGetCertificateContextProperty)                                                          \
    X(CryptFindOIDInfo)
// clang-format on

// The three entry points of the CAdES library.
#define ZOLVANE_CADES_ENTRY_POINTS(X) \
    X(CadesVerifyHash) X(CadesFreeVerificationInfo) X(CadesSignHash)
// The CAdES library's entry point that raises a signature's form: only "enhance" needs it, so
// a library without it still signs and verifies.
#define ZOLVANE_CADES_ENHANCE_ENTRY_POINTS(X) X(CadesMsgEnhanceSignature)
// The CAdES library's entry point that signs a whole content: only the long-term forms of "sign"
// and "attached-sign" need it.
#define ZOLVANE_CADES_SIGN_MESSAGE_ENTRY_POINTS(X) X(CadesSignMessage)

// One slot: an atomic pointer to an entry point, null until resolved, called like the function
// it holds. A reader sees either null or a complete pointer, without a lock.
template <typename Pointer>
class EntryPoint;

template <typename Result, typename... Args>
class EntryPoint<Result (*)(Args...)> {
public:
    using Pointer = Result (*)(Args...);

    Result operator()(Args... args) const noexcept { return load()(args...); }
    Pointer load() const noexcept { return pointer_.load(std::memory_order_acquire); }
    void store(Pointer pointer) noexcept { pointer_.store(pointer, std::memory_order_release); }

private:
    std::atomic<Pointer> pointer_{nullptr};
};

// The provider's libraries, in symbol search order.
enum class ProviderLibrary { libssp, libcapi10, libcapi20, librdrsup, libcades };
inline constexpr std::size_t PROVIDER_LIBRARY_COUNT = 5;

// The file names a library is opened by, tried in this order in the provider's directory.
struct ProviderLibraryFiles {
    const char* first;
    const char* second;
};
const ProviderLibraryFiles& providerLibraryFiles(ProviderLibrary which) noexcept;

class CryptoProApi {
public:
    // `directory` must outlive the table; the process-wide one uses a string literal.
    constexpr explicit CryptoProApi(const char* directory) noexcept : directory_(directory) {}
    CryptoProApi(const CryptoProApi&) = delete;
    CryptoProApi& operator=(const CryptoProApi&) = delete;

    // Called through directly, without the lock, once the check an operation needs has
    // returned true in the same request.
#define ZOLVANE_SLOT(name) EntryPoint<PFN_##name> name;
    ZOLVANE_CSP_ENTRY_POINTS(ZOLVANE_SLOT)
    ZOLVANE_CADES_ENTRY_POINTS(ZOLVANE_SLOT)
    ZOLVANE_CADES_ENHANCE_ENTRY_POINTS(ZOLVANE_SLOT)
    ZOLVANE_CADES_SIGN_MESSAGE_ENTRY_POINTS(ZOLVANE_SLOT)
#undef ZOLVANE_SLOT

    // True when CryptAcquireContextA, CryptGetProvParam and CryptReleaseContext are present.
    bool infoAvailable();
    // True when all forty CSP entry points are present.
    bool cspAvailable();
    // True when the three CAdES entry points are present; the CSP slots are not part of it.
    bool cadesAvailable();
    // True when those three and CadesMsgEnhanceSignature are present.
    bool enhanceAvailable();
    // True when those three and CadesSignMessage are present.
    bool signMessageAvailable();

    // Opens the four CSP libraries and resolves the forty CSP slots; callers hold the mutex.
    void loadCsp();

    // The dlopen handle of a library, null while it is not loaded. For tests: it is read
    // without the lock, so only while no check runs on another thread.
    void* library(ProviderLibrary which) const noexcept {
        return handles_[static_cast<std::size_t>(which)];
    }

private:
    const char* directory_;
    std::mutex mutex_;
    std::array<void*, PROVIDER_LIBRARY_COUNT> handles_{};
};

// The table of the process, loading from the provider's installation directory. It is
// constant-initialised before main runs and never destroyed. It is defined by the one
// entry-point table object each program links (zolvane_provider_table in CMake).
CryptoProApi& cryptoApi();

}  // namespace zolvane

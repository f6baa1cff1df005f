// The crypto service: `Crypto` has one operation per provider-backed message type, each
// returning its complete reply, and `crypto` is its one instance. Here too is what the
// operations share: the two reply builders, the provider's error text in UTF-8, opening a key
// container with its PIN, thin wrappers over provider calls, and one scoped owner per kind of
// provider object, so that every object an operation acquires is released on every path.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "crypto/signature_form.h"
#include "crypto/signer_form.h"
#include "encoding/base64_input.h"
#include "errors/error_codes.h"
#include "provider/cryptoapi.h"

namespace zolvane {

// The most bytes handed to one CryptHashData or CryptMsgUpdate call.
inline constexpr std::size_t MAX_PROVIDER_PIECE = std::size_t{1} << 30;
// The blocks a document is decoded into on its way to the provider: small enough to stay in
// the processor's cache between decoding and hashing, large enough that calls cost nothing.
inline constexpr std::size_t DECODED_BLOCK = std::size_t{3} << 18;
static_assert(DECODED_BLOCK <= MAX_PROVIDER_PIECE && DECODED_BLOCK % 3 == 0);

// The provider every context is acquired from.
inline constexpr DWORD PROVIDER_TYPE = PROV_GOST_2012_256;
inline constexpr const char* PROVIDER_NAME = GOST_PROVIDER_NAME;
// X.509 certificates in PKCS #7 messages: the one encoding type the host passes.
inline constexpr DWORD ENCODING_TYPE = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

namespace detail {
void releaseProvider(HCRYPTPROV handle) noexcept;
void releaseKey(HCRYPTKEY handle) noexcept;
void releaseHash(HCRYPTHASH handle) noexcept;
void releaseMessage(HCRYPTMSG handle) noexcept;
void releaseStore(HCERTSTORE handle) noexcept;
void releaseCertificate(PCCERT_CONTEXT handle) noexcept;
}  // namespace detail

// Owns one provider object; 0 or null is empty. The release call's result is ignored: there is
// nothing a caller could do about a handle that will not go. Moving hands the object over and
// leaves the source empty, so a function can return the owner of what it acquired.
template <typename Handle, void (*ReleaseFn)(Handle) noexcept>
class ProviderObjectGuard {
public:
    ProviderObjectGuard() = default;
    explicit ProviderObjectGuard(Handle handle) noexcept : handle_(handle) {}
    ~ProviderObjectGuard() { Release(); }
    ProviderObjectGuard(const ProviderObjectGuard&) = delete;
    ProviderObjectGuard& operator=(const ProviderObjectGuard&) = delete;
    ProviderObjectGuard(ProviderObjectGuard&& other) noexcept : handle_(other.Detach()) {}
    ProviderObjectGuard& operator=(ProviderObjectGuard&& other) noexcept {
        if (this != &other) {
            Release();
            handle_ = other.Detach();
        }
        return *this;
    }

    void Release() noexcept {
        if (handle_) ReleaseFn(handle_);
        handle_ = Handle{};
    }

    // Where a provider call writes a new handle; whatever was held is released first.
    Handle* put() noexcept {
        Release();
        return &handle_;
    }

    Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

private:
    Handle Detach() noexcept {
        const Handle handle = handle_;
        handle_ = Handle{};
        return handle;
    }

    Handle handle_{};
};

using HProvGuard = ProviderObjectGuard<HCRYPTPROV, &detail::releaseProvider>;
using HKeyGuard = ProviderObjectGuard<HCRYPTKEY, &detail::releaseKey>;
using HHashGuard = ProviderObjectGuard<HCRYPTHASH, &detail::releaseHash>;
using HMsgGuard = ProviderObjectGuard<HCRYPTMSG, &detail::releaseMessage>;
using HCertStoreGuard = ProviderObjectGuard<HCERTSTORE, &detail::releaseStore>;
using CertContextGuard = ProviderObjectGuard<PCCERT_CONTEXT, &detail::releaseCertificate>;

struct FreeDeleter {
    void operator()(void* bytes) const noexcept { std::free(bytes); }
};
// Bytes the provider fills in the two-call pattern: malloc'd to the size it asked for.
using ProviderBuffer = std::unique_ptr<BYTE[], FreeDeleter>;

enum class FetchOutcome { fetched, refused, outOfMemory, tooShort };

// Variable-size output in the provider's two calls. `call(data, &size)` is one call of the
// pair; a null `data` asks for the size. The bytes go into a zero-filled buffer (some records,
// such as a signer identifier, point into their own buffer), and the second call may lower
// the size, `length` then being the lower one. On `refused` nothing has called the provider
// since the refusing call, so its last error is still the one to report. A success with fewer
// than `minimum` bytes (none at all, or less than the record read from them) is `tooShort`:
// nothing usable was handed out, and the last error does not tell about it. On anything but
// `fetched`, `buffer` is empty and `length` 0.
template <typename Call>
FetchOutcome fetchProviderOutput(Call call, ProviderBuffer& buffer, DWORD& length,
                                 DWORD minimum = 1) {
    buffer.reset();
    length = 0;
    DWORD size = 0;
    if (!call(nullptr, &size)) return FetchOutcome::refused;
    if (size < minimum) return FetchOutcome::tooShort;
    // calloc(0) may answer null, which must not read as a failed allocation.
    ProviderBuffer bytes(static_cast<BYTE*>(std::calloc(size == 0 ? 1 : size, 1)));
    if (bytes == nullptr) return FetchOutcome::outOfMemory;
    if (!call(bytes.get(), &size)) return FetchOutcome::refused;
    if (size < minimum) return FetchOutcome::tooShort;
    buffer = std::move(bytes);
    length = size;
    return FetchOutcome::fetched;
}

// The result of opening a key container with its PIN: the open context, or the error code.
struct ContainerInitResult {
    HProvGuard context;
    // When the context is empty: INIT_CONTAINER or INVALID_PIN.
    std::optional<ErrorCode> errorCode;

    bool opened() const noexcept { return static_cast<bool>(context); }
};

// The provider's text for an error code, in UTF-8 and untrimmed; "Error" when it has none.
// Only after a check of the provider table has succeeded.
std::string GetLastErrorMessage(DWORD code);

class Crypto {
public:
    // {"success": true, "data": data}, without "data" when it is null.
    static nlohmann::json CreateSuccessResponse(nlohmann::json data);

    // The wrappers below call the provider directly: an operation calls them only once
    // cspAvailable() has returned true for its request.

    // A context without a key, for listing, hashing and verifying.
    static bool AcquireVerificationContext(HProvGuard& context);
    // A context on a key container; `name` is Windows-1251 text, or null for the default.
    static bool AcquireContainerContext(const char* name, HProvGuard& context);

    // `container` and `pin` are UTF-8; an empty name opens the provider's default container.
    static ContainerInitResult InitializeContainer(const std::string& container,
                                                   const std::string& pin);
    // Any refusal counts as a wrong PIN. The converted copy of the PIN is wiped before return.
    static bool SetContainerPin(HCRYPTPROV hProv, const std::string& pin);

    // The container's exchange key pair.
    static bool GetContainerKey(HCRYPTPROV hProv, HCRYPTKEY* hKey);
    // The DER certificate bound to the key. On false `buffer` is empty and `length` 0.
    static bool GetCertificateFromKey(HCRYPTKEY hKey, ProviderBuffer& buffer, DWORD& length);
    // Empty when the provider does not accept the bytes as a certificate.
    static CertContextGuard CreateCertificateContext(const BYTE* bytes, DWORD length);
    static CertContextGuard CreateCertificateContextFromBase64(const std::string& text);

    // Both feed `bytes` in pieces of at most MAX_PROVIDER_PIECE, so that no length is ever cut
    // to the provider's 32 bits; the message gets `final` with its last piece only.
    static bool HashData(HCRYPTHASH hHash, const std::string& bytes);
    // The hash value. On false `buffer` is empty and `length` 0.
    static bool GetHashValue(HCRYPTHASH hHash, ProviderBuffer& buffer, DWORD& length);
    static bool UpdateMessage(HCRYPTMSG hMsg, const std::string& bytes, bool final);
    // The same for Base64 checked complete, decoded on the way in blocks of DECODED_BLOCK bytes
    // and handed over block by block, its pieces let go as they are decoded: the document is
    // never whole in memory as bytes. A message must take its content in several calls (a
    // detached content); it gets `final` with the last block.
    static bool HashDecoded(HCRYPTHASH hHash, Base64Input& data);
    static bool UpdateMessageDecoded(HCRYPTMSG hMsg, Base64Input& data);

    // "info": the provider's version numbers (zeros without a provider) and the host's version.
    nlohmann::json CheckCSP() const;
    // "containers": every key container the provider lists, with the certificate of its key.
    nlohmann::json Containers() const;

    // CMS signed messages made with a container's exchange key (sign_cms.cpp). `data` and
    // `signature` are Base64; each is refused unless it is Base64 in full. A detached content
    // goes to the provider block by block; a message that carries its content, or one to be
    // decoded, is decoded whole, since the provider takes it in one call.
    // "sign": a detached message over the content. A long-term `form` is made by the CAdES
    // library with the key's certificate as it is installed in the personal store, as
    // "sign-hash" is, from the content decoded whole.
    nlohmann::json Sign(const std::string& container, const std::string& pin, Base64Input& data,
                        const SignatureForm& form = {}) const;
    // "attached-sign": a message that carries the content; `form` as for "sign".
    nlohmann::json AttachedSign(const std::string& container, const std::string& pin,
                                Base64Input& data, const SignatureForm& form = {}) const;
    // "add-sign": one more signer on the detached message `signature` over the content `data`.
    // In a long-term `form` the signer gets the signed attributes of a CAdES-BES signer and is
    // then raised by the CAdES library; the signers already there are left as they are.
    nlohmann::json AddSign(const std::string& container, const std::string& pin, Base64Input& data,
                           const std::string& signature, const SignatureForm& form = {}) const;
    // "add-attached-sign": one more signer on the attached message `data`; `form` as for
    // "add-sign".
    nlohmann::json AddAttachedSign(const std::string& container, const std::string& pin,
                                   Base64Input& data, const SignatureForm& form = {}) const;

    // Hashes and signatures of hash values (sign_hash.cpp).
    // "hash": the GOST R 34.11-2012 256-bit hash of the Base64 `data`, upper-case hex.
    nlohmann::json hash(Base64Input& data) const;
    // "simple-sign": the hash of the Base64 `data` for the key's algorithm and the raw signature
    // of it, both Base64, the signature in the provider's byte order.
    nlohmann::json SimpleSign(const std::string& container, const std::string& pin,
                              Base64Input& data) const;
    // "sign-hash": a CAdES message of `form` over the hash value given as hex in `data`, made
    // by the CAdES library with the key's certificate as it is installed in the personal store.
    nlohmann::json SignHash(const std::string& container, const std::string& pin,
                            const std::string& data, const SignatureForm& form = {}) const;

    // "enhance" (enhance.cpp): every signer of the CMS message `signature` (Base64, detached or
    // attached) raised to the long-term `form` by the CAdES library, which contacts its
    // services; the raised message in the same shape. Nothing is asked of a service unless
    // every signer can be raised.
    nlohmann::json Enhance(Base64Input& signature, const SignatureForm& form) const;

    // Verification of signatures and certificates; every Base64 text is refused unless it is
    // Base64 in full, so nothing is found valid on the strength of a part of it.
    // "verify-attached-sign" (verify_cms.cpp): every signer of the attached message `signature`,
    // each checked with the certificate the message carries.
    nlohmann::json VerifyAttachedSign(Base64Input& signature) const;
    // "verify-sign" (verify_cms.cpp): the same for the detached message `signature` over `data`.
    nlohmann::json VerifySign(Base64Input& data, const std::string& signature) const;
    // "verify-hash" (verify_hash.cpp): every signer of the detached CAdES message `signature`
    // against the hash value given as hex, with its certificate and signing time.
    nlohmann::json VerifySignHash(const std::string& hash, const std::string& signature) const;
    // "verify-simple-sign" (verify_hash.cpp): a raw signature in the provider's byte order over
    // `data`, with the public key of `certificate`.
    nlohmann::json VerifySimpleSign(const std::string& certificate, Base64Input& data,
                                    const std::string& signature) const;
    // "verify-certificate" (verify_cert.cpp): the chain of `certificate` by the default engine,
    // revocation checked throughout; an error reply names every trust error flag that is set.
    nlohmann::json VerifyCertificate(const std::string& certificate) const;
};

// The CAdES library's check of a CMS signer of long-term `form` whose signature has verified
// (verify_hash.cpp): signer `index` of the message `der` against its own signed message digest
// `digest`, which that verification has shown to be the content's. Adds the form's members to
// `signer`; a check that fails makes it not valid with the status's name as "error".
void addLongTermVerdict(nlohmann::json& signer, const SignerForm& form, const std::string& der,
                        DWORD index, const std::string& digest);

// The name of a CAdES verification status; "UNKNOWN_ERROR" for 0 and for values past 14.
std::string verifyErrorToString(DWORD status);
// A signing time as "YYYY-MM-DDTHH:MM:SS" in UTC; the empty text when the provider cannot
// convert it, so that nothing passes for a date that is not one. Needs the provider loaded.
std::string FileTimeToString(FILETIME time);
// The names of the CERT_TRUST_* error flags set in `status`, lowest flag first, joined by "|";
// "NO_ERROR" for 0. Flags without a name give one "UNKNOWN_ERROR" among them.
std::string certTrustErrorToString(DWORD status);

// The service of the process. It holds no state, so it is usable from any other global.
extern Crypto crypto;

}  // namespace zolvane

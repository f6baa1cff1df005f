/*
 * Wraps the provider's calls, reached through cryptoApi(), and turns their outcomes into bools,
 * guards and JSON replies. Work starts from a context, either one without a container for
 * verification or a named container opened with its PIN. Keys and certificates are then read from
 * the container, while hashes and messages are fed piece by piece, from plain bytes or from base64
 * decoded on the way. The functions in `detail` give each kind of handle back to the provider.
 */
#include "crypto/crypto.h"

#include <limits>
#include <utility>

#include "crypto/pieces.h"
#include "encoding/base64.h"
#include "encoding/cp1251.h"
#include "encoding/secret.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {

Crypto crypto;

namespace detail {

void releaseProvider(HCRYPTPROV handle) noexcept { cryptoApi().CryptReleaseContext(handle, 0); }
void releaseKey(HCRYPTKEY handle) noexcept { cryptoApi().CryptDestroyKey(handle); }
void releaseHash(HCRYPTHASH handle) noexcept { cryptoApi().CryptDestroyHash(handle); }
void releaseMessage(HCRYPTMSG handle) noexcept { cryptoApi().CryptMsgClose(handle); }
// With flag 0 the store's memory outlives this call while certificate contexts from it are still
// held, so those may be released later.
void releaseStore(HCERTSTORE handle) noexcept { cryptoApi().CertCloseStore(handle, 0); }
void releaseCertificate(PCCERT_CONTEXT handle) noexcept {
    cryptoApi().CertFreeCertificateContext(handle);
}

}  // namespace detail

namespace {

// FormatMessageA allocates its text with LocalAlloc, so it must go back through LocalFree, not
// delete.
struct LocalFreeDeleter {
    void operator()(char* text) const noexcept { cryptoApi().LocalFree(text); }
};

const BYTE* bytesOf(const std::string& text) { return reinterpret_cast<const BYTE*>(text.data()); }

}  // namespace

std::string GetLastErrorMessage(DWORD code) {
    CryptoProApi& api = cryptoApi();
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives a pointer to the text.
    char* text = nullptr;
    api.FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                       0, reinterpret_cast<char*>(&text), 0, nullptr);
    // Frees the text even if the conversion below throws. When no message was produced the pointer
    // is still null, and the fixed word "Error" is returned.
    const std::unique_ptr<char, LocalFreeDeleter> owned(text);
    if (owned == nullptr) return "Error";
    return AnsiToUtf8(owned.get());
}

nlohmann::json Crypto::CreateSuccessResponse(nlohmann::json data) {
    nlohmann::json reply = nlohmann::json::object();
    reply["success"] = true;
    // Null data leaves the key out altogether, so the reply is just {"success":true}.
    if (!data.is_null()) reply["data"] = std::move(data);
    return reply;
}

bool Crypto::AcquireVerificationContext(HProvGuard& context) {
    // CRYPT_VERIFYCONTEXT opens no key container, so private keys are out of reach here.
    // CRYPT_SILENT makes the call fail where the provider would otherwise show a window.
    return cryptoApi().CryptAcquireContextA(context.put(), nullptr, PROVIDER_NAME, PROVIDER_TYPE,
                                            CRYPT_VERIFYCONTEXT | CRYPT_SILENT) != 0;
}

bool Crypto::AcquireContainerContext(const char* name, HProvGuard& context) {
    return cryptoApi().CryptAcquireContextA(context.put(), name, PROVIDER_NAME, PROVIDER_TYPE,
                                            CRYPT_SILENT) != 0;
}

ContainerInitResult Crypto::InitializeContainer(const std::string& container,
                                                const std::string& pin) {
    ContainerInitResult result;
    const std::string name = Utf8ToAnsi(container);
    // Moved into the result only after the PIN has been accepted, so a result with an error code
    // carries no context.
    HProvGuard context;
    // A null name asks the provider for the user's default container.
    if (!AcquireContainerContext(name.empty() ? nullptr : name.c_str(), context)) {
        result.errorCode = ErrorCode::INIT_CONTAINER;
        return result;
    }
    if (!SetContainerPin(context.get(), pin)) {
        result.errorCode = ErrorCode::INVALID_PIN;
        return result;
    }
    result.context = std::move(context);
    return result;
}

bool Crypto::SetContainerPin(HCRYPTPROV hProv, const std::string& pin) {
    const SecretString converted(Utf8ToAnsi(pin));
    // No length is passed: the provider reads up to the terminating zero, which std::string's
    // data() supplies.
    return cryptoApi().CryptSetProvParam(hProv, PP_KEYEXCHANGE_PIN, bytesOf(converted.value()),
                                         0) != 0;
}

bool Crypto::GetContainerKey(HCRYPTPROV hProv, HCRYPTKEY* hKey) {
    // On success the caller owns the key handle and must destroy it.
    return cryptoApi().CryptGetUserKey(hProv, AT_KEYEXCHANGE, hKey) != 0;
}

bool Crypto::GetCertificateFromKey(HCRYPTKEY hKey, ProviderBuffer& buffer, DWORD& length) {
    CryptoProApi& api = cryptoApi();
    // Wrapped as a callable so that fetchProviderOutput can handle the buffer and its size;
    // GetHashValue does the same.
    const auto call = [&](BYTE* data, DWORD* size) {
        return api.CryptGetKeyParam(hKey, KP_CERTIFICATE, data, size, 0) != 0;
    };
    return fetchProviderOutput(call, buffer, length) == FetchOutcome::fetched;
}

CertContextGuard Crypto::CreateCertificateContext(const BYTE* bytes, DWORD length) {
    return CertContextGuard(cryptoApi().CertCreateCertificateContext(ENCODING_TYPE, bytes, length));
}

CertContextGuard Crypto::CreateCertificateContextFromBase64(const std::string& text) {
    const std::string der = base64_decode(text);
    // The provider's context holds its own copy of the encoded bytes, so `der` may go out of scope
    // on return.
    return CreateCertificateContext(bytesOf(der), static_cast<DWORD>(der.size()));
}

bool Crypto::HashData(HCRYPTHASH hHash, const std::string& bytes) {
    CryptoProApi& api = cryptoApi();
    // The hash accumulates over calls, so the digest does not depend on where the pieces are cut.
    return forEachPiece(bytes.size(), MAX_PROVIDER_PIECE,
                        [&](std::size_t offset, std::size_t length, bool) {
                            return api.CryptHashData(hHash, bytesOf(bytes) + offset,
                                                     static_cast<DWORD>(length), 0) != 0;
                        });
}

bool Crypto::HashDecoded(HCRYPTHASH hHash, Base64Input& data) {
    CryptoProApi& api = cryptoApi();
    // Decoding block by block avoids holding the whole decoded content in memory. The last-block
    // flag goes unused because a hash is closed by reading its value, not by its input.
    return data.decodeInBlocks(
        DECODED_BLOCK, [&](const unsigned char* bytes, std::size_t length, bool) {
            return api.CryptHashData(hHash, bytes, static_cast<DWORD>(length), 0) != 0;
        });
}

bool Crypto::UpdateMessageDecoded(HCRYPTMSG hMsg, Base64Input& data) {
    CryptoProApi& api = cryptoApi();
    return data.decodeInBlocks(
        DECODED_BLOCK, [&](const unsigned char* bytes, std::size_t length, bool last) {
            // The last block always closes the message, so this must be the only or final feed;
            // UpdateMessage leaves that choice to its caller.
            return api.CryptMsgUpdate(hMsg, bytes, static_cast<DWORD>(length), last ? 1 : 0) != 0;
        });
}

bool Crypto::GetHashValue(HCRYPTHASH hHash, ProviderBuffer& buffer, DWORD& length) {
    CryptoProApi& api = cryptoApi();
    const auto call = [&](BYTE* data, DWORD* size) {
        // Reading the value finishes the hash: no more data can be added to it afterwards.
        return api.CryptGetHashParam(hHash, HP_HASHVAL, data, size, 0) != 0;
    };
    return fetchProviderOutput(call, buffer, length) == FetchOutcome::fetched;
}

bool Crypto::UpdateMessage(HCRYPTMSG hMsg, const std::string& bytes, bool final) {
    CryptoProApi& api = cryptoApi();
    // A message that carries its content takes it in one call, which every text under 4 GiB
    // gets; only larger (detached) content is fed in pieces.
    constexpr std::size_t largestCall = std::numeric_limits<DWORD>::max();
    // Only the last piece of a final call closes the message. With `final` set, 5 GiB goes as
    // 4294967295 bytes with 0, then 1073741825 bytes with 1; without it both get 0 and the message
    // stays open.
    return forEachPiece(
        bytes.size(), largestCall, [&](std::size_t offset, std::size_t length, bool last) {
            return api.CryptMsgUpdate(hMsg, bytesOf(bytes) + offset, static_cast<DWORD>(length),
                                      final && last ? 1 : 0) != 0;
        });
}

}  // namespace zolvane

/*
 * Hashes, signs and verifies in this process by calling the provider's CryptoAPI functions
 * directly. Each operation acquires its own handles and wraps them in Owned, so they are released
 * on return and when a refusal throws. Results of unknown size go through fetch, and a failed call
 * goes to refused, which turns the provider's error code into an exception. Nothing is kept
 * between operations but the loaded library table, the directory and the container name.
 */
#include "provider_calls.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "provider/crypto_pro_api.h"

namespace bench {
namespace {

using namespace zolvane;

// The certificate encoding sits in the low word and the message encoding in the high word, so one
// value serves both families of calls.
constexpr DWORD ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The hash of the benchmark container's key, GOST R 34.10-2012 with 256 bits.
constexpr const char* HASH_OID = "1.2.643.7.1.1.2.2";

// Has to be called straight after the failing call, before another provider call can replace the
// last error. The code is formatted before the throw, because unwinding runs the releases, which
// call the provider again.
[[noreturn]] void refused(const CryptoProApi& api, const char* what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X",
                  static_cast<unsigned>(const_cast<CryptoProApi&>(api).GetLastError()));
    throw std::runtime_error(std::string("provider refused ") + what + ": " + code);
}

// Releases a handle with the entry point given, on every path.
template <typename Handle, typename Release>
class Owned {
public:
    // Declared empty before the handle is acquired, so a failed acquisition releases nothing.
    // Objects are destroyed in reverse order of declaration, so a handle that depends on another
    // must be declared after it.
    Owned(Release release) : release_(release) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (handle_ != Handle{}) release_(handle_);
    }
    // For an output parameter or one assignment. Use it once, while the holder is empty, since
    // overwriting a handle would lose it without a release.
    Handle* put() { return &handle_; }
    Handle get() const { return handle_; }

private:
    Handle handle_{};
    Release release_;
};

// Variable-size output in the provider's two calls.
template <typename Call>
std::string fetch(const CryptoProApi& api, const char* what, Call call) {
    // The first call has no buffer and asks for the size; the second fills the string. The size
    // passed in is the room available and the size passed back is what was written, which may be
    // less, hence the final resize.
    DWORD size = 0;
    if (!call(nullptr, &size)) refused(api, what);
    std::string out(size, '\0');
    if (!call(reinterpret_cast<BYTE*>(out.data()), &size)) refused(api, what);
    out.resize(size);
    return out;
}

// The same memory under another type, not a copy, so the bytes have to outlive the call that uses
// them.
const BYTE* bytesOf(Bytes bytes) { return reinterpret_cast<const BYTE*>(bytes.data()); }

}  // namespace

// The library table is built from the member directory_, so that member has to be declared before
// api_: members are initialised in declaration order, not in the order written here.
ProviderCalls::ProviderCalls(const std::string& directory, std::string container)
    : directory_(directory),
      container_(std::move(container)),
      api_(std::make_unique<CryptoProApi>(directory_.c_str())) {
    if (!api_->cspAvailable()) {
        throw std::runtime_error("no provider libraries in " + directory_);
    }
}

// Defined here because destroying a unique_ptr needs the complete type, which this file includes.
ProviderCalls::~ProviderCalls() = default;

std::string ProviderCalls::hash(const std::vector<Bytes>& pieces) const {
    CryptoProApi& api = *api_;
    const auto releaseContext = [&](HCRYPTPROV h) { api.CryptReleaseContext(h, 0); };
    const auto releaseHash = [&](HCRYPTHASH h) { api.CryptDestroyHash(h); };
    Owned<HCRYPTPROV, decltype(releaseContext)> context(releaseContext);
    // CRYPT_VERIFYCONTEXT opens the provider without a key container, which is enough for hashing.
    // CRYPT_SILENT makes a call fail instead of showing a window.
    if (!api.CryptAcquireContextA(context.put(), nullptr, GOST_PROVIDER_NAME, PROV_GOST_2012_256,
                                  CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        refused(api, "CryptAcquireContextA");
    }
    // Declared after the context, so the hash object is destroyed first.
    Owned<HCRYPTHASH, decltype(releaseHash)> hashObject(releaseHash);
    if (!api.CryptCreateHash(context.get(), CALG_GR3411_2012_256, 0, 0, hashObject.put())) {
        refused(api, "CryptCreateHash");
    }
    // The pieces go into one hash in order, so the result equals that of the joined bytes. Each
    // length is passed as a DWORD and must fit 32 bits.
    for (Bytes piece : pieces) {
        if (!api.CryptHashData(hashObject.get(), bytesOf(piece), static_cast<DWORD>(piece.size()),
                               0)) {
            refused(api, "CryptHashData");
        }
    }
    // Reading the value finishes the hash; no more data can be added after this.
    const std::string value = fetch(api, "CryptGetHashParam", [&](BYTE* out, DWORD* size) {
        return api.CryptGetHashParam(hashObject.get(), HP_HASHVAL, out, size, 0) != 0;
    });
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    // The byte has to be unsigned, or values from 0x80 up would give a negative index. 0xAF
    // becomes "AF".
    for (unsigned char byte : value) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string ProviderCalls::sign(Bytes content, bool attached) const {
    CryptoProApi& api = *api_;
    const auto releaseContext = [&](HCRYPTPROV h) { api.CryptReleaseContext(h, 0); };
    const auto releaseKey = [&](HCRYPTKEY h) { api.CryptDestroyKey(h); };
    const auto releaseCert = [&](PCCERT_CONTEXT h) { api.CertFreeCertificateContext(h); };
    const auto releaseMessage = [&](HCRYPTMSG h) { api.CryptMsgClose(h); };

    Owned<HCRYPTPROV, decltype(releaseContext)> context(releaseContext);
    // Names the container this time, because signing needs its private key.
    if (!api.CryptAcquireContextA(context.put(), container_.c_str(), GOST_PROVIDER_NAME,
                                  PROV_GOST_2012_256, CRYPT_SILENT)) {
        refused(api, "CryptAcquireContextA");
    }
    Owned<HCRYPTKEY, decltype(releaseKey)> key(releaseKey);
    if (!api.CryptGetUserKey(context.get(), AT_KEYEXCHANGE, key.put())) {
        refused(api, "CryptGetUserKey");
    }
    // The certificate is read from the container next to its key, so signing needs no certificate
    // store.
    const std::string der = fetch(api, "CryptGetKeyParam", [&](BYTE* out, DWORD* size) {
        return api.CryptGetKeyParam(key.get(), KP_CERTIFICATE, out, size, 0) != 0;
    });
    Owned<PCCERT_CONTEXT, decltype(releaseCert)> certificate(releaseCert);
    *certificate.put() =
        api.CertCreateCertificateContext(ENCODING, bytesOf(der), static_cast<DWORD>(der.size()));
    if (certificate.get() == nullptr) refused(api, "CertCreateCertificateContext");

    // The structures start zeroed and give their own size, as CryptoAPI requires; optional fields
    // stay unset. They hold pointers and handles, not copies, so the certificate and the context
    // must live until the message is finished.
    CMSG_SIGNER_ENCODE_INFO signer{};
    signer.cbSize = sizeof signer;
    signer.pCertInfo = certificate.get()->pCertInfo;
    signer.hCryptProv = context.get();
    signer.dwKeySpec = AT_KEYEXCHANGE;
    signer.HashAlgorithm.pszObjId = const_cast<char*>(HASH_OID);
    // Puts the signer's certificate into the message, which is where verify looks for it.
    CERT_BLOB blob{certificate.get()->cbCertEncoded, certificate.get()->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO info{};
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    info.cCertEncoded = 1;
    info.rgCertEncoded = &blob;

    // Declared last, so the message is closed before the certificate, key and context it refers
    // to.
    Owned<HCRYPTMSG, decltype(releaseMessage)> message(releaseMessage);
    *message.put() = api.CryptMsgOpenToEncode(ENCODING, attached ? 0 : CMSG_DETACHED_FLAG,
                                              CMSG_SIGNED, &info, nullptr, nullptr);
    if (message.get() == nullptr) refused(api, "CryptMsgOpenToEncode");
    // TRUE marks the last piece. The whole content goes in at once, and the encoded message can be
    // read only after this call.
    if (!api.CryptMsgUpdate(message.get(), bytesOf(content), static_cast<DWORD>(content.size()),
                            TRUE)) {
        refused(api, "CryptMsgUpdate");
    }
    return fetch(api, "CryptMsgGetParam", [&](BYTE* out, DWORD* size) {
        return api.CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, out, size) != 0;
    });
}

// Returns false for a signature that does not match, a message without signers or a signer whose
// certificate is not in the message. A message the provider can't decode, or another failed call,
// throws instead.
bool ProviderCalls::verify(Bytes messageBytes, Bytes content, bool detached,
                           std::string& certificateDer) const {
    CryptoProApi& api = *api_;
    const auto releaseMessage = [&](HCRYPTMSG h) { api.CryptMsgClose(h); };
    const auto releaseStore = [&](HCERTSTORE h) { api.CertCloseStore(h, 0); };
    const auto releaseCert = [&](PCCERT_CONTEXT h) { api.CertFreeCertificateContext(h); };

    Owned<HCRYPTMSG, decltype(releaseMessage)> message(releaseMessage);
    *message.put() = api.CryptMsgOpenToDecode(ENCODING, detached ? CMSG_DETACHED_FLAG : 0, 0, 0,
                                              nullptr, nullptr);
    if (message.get() == nullptr) refused(api, "CryptMsgOpenToDecode");
    if (!api.CryptMsgUpdate(message.get(), bytesOf(messageBytes),
                            static_cast<DWORD>(messageBytes.size()), TRUE)) {
        refused(api, "CryptMsgUpdate");
    }
    // A detached message takes two final updates: first the signature, then the content it covers.
    // For an attached one `content` is not used.
    if (detached && !api.CryptMsgUpdate(message.get(), bytesOf(content),
                                        static_cast<DWORD>(content.size()), TRUE)) {
        refused(api, "CryptMsgUpdate");
    }
    DWORD count = 0;
    DWORD size = sizeof count;
    if (!api.CryptMsgGetParam(message.get(), CMSG_CERT_COUNT_PARAM, 0, &count, &size)) {
        refused(api, "CryptMsgGetParam");
    }
    // A temporary store in memory, filled from the message itself, so the search for the signer
    // below does not touch the system's stores.
    Owned<HCERTSTORE, decltype(releaseStore)> store(releaseStore);
    *store.put() = api.CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (store.get() == nullptr) refused(api, "CertOpenStore");
    for (DWORD index = 0; index < count; ++index) {
        const std::string der = fetch(api, "CryptMsgGetParam", [&](BYTE* out, DWORD* length) {
            return api.CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, index, out, length) != 0;
        });
        Owned<PCCERT_CONTEXT, decltype(releaseCert)> certificate(releaseCert);
        *certificate.put() = api.CertCreateCertificateContext(ENCODING, bytesOf(der),
                                                              static_cast<DWORD>(der.size()));
        // The store keeps its own copy, so this context can be freed at the end of each round.
        // Replacing an existing entry lets a message carry the same certificate twice.
        if (certificate.get() == nullptr ||
            !api.CertAddCertificateContextToStore(store.get(), certificate.get(),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            refused(api, "CertAddCertificateContextToStore");
        }
    }
    DWORD signers = 0;
    // The size is both input and output, so it is set again before it is reused.
    size = sizeof signers;
    if (!api.CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size)) {
        refused(api, "CryptMsgGetParam");
    }
    // Without this start a message with no signers would pass, as the loop would have nothing to
    // reject.
    bool valid = signers > 0;
    for (DWORD index = 0; index < signers; ++index) {
        // The id is a structure whose pointers lead into this same buffer, so the string has to
        // stay alive and unmoved until the lookup is done.
        const std::string id = fetch(api, "CryptMsgGetParam", [&](BYTE* out, DWORD* length) {
            return api.CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_ID_PARAM, index, out,
                                        length) != 0;
        });
        Owned<PCCERT_CONTEXT, decltype(releaseCert)> certificate(releaseCert);
        *certificate.put() = api.CertFindCertificateInStore(store.get(), ENCODING, 0,
                                                            CERT_FIND_CERT_ID, id.data(), nullptr);
        if (certificate.get() == nullptr) return false;
        // Filled before the signature is checked, so a certificate here does not mean the result
        // is true. With several signers the last one found remains.
        certificateDer.assign(reinterpret_cast<const char*>(certificate.get()->pbCertEncoded),
                              certificate.get()->cbCertEncoded);
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para;
        std::memset(&para, 0, sizeof para);
        para.cbSize = sizeof para;
        // Ties the check to this signer's entry; the signer type says that pvSigner is a
        // certificate context.
        para.dwSignerIndex = index;
        para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
        para.pvSigner = const_cast<CERT_CONTEXT*>(certificate.get());
        // After one failure the remaining signatures are no longer checked, but the loop still
        // looks up their certificates. One bad signer makes the whole result false.
        valid =
            valid && api.CryptMsgControl(message.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para);
    }
    return valid;
}

}  // namespace bench

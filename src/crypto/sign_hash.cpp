// "hash", "simple-sign" and "sign-hash": operations on hash values rather than whole messages.
#include <string>
#include <utility>

#include "crypto/algorithms.h"
#include "crypto/cades_signing.h"
#include "crypto/crypto.h"
#include "crypto/provider_results.h"
#include "crypto/running_hash.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// PKCS #7 data: what a CAdES signature over a hash says it covers.
constexpr char DATA_CONTENT_TYPE[] = "1.2.840.113549.1.7.1";

json invalidData() { return errorReply(ErrorCode::INVALID_DATA_BASE64); }

std::string base64Of(const ProviderBuffer& bytes, DWORD length) {
    return base64_encode(bytes.get(), length);
}

}  // namespace

// Streams the decoded bytes block by block, so the whole document is never decoded at once here. A
// refused block needs no handling on the spot: RunningHash remembers it and value returns it.
// Completeness was checked above, hence the plain true.
json Crypto::hash(Base64Input& data) const {
    if (!cryptoApi().cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    if (!data.isComplete()) return invalidData();
    RunningHash running;
    data.decodeInBlocks(DECODED_BLOCK, [&](const unsigned char* bytes, std::size_t length, bool) {
        return running.update(bytes, length);
    });
    return running.value(true);
}

// Hashes the data with the algorithm that suits the container's exchange key, signs that hash
// object, and replies with both the hash and the bare signature, not a CMS message.
json Crypto::SimpleSign(const std::string& container, const std::string& pin,
                        Base64Input& data) const {
    if (!cryptoApi().cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    if (!data.isComplete()) return invalidData();
    CryptoProApi& api = cryptoApi();
    const ContainerInitResult opened = InitializeContainer(container, pin);
    if (!opened.opened()) return errorReply(*opened.errorCode);
    const HProvGuard& context = opened.context;

    // Holds the key structure and also what its pointers refer to, so it must outlive every use of
    // keyInfo.
    ProviderBuffer publicKey;
    DWORD publicKeyLength = 0;
    // The structure's size is passed along because the bytes are read as that structure below.
    const FetchOutcome keyFetched = fetchProviderOutput(
        [&](BYTE* out, DWORD* size) {
            return api.CryptExportPublicKeyInfo(context.get(), AT_KEYEXCHANGE, ENCODING_TYPE,
                                                reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(out),
                                                size) != 0;
        },
        publicKey, publicKeyLength, sizeof(CERT_PUBLIC_KEY_INFO));
    if (auto failure = unfetchedReply(keyFetched, ErrorCode::GET_PUBLIC_KEY_INFO)) {
        return std::move(*failure);
    }
    const auto* keyInfo = reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(publicKey.get());
    // The key decides the hash: its algorithm identifier is mapped to the matching hash algorithm,
    // so the caller has no say in it.
    const ALG_ID algorithm = GetHashAlgorithmByPubliKeyAlgorithm(keyInfo->Algorithm.pszObjId);

    HHashGuard hashObject;
    if (!api.CryptCreateHash(context.get(), algorithm, 0, 0, hashObject.put())) {
        return providerFailure(ErrorCode::CREATE_HASH);
    }
    // Only this algorithm has its parameter set chosen here. It must be set before any data is
    // hashed, because it changes the result.
    if (algorithm == CALG_GR3411 &&
        !api.CryptSetHashParam(hashObject.get(), HP_OID,
                               reinterpret_cast<const BYTE*>(GOST94_CRYPTOPRO_PARAMSET), 0)) {
        return providerFailure(ErrorCode::SET_HASH_PARAM);
    }
    if (!HashDecoded(hashObject.get(), data)) return providerFailure(ErrorCode::HASH_DATA);
    ProviderBuffer value;
    DWORD valueLength = 0;
    // Reading the value finishes the hash, so all data must be in by now; the object can still be
    // signed afterwards.
    if (!GetHashValue(hashObject.get(), value, valueLength))
        return providerFailure(ErrorCode::GET_HASH);

    ProviderBuffer signature;
    DWORD signatureLength = 0;
    // The hash object itself is signed, not the bytes in value, and with the same AT_KEYEXCHANGE
    // key whose algorithm chose the hash.
    const FetchOutcome signatureFetched = fetchProviderOutput(
        [&](BYTE* out, DWORD* size) {
            return api.CryptSignHashA(hashObject.get(), AT_KEYEXCHANGE, nullptr, 0, out, size) != 0;
        },
        signature, signatureLength);
    if (auto failure = unfetchedReply(signatureFetched, ErrorCode::SIGN_HASH)) {
        return std::move(*failure);
    }
    json result = json::object();
    // Base64 here, unlike the reply of hash, which gives its value in hex.
    result["hash"] = base64Of(value, valueLength);
    result["sign"] = base64Of(signature, signatureLength);
    return CreateSuccessResponse(std::move(result));
}

// Signs a hash made elsewhere: the document itself is never seen, and the hash arrives as hex, not
// Base64.
json Crypto::SignHash(const std::string& container, const std::string& pin, const std::string& data,
                      const SignatureForm& form) const {
    CryptoProApi& api = cryptoApi();
    if (!api.cspAvailable() || !api.cadesAvailable()) return errorReply(ErrorCode::CSP_INIT);
    // Two hex digits make one byte, so 64 digits give the 32 bytes of a 256-bit hash. The lambda
    // below refers to this string, which therefore has to live until signWithCades returns.
    const std::string hashValue = hex_decode(data);
    return signWithCades(container, pin, form, ErrorCode::SIGN_HASH,
                         [&](CADES_SIGN_MESSAGE_PARA* para, CRYPT_DATA_BLOB** signedBlob) {
                             return api.CadesSignHash(
                                 para, reinterpret_cast<const BYTE*>(hashValue.data()),
                                 static_cast<DWORD>(hashValue.size()), DATA_CONTENT_TYPE,
                                 signedBlob);
                         });
}

}  // namespace zolvane

// "hash", "simple-sign" and "sign-hash": operations on hash values rather than whole messages.
#include <memory>
#include <string>
#include <utility>

#include "crypto/algorithms.h"
#include "crypto/crypto.h"
#include "crypto/provider_results.h"
#include "crypto/signing_key.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// The CryptoPro parameter set of GOST R 34.11-94: the 94 hash has no default the host may rely on.
constexpr char GOST94_CRYPTOPRO_PARAMSET[] = "1.2.643.2.2.30.1";
// PKCS #7 data: what a CAdES signature over a hash says it covers.
constexpr char DATA_CONTENT_TYPE[] = "1.2.840.113549.1.7.1";

json invalidData() { return errorReply(ErrorCode::INVALID_DATA_BASE64); }

std::string base64Of(const ProviderBuffer& bytes, DWORD length) {
    return base64_encode(bytes.get(), length);
}

// The blob CadesSignHash hands out: its data and the record itself are both LocalFree memory.
struct SignedBlobDeleter {
    void operator()(CRYPT_DATA_BLOB* blob) const noexcept {
        CryptoProApi& api = cryptoApi();
        api.LocalFree(blob->pbData);
        api.LocalFree(blob);
    }
};
using SignedBlob = std::unique_ptr<CRYPT_DATA_BLOB, SignedBlobDeleter>;

// The certificate of the personal store with the issuer and serial number of `certificate`.
PCCERT_CONTEXT findInStore(HCERTSTORE store, PCCERT_CONTEXT certificate) {
    CERT_ID id{};
    id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
    id.IssuerSerialNumber.Issuer = certificate->pCertInfo->Issuer;
    id.IssuerSerialNumber.SerialNumber = certificate->pCertInfo->SerialNumber;
    return cryptoApi().CertFindCertificateInStore(store, ENCODING_TYPE, 0, CERT_FIND_CERT_ID, &id,
                                                  nullptr);
}

}  // namespace

json Crypto::hash(Base64Input& data) const {
    if (!cryptoApi().cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    if (!data.isComplete()) return invalidData();
    CryptoProApi& api = cryptoApi();
    HProvGuard context;
    if (!AcquireVerificationContext(context)) return providerFailure(ErrorCode::CSP_INIT);
    HHashGuard hashObject;
    if (!api.CryptCreateHash(context.get(), CALG_GR3411_2012_256, 0, 0, hashObject.put())) {
        return providerFailure(ErrorCode::CREATE_HASH);
    }
    if (!HashDecoded(hashObject.get(), data)) return providerFailure(ErrorCode::HASH_DATA);
    ProviderBuffer value;
    DWORD length = 0;
    if (!GetHashValue(hashObject.get(), value, length))
        return providerFailure(ErrorCode::GET_HASH_VALUE);
    return CreateSuccessResponse(hex_encode(value.get(), length));
}

json Crypto::SimpleSign(const std::string& container, const std::string& pin,
                        Base64Input& data) const {
    if (!cryptoApi().cspAvailable()) return errorReply(ErrorCode::CSP_INIT);
    if (!data.isComplete()) return invalidData();
    CryptoProApi& api = cryptoApi();
    const ContainerInitResult opened = InitializeContainer(container, pin);
    if (!opened.opened()) return errorReply(*opened.errorCode);
    const HProvGuard& context = opened.context;

    ProviderBuffer publicKey;
    DWORD publicKeyLength = 0;
    switch (fetchProviderOutput(
        [&](BYTE* out, DWORD* size) {
            return api.CryptExportPublicKeyInfo(context.get(), AT_KEYEXCHANGE, ENCODING_TYPE,
                                                reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(out),
                                                size) != 0;
        },
        publicKey, publicKeyLength, sizeof(CERT_PUBLIC_KEY_INFO))) {
        case FetchOutcome::fetched:
            break;
        case FetchOutcome::refused:
            return providerFailure(ErrorCode::GET_PUBLIC_KEY_INFO);
        case FetchOutcome::outOfMemory:
            return errorReply(ErrorCode::OUT_OF_MEMORY);
        case FetchOutcome::tooShort:
            return errorReply(ErrorCode::GET_PUBLIC_KEY_INFO);
    }
    const auto* keyInfo = reinterpret_cast<const CERT_PUBLIC_KEY_INFO*>(publicKey.get());
    const ALG_ID algorithm = GetHashAlgorithmByPubliKeyAlgorithm(keyInfo->Algorithm.pszObjId);

    HHashGuard hashObject;
    if (!api.CryptCreateHash(context.get(), algorithm, 0, 0, hashObject.put())) {
        return providerFailure(ErrorCode::CREATE_HASH);
    }
    if (algorithm == CALG_GR3411 &&
        !api.CryptSetHashParam(hashObject.get(), HP_OID,
                               reinterpret_cast<const BYTE*>(GOST94_CRYPTOPRO_PARAMSET), 0)) {
        return providerFailure(ErrorCode::SET_HASH_PARAM);
    }
    if (!HashDecoded(hashObject.get(), data)) return providerFailure(ErrorCode::HASH_DATA);
    ProviderBuffer value;
    DWORD valueLength = 0;
    if (!GetHashValue(hashObject.get(), value, valueLength))
        return providerFailure(ErrorCode::GET_HASH);

    ProviderBuffer signature;
    DWORD signatureLength = 0;
    switch (fetchProviderOutput(
        [&](BYTE* out, DWORD* size) {
            return api.CryptSignHashA(hashObject.get(), AT_KEYEXCHANGE, nullptr, 0, out, size) != 0;
        },
        signature, signatureLength)) {
        case FetchOutcome::fetched:
            break;
        case FetchOutcome::refused:
            return providerFailure(ErrorCode::SIGN_HASH);
        case FetchOutcome::outOfMemory:
            return errorReply(ErrorCode::OUT_OF_MEMORY);
        case FetchOutcome::tooShort:
            // An empty signature is none.
            return errorReply(ErrorCode::SIGN_HASH);
    }
    json result = json::object();
    result["hash"] = base64Of(value, valueLength);
    result["sign"] = base64Of(signature, signatureLength);
    return CreateSuccessResponse(std::move(result));
}

json Crypto::SignHash(const std::string& container, const std::string& pin,
                      const std::string& data) const {
    CryptoProApi& api = cryptoApi();
    if (!api.cspAvailable() || !api.cadesAvailable()) return errorReply(ErrorCode::CSP_INIT);
    const ContainerInitResult opened = InitializeContainer(container, pin);
    if (!opened.opened()) return errorReply(*opened.errorCode);

    const HCertStoreGuard store(api.CertOpenSystemStoreA(0, "MY"));
    if (!store) return providerFailure(ErrorCode::OPEN_STORE);
    const SigningKey signing = openSigningKey(opened.context.get(), RefusedCertificate::codeOnly);
    if (signing.failure) return *signing.failure;
    const CertContextGuard installed(findInStore(store.get(), signing.certificate.get()));
    if (!installed) return providerFailure(ErrorCode::CERT_NOT_FOUND);

    // Only whether the key behind the installed certificate is reachable matters here; the
    // CAdES library finds it again itself.
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE keyProvider = 0;
    DWORD keySpec = 0;
    BOOL callerFrees = FALSE;
    if (!api.CryptAcquireCertificatePrivateKey(installed.get(), 0, nullptr, &keyProvider, &keySpec,
                                               &callerFrees)) {
        return providerFailure(ErrorCode::CERT_PRIVATE_KEY);
    }
    const HProvGuard keyContext(callerFrees ? keyProvider : 0);

    const std::string hashValue = hex_decode(data);
    PCCERT_CONTEXT messageCertificates[] = {installed.get()};
    CRYPT_SIGN_MESSAGE_PARA signPara{};
    signPara.cbSize = sizeof signPara;
    signPara.dwMsgEncodingType = ENCODING_TYPE;
    signPara.pSigningCert = installed.get();
    // The provider only reads the OID; the record's member is not const in the published form.
    signPara.HashAlgorithm.pszObjId = const_cast<char*>(GetHashAlgorithmOIDByPubliKeyAlgorithm(
        installed.get()->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId));
    signPara.cMsgCert = 1;
    signPara.rgpMsgCert = messageCertificates;
    CADES_SIGN_PARA cadesPara{};
    cadesPara.dwSize = sizeof cadesPara;
    cadesPara.dwCadesType = CADES_BES;
    CADES_SIGN_MESSAGE_PARA messagePara{};
    messagePara.dwSize = sizeof messagePara;
    messagePara.pSignMessagePara = &signPara;
    messagePara.pCadesSignPara = &cadesPara;

    CRYPT_DATA_BLOB* signedBlob = nullptr;
    const BOOL signedOk =
        api.CadesSignHash(&messagePara, reinterpret_cast<const BYTE*>(hashValue.data()),
                          static_cast<DWORD>(hashValue.size()), DATA_CONTENT_TYPE, &signedBlob);
    const SignedBlob owned(signedBlob);
    if (!signedOk) return providerFailure(ErrorCode::SIGN_HASH);
    // A success that hands out no message is no signature.
    if (owned == nullptr) return errorReply(ErrorCode::SIGN_HASH);
    return CreateSuccessResponse(base64_encode(owned->pbData, owned->cbData));
}

}  // namespace zolvane

#include "crypto/cades_signing.h"

#include <memory>

#include "crypto/algorithms.h"
#include "crypto/crypto.h"
#include "crypto/provider_results.h"
#include "crypto/signing_key.h"
#include "encoding/base64.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// The blob the CAdES library hands out: its data and the record itself are both LocalFree
// memory.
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

// The URL is printable ASCII, so each character is its own wide character.
CadesSignPara::CadesSignPara(const SignatureForm& form)
    : address_(form.tspUrl.begin(), form.tspUrl.end()) {
    tsp_.dwSize = sizeof tsp_;
    tsp_.wszUri = address_.c_str();
    cades_.dwSize = sizeof cades_;
    cades_.dwCadesType = form.cadesType;
    if (form.longTerm()) cades_.pTspConnectionPara = &tsp_;
}

json signWithCades(const std::string& container, const std::string& pin, const SignatureForm& form,
                   ErrorCode failure, const CadesSigningCall& call) {
    CryptoProApi& api = cryptoApi();
    const ContainerInitResult opened = Crypto::InitializeContainer(container, pin);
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
    CadesSignPara cadesPara(form);
    CADES_SIGN_MESSAGE_PARA messagePara{};
    messagePara.dwSize = sizeof messagePara;
    messagePara.pSignMessagePara = &signPara;
    messagePara.pCadesSignPara = cadesPara.get();

    CRYPT_DATA_BLOB* signedBlob = nullptr;
    const BOOL signedOk = call(&messagePara, &signedBlob);
    const SignedBlob owned(signedBlob);
    if (!signedOk) return signingFailure(form, failure);
    // A success that hands out no message is no signature.
    if (owned == nullptr) return errorReply(failure);
    return Crypto::CreateSuccessResponse(base64_encode(owned->pbData, owned->cbData));
}

}  // namespace zolvane

// Raising a signer of a decoded message: the time-stamp and the long-term values are added to
// a copy of the message, which replaces it only once both are there.
#include <openssl/cms.h>
#include <openssl/err.h>

#include "devcsp/lib/core/cades.h"
#include "devcsp/lib/core/cms_der.h"
#include "devcsp/lib/core/cms_message.h"
#include "devcsp/lib/core/cms_verify.h"
#include "devcsp/lib/core/msg_codes.h"
#include "devcsp/lib/services/long_term_values.h"
#include "devcsp/lib/services/signature_timestamp.h"

namespace devcsp {
namespace {

// What devcsp reads of the record: the form and its authority; nothing else is taken.
Status readEnhanceRecord(const CADES_SIGN_PARA* cades, std::string& url) {
    if (cades == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (cades->dwSize < sizeof(CADES_SIGN_PARA)) {
        return E_INVALIDARG;
    }
    if (cades->dwCadesType != CADES_T && cades->dwCadesType != CADES_X_LONG_TYPE_1) {
        return E_INVALIDARG;
    }
    if (cades->pSignerCert != nullptr || cades->szHashAlgorithm != nullptr ||
        cades->hAdditionalStore != nullptr || cades->pProxyPara != nullptr ||
        cades->pCadesExtraPara != nullptr) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    return timestampServiceOf(cades, url);
}

Status raise(CMS_ContentInfo* cms, CMS_SignerInfo* signer, DWORD cadesType,
             const std::string& url) {
    // Without signed attributes the signature value covers the content alone, and nothing
    // binds the signer's certificate: that is no CAdES signature to raise.
    if (CMS_signed_get_attr_count(signer) <= 0) {
        ERR_clear_error();
        return kAuthAttrMissing;
    }
    const bool stamped = signatureTimestampOf(signer).has_value();
    const bool longTerm = hasLongTermValues(signer);
    if (longTerm || (stamped && cadesType == CADES_T)) {
        return CRYPT_E_EXISTS;
    }
    const GostHash* hash = nullptr;
    if (const Status status = signerHash(signer, hash); status != kOk) {
        return status;
    }
    X509Ptr certificate;
    if (cadesType == CADES_X_LONG_TYPE_1) {
        certificate = signerCertificate(cms, signer);
        if (certificate == nullptr) {
            return CRYPT_E_NOT_FOUND;
        }
    }
    if (!stamped) {
        if (const Status status = addSignatureTimestamp(signer, *hash, url); status != kOk) {
            return status;
        }
    }
    if (cadesType == CADES_X_LONG_TYPE_1) {
        return addLongTermValues(signer, certificate.get(), *hash, url);
    }
    return kOk;
}

}  // namespace

Status cadesMsgEnhanceSignature(HCRYPTMSG handle, DWORD signerIndex, const CADES_SIGN_PARA* cades) {
    const auto message = findMessage(handle);
    if (message == nullptr) {
        return E_INVALIDARG;
    }
    std::string url;
    if (const Status status = readEnhanceRecord(cades, url); status != kOk) {
        return status;
    }
    const DWORD cadesType = cades->dwCadesType;
    return message->changeSigner(signerIndex, [&](CMS_ContentInfo* cms, CMS_SignerInfo* signer) {
        return raise(cms, signer, cadesType, url);
    });
}

}  // namespace devcsp

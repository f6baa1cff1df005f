#include <openssl/err.h>

#include "devcsp/lib/core/cades.h"
#include "devcsp/lib/core/certificate.h"
#include "devcsp/lib/core/cms_verify.h"
#include "devcsp/lib/core/context.h"
#include "devcsp/lib/services/long_term_values.h"
#include "devcsp/lib/services/signature_timestamp.h"

namespace devcsp {
namespace {

// One handed-out verification information, with the signing time it points to. The
// certificate context it holds is released by cadesFreeVerificationInfo, never by the
// destructor: at process exit the tables go in no particular order.
struct VerificationInfo {
    CADES_VERIFICATION_INFO record{};
    FILETIME signingTime{};
    FILETIME timestampTime{};
};

Registry<VerificationInfo, ObjectKind::Verification>& verificationInfos() {
    static Registry<VerificationInfo, ObjectKind::Verification> registry;
    return registry;
}

Status checkRecords(const CADES_VERIFY_MESSAGE_PARA* para) {
    if (para->dwSize != sizeof(CADES_VERIFY_MESSAGE_PARA)) {
        return E_INVALIDARG;
    }
    const CRYPT_VERIFY_MESSAGE_PARA* verify = para->pVerifyMessagePara;
    const CADES_VERIFICATION_PARA* cades = para->pCadesVerifyPara;
    if (verify == nullptr || cades == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (verify->cbSize != sizeof(CRYPT_VERIFY_MESSAGE_PARA) ||
        !isMessageEncoding(verify->dwMsgAndCertEncodingType) ||
        cades->dwSize < sizeof(CADES_VERIFICATION_PARA) || cades->pMessageContentHash != nullptr ||
        cades->bReserved2 != 0 || cades->pReserved3 != nullptr) {
        return E_INVALIDARG;
    }
    if (verify->hCryptProv != 0 && findContext(verify->hCryptProv) == nullptr) {
        return NTE_BAD_UID;
    }
    // The signer certificate comes from the message; CAdES-BES, CAdES-T and X Long Type 1 are
    // the forms checked.
    if (verify->pfnGetSignerCertificate != nullptr || cades->pProxyPara != nullptr ||
        cades->hStore != nullptr ||
        (cades->dwCadesType != CADES_DEFAULT && cades->dwCadesType != CADES_BES &&
         cades->dwCadesType != CADES_T && cades->dwCadesType != CADES_X_LONG_TYPE_1)) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    return kOk;
}

}  // namespace

Status cadesVerifyHash(const CADES_VERIFY_MESSAGE_PARA* para, DWORD signerIndex,
                       const BYTE* signature, DWORD signatureSize, const BYTE* hash, DWORD hashSize,
                       const CRYPT_ALGORITHM_IDENTIFIER* hashAlgorithm,
                       CADES_VERIFICATION_INFO** info) {
    if (info == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *info = nullptr;
    if (para == nullptr || hashAlgorithm == nullptr ||
        (signature == nullptr && signatureSize != 0) || (hash == nullptr && hashSize != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (const Status status = checkRecords(para); status != kOk) {
        return status;
    }
    // The hash is compared as it is; the algorithm that made it is the signer's own.
    if (hashAlgorithm->pszObjId == nullptr || gostHashByOid(hashAlgorithm->pszObjId) == nullptr) {
        return NTE_BAD_ALGID;
    }
    CmsPtr cms;
    const ByteView message = signatureSize == 0 ? ByteView() : ByteView(signature, signatureSize);
    if (const Status status = decodeSignedData(message, cms); status != kOk) {
        return status;
    }
    CMS_SignerInfo* signer = nullptr;
    if (const Status status = signerAt(cms.get(), signerIndex, signer); status != kOk) {
        return status;
    }
    auto made = std::make_shared<VerificationInfo>();
    made->record.dwSize = sizeof(CADES_VERIFICATION_INFO);
    if (const auto time = signingTimeOf(signer)) {
        made->signingTime = *time;
        made->record.pSigningTime = &made->signingTime;
    }
    const X509Ptr certificate = signerCertificate(cms.get(), signer);
    std::shared_ptr<const Certificate> decoded;
    const auto der = certificate == nullptr ? std::nullopt : certificateDer(certificate.get());
    if (!der || Certificate::decode(*der, decoded) != kOk) {
        made->record.dwStatus = CADES_VERIFY_SIGNER_NOT_FOUND;
    } else {
        EVP_PKEY* key = X509_get0_pubkey(certificate.get());
        ERR_clear_error();
        const bool good =
            key != nullptr && verifySigner(signer, ByteView(hash, hashSize), key) == kOk;
        made->record.dwStatus = good ? CADES_VERIFY_SUCCESS : CADES_VERIFY_BAD_SIGNATURE;
        made->record.pSignerCert = handOut(std::move(decoded), std::string(), nullptr, 0);
    }
    // A signature-time-stamp that is there is checked whatever form was asked for; one that
    // is missing fails only a check as CAdES-T.
    const auto timestamp = signatureTimestampOf(signer);
    if (timestamp && timestamp->time) {
        made->timestampTime = *timestamp->time;
        made->record.pSignatureTimeStampTime = &made->timestampTime;
    }
    const DWORD asked = para->pCadesVerifyPara->dwCadesType;
    if (made->record.dwStatus == CADES_VERIFY_SUCCESS &&
        (timestamp ? !timestamp->valid : asked == CADES_T || asked == CADES_X_LONG_TYPE_1)) {
        made->record.dwStatus = CADES_VERIFY_NO_VALID_SIGNATURE_TIMESTAMP;
    }
    // Long-term values that are there are checked too; missing ones fail a check as XLT1.
    if (made->record.dwStatus == CADES_VERIFY_SUCCESS &&
        (hasLongTermValues(signer) || asked == CADES_X_LONG_TYPE_1)) {
        made->record.dwStatus = checkLongTermValues(signer, certificate.get());
    }
    CADES_VERIFICATION_INFO* handle = &made->record;
    verificationInfos().add(handle, std::move(made));
    *info = handle;
    return kOk;
}

Status cadesFreeVerificationInfo(CADES_VERIFICATION_INFO* info) {
    const auto held = verificationInfos().find(info);
    if (held == nullptr) {
        return E_INVALIDARG;
    }
    // A null pSignerCert, left when no certificate was found, needs no release. If the caller has
    // already freed the context itself, the information is still removed below and the call
    // returns E_INVALIDARG.
    const bool certificateLive =
        held->record.pSignerCert == nullptr || certContexts().remove(held->record.pSignerCert);
    verificationInfos().remove(info);
    return certificateLive ? kOk : E_INVALIDARG;
}

}  // namespace devcsp

// libcades.so: the CAdES entry points over devcsp's core, which libcapi20.so shares, so that
// certificate contexts, LocalFree memory, the last error and the leak report are one for both.
#include "devcsp/lib/cades/exports.h"
#include "devcsp/lib/core/cades.h"

BOOL CadesSignHash(CADES_SIGN_MESSAGE_PARA* pSignPara, const BYTE* pbHash, DWORD cbHash,
                   const char* pszInnerContentObjID, CRYPT_DATA_BLOB** ppSignedBlob) {
    return devcsp::runEntry(
        "CadesSignHash", std::nullopt,
        [&] {
            return devcsp::cadesSignHash(pSignPara, pbHash, cbHash, pszInnerContentObjID,
                                         ppSignedBlob);
        },
        devcsp::nothingAt(ppSignedBlob));
}

BOOL CadesVerifyHash(CADES_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                     const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob, const BYTE* pbHash,
                     DWORD cbHash, CRYPT_ALGORITHM_IDENTIFIER* pHashAlgorithm,
                     CADES_VERIFICATION_INFO** ppVerificationInfo) {
    return devcsp::runEntry(
        "CadesVerifyHash", std::nullopt,
        [&] {
            return devcsp::cadesVerifyHash(pVerifyPara, dwSignerIndex, pbDetachedSignBlob,
                                           cbDetachedSignBlob, pbHash, cbHash, pHashAlgorithm,
                                           ppVerificationInfo);
        },
        devcsp::nothingAt(ppVerificationInfo));
}

BOOL CadesFreeVerificationInfo(CADES_VERIFICATION_INFO* pVerificationInfo) {
    return devcsp::runEntry("CadesFreeVerificationInfo", std::nullopt,
                            [&] { return devcsp::cadesFreeVerificationInfo(pVerificationInfo); });
}

BOOL CadesMsgEnhanceSignature(HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex,
                              CADES_SIGN_PARA* pCadesSignPara) {
    return devcsp::runEntry("CadesMsgEnhanceSignature", std::nullopt, [&] {
        return devcsp::cadesMsgEnhanceSignature(hCryptMsg, dwSignatureIndex, pCadesSignPara);
    });
}

BOOL CadesSignMessage(CADES_SIGN_MESSAGE_PARA* pSignPara, BOOL fDetachedSignature,
                      DWORD cToBeSigned, const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                      CRYPT_DATA_BLOB** ppSignedBlob) {
    return devcsp::runEntry(
        "CadesSignMessage", std::nullopt,
        [&] {
            return devcsp::cadesSignMessage(pSignPara, fDetachedSignature, cToBeSigned,
                                            rgpbToBeSigned, rgcbToBeSigned, ppSignedBlob);
        },
        devcsp::nothingAt(ppSignedBlob));
}

/* A test-only CAdES library: the three entry points, each failing. It lets the loader's
 * tests see a CAdES library present without a real one. */
#include "provider/cryptoapi.h"

BOOL CadesSignHash(CADES_SIGN_MESSAGE_PARA* pSignPara, const BYTE* pbHash, DWORD cbHash,
                   const char* pszInnerContentObjID, CRYPT_DATA_BLOB** ppSignedBlob) {
    (void)pSignPara;
    (void)pbHash;
    (void)cbHash;
    (void)pszInnerContentObjID;
    *ppSignedBlob = 0;
    return 0;
}

BOOL CadesVerifyHash(CADES_VERIFY_MESSAGE_PARA* pVerifyPara, DWORD dwSignerIndex,
                     const BYTE* pbDetachedSignBlob, DWORD cbDetachedSignBlob, const BYTE* pbHash,
                     DWORD cbHash, CRYPT_ALGORITHM_IDENTIFIER* pHashAlgorithm,
                     CADES_VERIFICATION_INFO** ppVerificationInfo) {
    (void)pVerifyPara;
    (void)dwSignerIndex;
    (void)pbDetachedSignBlob;
    (void)cbDetachedSignBlob;
    (void)pbHash;
    (void)cbHash;
    (void)pHashAlgorithm;
    *ppVerificationInfo = 0;
    return 0;
}

BOOL CadesFreeVerificationInfo(CADES_VERIFICATION_INFO* pVerificationInfo) {
    (void)pVerificationInfo;
    return 0;
}

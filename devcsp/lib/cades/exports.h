// The five entry points libcades.so exports, with C linkage and default visibility; each
// declaration is checked against the function-pointer type the host resolves it by.
#pragma once

#include <type_traits>

#include "provider/cryptoapi.h"

#define DEVCSP_CADES_EXPORT extern "C" __attribute__((visibility("default")))

DEVCSP_CADES_EXPORT BOOL CadesSignHash(CADES_SIGN_MESSAGE_PARA* pSignPara, const BYTE* pbHash,
                                       DWORD cbHash, const char* pszInnerContentObjID,
                                       CRYPT_DATA_BLOB** ppSignedBlob);
DEVCSP_CADES_EXPORT BOOL CadesVerifyHash(CADES_VERIFY_MESSAGE_PARA* pVerifyPara,
                                         DWORD dwSignerIndex, const BYTE* pbDetachedSignBlob,
                                         DWORD cbDetachedSignBlob, const BYTE* pbHash, DWORD cbHash,
                                         CRYPT_ALGORITHM_IDENTIFIER* pHashAlgorithm,
                                         CADES_VERIFICATION_INFO** ppVerificationInfo);
DEVCSP_CADES_EXPORT BOOL CadesFreeVerificationInfo(CADES_VERIFICATION_INFO* pVerificationInfo);
DEVCSP_CADES_EXPORT BOOL CadesMsgEnhanceSignature(HCRYPTMSG hCryptMsg, DWORD dwSignatureIndex,
                                                  CADES_SIGN_PARA* pCadesSignPara);
DEVCSP_CADES_EXPORT BOOL CadesSignMessage(CADES_SIGN_MESSAGE_PARA* pSignPara,
                                          BOOL fDetachedSignature, DWORD cToBeSigned,
                                          const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                                          CRYPT_DATA_BLOB** ppSignedBlob);

static_assert(std::is_same_v<decltype(&CadesSignHash), PFN_CadesSignHash>);
static_assert(std::is_same_v<decltype(&CadesVerifyHash), PFN_CadesVerifyHash>);
static_assert(std::is_same_v<decltype(&CadesFreeVerificationInfo), PFN_CadesFreeVerificationInfo>);
static_assert(std::is_same_v<decltype(&CadesMsgEnhanceSignature), PFN_CadesMsgEnhanceSignature>);
static_assert(std::is_same_v<decltype(&CadesSignMessage), PFN_CadesSignMessage>);

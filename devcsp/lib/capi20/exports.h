// The forty CSP entry points libcapi20.so exports, with C linkage and default visibility;
// each declaration is checked against the function-pointer type the host resolves it by.
#pragma once

#include <type_traits>

#include "provider/cryptoapi.h"

// C linkage keeps each name unmangled, so it can be looked up by its plain name, and default
// visibility keeps it exported even in a build that hides symbols. The definitions don't repeat
// the macro: they take both properties from these declarations. A source file that defines an
// entry point must therefore include this header, or it would define a mangled C++ function
// instead.
#define DEVCSP_EXPORT extern "C" __attribute__((visibility("default")))

// Names ending in A work with narrow char strings. No wide counterpart is declared here.
DEVCSP_EXPORT BOOL CryptAcquireContextA(HCRYPTPROV* phProv, const char* szContainer,
                                        const char* szProvider, DWORD dwProvType, DWORD dwFlags);
DEVCSP_EXPORT BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
DEVCSP_EXPORT BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData,
                                     DWORD* pdwDataLen, DWORD dwFlags);
DEVCSP_EXPORT BOOL CryptSetProvParam(HCRYPTPROV hProv, DWORD dwParam, const BYTE* pbData,
                                     DWORD dwFlags);
// AT_KEYEXCHANGE is the one key spec accepted; another gives NTE_NO_KEY. The new handle is the
// caller's to pass to CryptDestroyKey.
DEVCSP_EXPORT BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
// KP_CERTIFICATE is the one parameter served, and dwFlags must be zero. A key without a
// certificate gives SCARD_E_NO_SUCH_CERTIFICATE, not an empty result.
DEVCSP_EXPORT BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                    DWORD dwFlags);
// Takes the handles of both CryptGetUserKey and CryptImportPublicKeyInfo. An unknown handle gives
// NTE_BAD_KEY.
DEVCSP_EXPORT BOOL CryptDestroyKey(HCRYPTKEY hKey);
// Call with a null pInfo to learn the size, then with a buffer of that size. The pointers in the
// filled record lead into that same buffer, so it must stay in place and outlive their use; a byte
// copy elsewhere would still point into the original.
DEVCSP_EXPORT BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                            DWORD dwKeySpec, DWORD dwCertEncodingType,
                                            CERT_PUBLIC_KEY_INFO* pInfo, DWORD* pcbInfo);
// hCryptProv must resolve to a context, though the import takes nothing else from it.
DEVCSP_EXPORT BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType,
                                            CERT_PUBLIC_KEY_INFO* pInfo, HCRYPTKEY* phKey);
// pvParameters must be null. On success *pfCallerFreeProvOrNCryptKey is set to TRUE, so the caller
// owns the provider handle and has to release it.
DEVCSP_EXPORT BOOL
CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                  DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);
// hKey and dwFlags must both be zero. The hash remembers hProv, and CryptSignHashA looks that
// context up again, so the context must still be open when the hash is signed.
DEVCSP_EXPORT BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                                   HCRYPTHASH* phHash);
// pbData may be null when dwDataLen is zero.
DEVCSP_EXPORT BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen,
                                 DWORD dwFlags);
// For HP_HASHVAL, a null pbData or a buffer that is too short reports the size and leaves the hash
// open for more data.
DEVCSP_EXPORT BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData,
                                     DWORD* pdwDataLen, DWORD dwFlags);
// There is no length argument, so the caller must supply enough data: a full digest of the hash's
// algorithm for HP_HASHVAL, zero-terminated text for HP_OID.
DEVCSP_EXPORT BOOL CryptSetHashParam(HCRYPTHASH hHash, DWORD dwParam, const BYTE* pbData,
                                     DWORD dwFlags);
DEVCSP_EXPORT BOOL CryptDestroyHash(HCRYPTHASH hHash);
// szDescription must be null and dwKeySpec must be AT_KEYEXCHANGE. A size query still opens the
// private key, because the size depends on the key's algorithm.
DEVCSP_EXPORT BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, const char* szDescription,
                                  DWORD dwFlags, BYTE* pbSignature, DWORD* pdwSigLen);
// dwSigLen must equal the signature size of the key's algorithm exactly; a longer buffer is not
// cut down but gives NTE_BAD_SIGNATURE.
DEVCSP_EXPORT BOOL CryptVerifySignatureA(HCRYPTHASH hHash, const BYTE* pbSignature, DWORD dwSigLen,
                                         HCRYPTKEY hPubKey, const char* szDescription,
                                         DWORD dwFlags);
// This call returns the handle itself where most others return a BOOL, so the caller tests for
// null. pszInnerContentObjID is not const because the parameter types must equal those of the
// host's pointer type.
DEVCSP_EXPORT HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags,
                                             DWORD dwMsgType, const void* pvMsgEncodeInfo,
                                             char* pszInnerContentObjID,
                                             CMSG_STREAM_INFO* pStreamInfo);
DEVCSP_EXPORT HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags,
                                             DWORD dwMsgType, HCRYPTPROV_LEGACY hCryptProv,
                                             CERT_INFO* pRecipientInfo,
                                             CMSG_STREAM_INFO* pStreamInfo);
DEVCSP_EXPORT BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData,
                                  BOOL fFinal);
DEVCSP_EXPORT BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex,
                                    void* pvData, DWORD* pcbData);
DEVCSP_EXPORT BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                                   const void* pvCtrlPara);
DEVCSP_EXPORT BOOL CryptMsgClose(HCRYPTMSG hCryptMsg);
DEVCSP_EXPORT PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                          const BYTE* pbCertEncoded,
                                                          DWORD cbCertEncoded);
DEVCSP_EXPORT BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
DEVCSP_EXPORT HCERTSTORE CertOpenStore(const char* lpszStoreProvider, DWORD dwEncodingType,
                                       HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                                       const void* pvPara);
DEVCSP_EXPORT HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY hProv,
                                              const char* szSubsystemProtocol);
DEVCSP_EXPORT BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
DEVCSP_EXPORT BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore,
                                                    PCCERT_CONTEXT pCertContext,
                                                    DWORD dwAddDisposition,
                                                    PCCERT_CONTEXT* ppStoreContext);
DEVCSP_EXPORT PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                        DWORD dwCertEncodingType, DWORD dwFindFlags,
                                                        DWORD dwFindType, const void* pvFindPara,
                                                        PCCERT_CONTEXT pPrevCertContext);
// hChainEngine and pvReserved must be null, and dwFlags may hold one revocation flag at most. A
// null pTime means the present time. The chain returned goes back through
// CertFreeCertificateChain.
DEVCSP_EXPORT BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine,
                                           PCCERT_CONTEXT pCertContext, FILETIME* pTime,
                                           HCERTSTORE hAdditionalStore, CERT_CHAIN_PARA* pChainPara,
                                           DWORD dwFlags, void* pvReserved,
                                           PCCERT_CHAIN_CONTEXT* ppChainContext);
// Accepts null.
DEVCSP_EXPORT void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
// Accepts null alone; another value sets a failure the caller can see just through GetLastError.
DEVCSP_EXPORT void CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine);
DEVCSP_EXPORT BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                     void* pvData, DWORD* pcbData);
DEVCSP_EXPORT DWORD CertNameToStrA(DWORD dwCertEncodingType, CERT_NAME_BLOB* pName, DWORD dwStrType,
                                   char* psz, DWORD csz);
DEVCSP_EXPORT const CRYPT_OID_INFO* CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId);
DEVCSP_EXPORT BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);
// The void calls above have no other way to report a failure.
DEVCSP_EXPORT DWORD GetLastError(void);
DEVCSP_EXPORT DWORD FormatMessageA(DWORD dwFlags, const void* lpSource, DWORD dwMessageId,
                                   DWORD dwLanguageId, char* lpBuffer, DWORD nSize,
                                   va_list* Arguments);
DEVCSP_EXPORT HLOCAL LocalFree(HLOCAL hMem);

// is_same compares the return type and each parameter type, down to the const on what a pointer
// refers to. Since C++17 noexcept is part of the type as well, so adding it to a declaration alone
// would fail here. The operand of decltype is not evaluated, so these checks need no definitions
// and don't notice one that is missing. A new export needs its own line: without one it compiles
// unchecked.
static_assert(std::is_same_v<decltype(&CryptAcquireContextA), PFN_CryptAcquireContextA>);
static_assert(std::is_same_v<decltype(&CryptReleaseContext), PFN_CryptReleaseContext>);
static_assert(std::is_same_v<decltype(&CryptGetProvParam), PFN_CryptGetProvParam>);
static_assert(std::is_same_v<decltype(&CryptSetProvParam), PFN_CryptSetProvParam>);
static_assert(std::is_same_v<decltype(&CryptGetUserKey), PFN_CryptGetUserKey>);
static_assert(std::is_same_v<decltype(&CryptGetKeyParam), PFN_CryptGetKeyParam>);
static_assert(std::is_same_v<decltype(&CryptDestroyKey), PFN_CryptDestroyKey>);
static_assert(std::is_same_v<decltype(&CryptExportPublicKeyInfo), PFN_CryptExportPublicKeyInfo>);
static_assert(std::is_same_v<decltype(&CryptImportPublicKeyInfo), PFN_CryptImportPublicKeyInfo>);
static_assert(std::is_same_v<decltype(&CryptAcquireCertificatePrivateKey),
                             PFN_CryptAcquireCertificatePrivateKey>);
// Aliases are seen through and parameter names are ignored. Two parameters of the same underlying
// type could trade places without failing the check, so their order has to be compared by eye.
static_assert(std::is_same_v<decltype(&CryptCreateHash), PFN_CryptCreateHash>);
static_assert(std::is_same_v<decltype(&CryptHashData), PFN_CryptHashData>);
static_assert(std::is_same_v<decltype(&CryptGetHashParam), PFN_CryptGetHashParam>);
static_assert(std::is_same_v<decltype(&CryptSetHashParam), PFN_CryptSetHashParam>);
static_assert(std::is_same_v<decltype(&CryptDestroyHash), PFN_CryptDestroyHash>);
static_assert(std::is_same_v<decltype(&CryptSignHashA), PFN_CryptSignHashA>);
static_assert(std::is_same_v<decltype(&CryptVerifySignatureA), PFN_CryptVerifySignatureA>);
static_assert(std::is_same_v<decltype(&CryptMsgOpenToEncode), PFN_CryptMsgOpenToEncode>);
static_assert(std::is_same_v<decltype(&CryptMsgOpenToDecode), PFN_CryptMsgOpenToDecode>);
static_assert(std::is_same_v<decltype(&CryptMsgUpdate), PFN_CryptMsgUpdate>);
static_assert(std::is_same_v<decltype(&CryptMsgGetParam), PFN_CryptMsgGetParam>);
static_assert(std::is_same_v<decltype(&CryptMsgControl), PFN_CryptMsgControl>);
static_assert(std::is_same_v<decltype(&CryptMsgClose), PFN_CryptMsgClose>);
static_assert(
    std::is_same_v<decltype(&CertCreateCertificateContext), PFN_CertCreateCertificateContext>);
static_assert(
    std::is_same_v<decltype(&CertFreeCertificateContext), PFN_CertFreeCertificateContext>);
static_assert(std::is_same_v<decltype(&CertOpenStore), PFN_CertOpenStore>);
static_assert(std::is_same_v<decltype(&CertOpenSystemStoreA), PFN_CertOpenSystemStoreA>);
static_assert(std::is_same_v<decltype(&CertCloseStore), PFN_CertCloseStore>);
static_assert(std::is_same_v<decltype(&CertAddCertificateContextToStore),
                             PFN_CertAddCertificateContextToStore>);
static_assert(
    std::is_same_v<decltype(&CertFindCertificateInStore), PFN_CertFindCertificateInStore>);
// This is why pTime, pChainPara and pvReserved are not const in the export. The internal
// getCertificateChain takes them as const, which the call converts to implicitly.
static_assert(std::is_same_v<decltype(&CertGetCertificateChain), PFN_CertGetCertificateChain>);
// The void return is checked too: changing it to BOOL to report failures would break the build
// here.
static_assert(std::is_same_v<decltype(&CertFreeCertificateChain), PFN_CertFreeCertificateChain>);
static_assert(
    std::is_same_v<decltype(&CertFreeCertificateChainEngine), PFN_CertFreeCertificateChainEngine>);
static_assert(std::is_same_v<decltype(&CertGetCertificateContextProperty),
                             PFN_CertGetCertificateContextProperty>);
static_assert(std::is_same_v<decltype(&CertNameToStrA), PFN_CertNameToStrA>);
// The const on the returned record is part of the type compared.
static_assert(std::is_same_v<decltype(&CryptFindOIDInfo), PFN_CryptFindOIDInfo>);
static_assert(std::is_same_v<decltype(&FileTimeToSystemTime), PFN_FileTimeToSystemTime>);
static_assert(std::is_same_v<decltype(&GetLastError), PFN_GetLastError>);
static_assert(std::is_same_v<decltype(&FormatMessageA), PFN_FormatMessageA>);
static_assert(std::is_same_v<decltype(&LocalFree), PFN_LocalFree>);

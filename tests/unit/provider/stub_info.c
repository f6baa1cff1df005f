/* A test-only library that offers what "info" needs and one more CSP entry point, and
 * nothing else: it stands in for an incomplete installation and for a library earlier in
 * the search order that exports a name a later one has too. Every call fails. */
#include "provider/cryptoapi.h"

BOOL CryptAcquireContextA(HCRYPTPROV* phProv, const char* szContainer, const char* szProvider,
                          DWORD dwProvType, DWORD dwFlags) {
    (void)szContainer;
    (void)szProvider;
    (void)dwProvType;
    (void)dwFlags;
    *phProv = 0;
    return 0;
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                       DWORD dwFlags) {
    (void)hProv;
    (void)dwParam;
    (void)pbData;
    (void)pdwDataLen;
    (void)dwFlags;
    return 0;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    (void)hProv;
    (void)dwFlags;
    return 0;
}

void CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine) { (void)hChainEngine; }

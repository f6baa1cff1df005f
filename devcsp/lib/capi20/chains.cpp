// Certificate chains: present so the host finds every entry point, not yet served.
#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/errors.h"

BOOL CertGetCertificateChain(HCERTCHAINENGINE, PCCERT_CONTEXT, FILETIME*, HCERTSTORE,
                             CERT_CHAIN_PARA*, DWORD, void*, PCCERT_CHAIN_CONTEXT*) {
    return devcsp::runEntry("CertGetCertificateChain", std::nullopt,
                            [] { return ERROR_CALL_NOT_IMPLEMENTED; });
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT) {
    devcsp::setLastError(ERROR_CALL_NOT_IMPLEMENTED);
}

void CertFreeCertificateChainEngine(HCERTCHAINENGINE) {
    devcsp::setLastError(ERROR_CALL_NOT_IMPLEMENTED);
}

// Certificate contexts, their properties, and names as text.
#include <cstring>

#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/certificate.h"
#include "devcsp/lib/core/name_string.h"
#include "devcsp/lib/core/output.h"

namespace {

using namespace devcsp;

Status createCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                DWORD cbCertEncoded, PCCERT_CONTEXT& out) {
    if (!isCertificateEncoding(dwCertEncodingType)) {
        return E_INVALIDARG;
    }
    if (pbCertEncoded == nullptr && cbCertEncoded != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    std::shared_ptr<const Certificate> certificate;
    const ByteView der = cbCertEncoded == 0 ? ByteView() : ByteView(pbCertEncoded, cbCertEncoded);
    if (const Status status = Certificate::decode(der, certificate); status != kOk) {
        return status;
    }
    out = handOut(std::move(certificate), std::string(), nullptr, 0);
    return kOk;
}

Status getProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData) {
    const auto context = findCertContext(pCertContext);
    if (context == nullptr) {
        return E_INVALIDARG;
    }
    if (pcbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    auto* out = static_cast<BYTE*>(pvData);
    switch (dwPropId) {
        case CERT_SHA1_HASH_PROP_ID:
            return putBytes(context->certificate->sha1(), out, pcbData);
        case CERT_MD5_HASH_PROP_ID:
            return putBytes(context->certificate->md5(), out, pcbData);
        case CERT_KEY_SPEC_PROP_ID:
            return context->containerId.empty() ? CRYPT_E_NOT_FOUND
                                                : putDword(AT_KEYEXCHANGE, out, pcbData);
        case CERT_KEY_IDENTIFIER_PROP_ID: {
            const Bytes id = context->certificate->subjectKeyId();
            return id.empty() ? CRYPT_E_NOT_FOUND : putBytes(id, out, pcbData);
        }
        default:
            // A property the certificate does not have.
            return CRYPT_E_NOT_FOUND;
    }
}

// The count of characters including the terminating zero; with no buffer the size needed,
// else what fits, cut short when the buffer is too small.
Status nameToStr(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pName, DWORD dwStrType, char* psz,
                 DWORD csz, DWORD& count) {
    if (psz != nullptr && csz != 0) {
        psz[0] = '\0';
    }
    if (!isCertificateEncoding(dwCertEncodingType)) {
        return E_INVALIDARG;
    }
    if (pName == nullptr || (pName->pbData == nullptr && pName->cbData != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string text;
    const ByteView der = pName->cbData == 0 ? ByteView() : ByteView(pName->pbData, pName->cbData);
    if (const Status status = nameToString(der, dwStrType, text); status != kOk) {
        return status;
    }
    if (psz == nullptr || csz == 0) {
        count = static_cast<DWORD>(text.size() + 1);
        return kOk;
    }
    const std::size_t copied = std::min<std::size_t>(text.size(), csz - 1);
    std::memcpy(psz, text.data(), copied);
    psz[copied] = '\0';
    count = static_cast<DWORD>(copied + 1);
    return kOk;
}

}  // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) {
    return runValueEntry<PCCERT_CONTEXT>(
        "CertCreateCertificateContext", std::nullopt, nullptr, [&](PCCERT_CONTEXT& out) {
            return createCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded, out);
        });
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    return runEntry("CertFreeCertificateContext", std::nullopt, [&] {
        return pCertContext == nullptr || certContexts().remove(pCertContext) ? kOk : E_INVALIDARG;
    });
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData,
                                       DWORD* pcbData) {
    return runEntry("CertGetCertificateContextProperty", dwPropId,
                    [&] { return getProperty(pCertContext, dwPropId, pvData, pcbData); });
}

DWORD CertNameToStrA(DWORD dwCertEncodingType, CERT_NAME_BLOB* pName, DWORD dwStrType, char* psz,
                     DWORD csz) {
    return runValueEntry<DWORD>("CertNameToStrA", dwStrType, 0, [&](DWORD& count) {
        return nameToStr(dwCertEncodingType, pName, dwStrType, psz, csz, count);
    });
}

// Keys: the container's exchange key, its certificate, public-key export and import, and the
// private key reached from a certificate in the personal store.
#include <cstring>

#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/cert_key.h"
#include "devcsp/lib/core/certificate.h"
#include "devcsp/lib/core/key.h"
#include "devcsp/lib/core/output.h"

namespace {

using namespace devcsp;

// Hands out keys and private-key contexts, and converts public keys to and from
// CERT_PUBLIC_KEY_INFO. The functions in the unnamed namespace do the work and return a Status;
// the exported ones wrap them in runEntry. Each inner function looks up its input handle or
// certificate context first, so a bad one is reported ahead of other argument errors. New handles
// are written to the caller only after the last step that returns an error, and key handles are
// given back through CryptDestroyKey.
constexpr DWORD kAcquireFlags = CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_USE_PROV_INFO_FLAG |
                                CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG;

// A zero size gives an empty view without looking at the pointer, so a blob with cbData 0 may
// carry a null pbData.
ByteView blobBytes(const BYTE* data, DWORD size) {
    return size == 0 ? ByteView() : ByteView(data, size);
}

// AT_KEYEXCHANGE is the only key spec served; AT_SIGNATURE, for example, ends in NTE_NO_KEY before
// the container is asked for a key.
Status getUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    const auto context = findContext(hProv);
    if (context == nullptr) {
        return NTE_BAD_UID;
    }
    if (phUserKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (dwKeySpec != AT_KEYEXCHANGE) {
        return NTE_NO_KEY;
    }
    std::shared_ptr<Key> key;
    if (const Status status = exchangeKey(*context, key); status != kOk) {
        return status;
    }
    *phUserKey = handOut(std::move(key));
    return kOk;
}

// KP_CERTIFICATE is the only parameter answered. pbData is not examined here: a null or short
// buffer is left to putBytes.
Status getKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    const auto key = findKey(hKey);
    if (key == nullptr) {
        return NTE_BAD_KEY;
    }
    if (pdwDataLen == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (dwFlags != 0) {
        return NTE_BAD_FLAGS;
    }
    if (dwParam != KP_CERTIFICATE) {
        return NTE_BAD_TYPE;
    }
    // A key without a certificate is an error of its own, so the caller never mistakes it for a
    // certificate of zero length.
    if (key->certificateDer.empty()) {
        return SCARD_E_NO_SUCH_CERTIFICATE;
    }
    return putBytes(bytesOf(key->certificateDer), pbData, pdwDataLen);
}

// CERT_PUBLIC_KEY_INFO with the OID text, parameters and key bits after it in the same buffer.
Status putPublicKeyInfo(const PublicKeyParts& parts, CERT_PUBLIC_KEY_INFO* info, DWORD* size) {
    // One byte more for the terminating zero, because pszObjId is a C string: "1.2.3" takes 6
    // bytes.
    const std::size_t oidSize = parts.algorithmOid.size() + 1;
    // With an 18-byte OID including its zero, 20 bytes of parameters and 66 key bytes, the buffer
    // must hold 104 bytes beyond the structure.
    const std::size_t needed =
        sizeof(CERT_PUBLIC_KEY_INFO) + oidSize + parts.parameters.size() + parts.keyBits.size();
    // A null info is a size query: it succeeds and reports only the bytes needed.
    if (info == nullptr) {
        *size = static_cast<DWORD>(needed);
        return kOk;
    }
    // The needed size is reported here too, so the caller can enlarge the buffer and retry; info
    // itself is not touched.
    if (*size < needed) {
        *size = static_cast<DWORD>(needed);
        return ERROR_MORE_DATA;
    }
    // The variable data starts right behind the structure. It is all plain bytes and text, so the
    // pieces need no padding between them.
    auto* next = reinterpret_cast<BYTE*>(info) + sizeof(CERT_PUBLIC_KEY_INFO);
    // Copies one piece, moves next past it and returns where the piece begins. An empty piece
    // returns null and skips memcpy, whose source could be null for an empty vector.
    auto place = [&next](const void* data, std::size_t length) {
        BYTE* at = next;
        if (length != 0) {
            std::memcpy(at, data, length);
        }
        next += length;
        return length == 0 ? nullptr : at;
    };
    // Filled locally and copied over the head of the buffer at the end. The pointers it holds lead
    // into the caller's buffer, so they stay right only while that buffer stays where it is.
    CERT_PUBLIC_KEY_INFO out{};
    // The order of the place calls fixes the layout: OID, parameters, key bits. The size copied
    // here includes the terminating zero.
    out.Algorithm.pszObjId = reinterpret_cast<char*>(place(parts.algorithmOid.c_str(), oidSize));
    out.Algorithm.Parameters = {static_cast<DWORD>(parts.parameters.size()),
                                place(parts.parameters.data(), parts.parameters.size())};
    out.PublicKey = {static_cast<DWORD>(parts.keyBits.size()),
                     place(parts.keyBits.data(), parts.keyBits.size()), parts.unusedBits};
    *info = out;
    *size = static_cast<DWORD>(needed);
    return kOk;
}

// Fetches the encoded key information, splits it into parts and lays these out in the caller's
// buffer. A size query takes the same path, so it can fail for the same key reasons as the real
// export.
Status exportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hProv, DWORD dwKeySpec,
                           DWORD dwCertEncodingType, CERT_PUBLIC_KEY_INFO* pInfo, DWORD* pcbInfo) {
    const auto context = findContext(hProv);
    if (context == nullptr) {
        return NTE_BAD_UID;
    }
    if (pcbInfo == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!isCertificateEncoding(dwCertEncodingType)) {
        return E_INVALIDARG;
    }
    if (dwKeySpec != AT_KEYEXCHANGE) {
        return NTE_NO_KEY;
    }
    Bytes spki;
    if (const Status status = exchangeKeyInfo(*context, spki); status != kOk) {
        return status;
    }
    // The encoding comes from the container and not from the caller, so a failed split is reported
    // as a bad key set.
    const auto parts = splitPublicKeyInfo(spki);
    if (!parts) {
        return NTE_BAD_KEYSET;
    }
    return putPublicKeyInfo(*parts, pInfo, pcbInfo);
}

// The reverse of the export: the caller's fields are copied into parts, joined into one encoding
// and imported from that. hProv only has to name a live context; it is not passed to the import.
Status importPublicKeyInfo(HCRYPTPROV hProv, DWORD dwCertEncodingType, CERT_PUBLIC_KEY_INFO* pInfo,
                           HCRYPTKEY* phKey) {
    if (findContext(hProv) == nullptr) {
        return NTE_BAD_UID;
    }
    // The OID pointer is tested as well, because it is assigned to a string below and a null there
    // would be undefined behaviour.
    if (pInfo == nullptr || phKey == nullptr || pInfo->Algorithm.pszObjId == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!isCertificateEncoding(dwCertEncodingType)) {
        return E_INVALIDARG;
    }
    PublicKeyParts parts;
    parts.algorithmOid = pInfo->Algorithm.pszObjId;
    const ByteView parameters =
        blobBytes(pInfo->Algorithm.Parameters.pbData, pInfo->Algorithm.Parameters.cbData);
    parts.parameters.assign(parameters.begin(), parameters.end());
    const ByteView bits = blobBytes(pInfo->PublicKey.pbData, pInfo->PublicKey.cbData);
    parts.keyBits.assign(bits.begin(), bits.end());
    // A bit string can leave 0 to 7 bits of its last byte unused. The test must precede the
    // narrowing cast below, which would turn 256 into 0.
    if (pInfo->PublicKey.cUnusedBits > 7) {
        return NTE_BAD_PUBLIC_KEY;
    }
    parts.unusedBits = static_cast<std::uint8_t>(pInfo->PublicKey.cUnusedBits);
    const auto spki = joinPublicKeyInfo(parts);
    if (!spki) {
        return NTE_BAD_ALGID;
    }
    std::shared_ptr<Key> key;
    if (const Status status = importPublicKey(*spki, key); status != kOk) {
        return status;
    }
    *phKey = handOut(std::move(key));
    return kOk;
}

Status acquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phProv, DWORD* pdwKeySpec,
                                    BOOL* pfCallerFree) {
    const auto certificate = findCertContext(pCert);
    if (certificate == nullptr) {
        return E_INVALIDARG;
    }
    // Flags outside kAcquireFlags are refused. Of the four accepted, only
    // CRYPT_ACQUIRE_SILENT_FLAG changes what happens below.
    if ((dwFlags & ~kAcquireFlags) != 0) {
        return NTE_BAD_FLAGS;
    }
    if (pvParameters != nullptr || phProv == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::shared_ptr<Context> context;
    if (const Status status = certificateKeyContext(
            *certificate, (dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0, context);
        status != kOk) {
        return status;
    }
    *phProv = handOut(std::move(context));
    // Both remaining outputs are optional, so each is written only if the caller gave a place for
    // it.
    if (pdwKeySpec != nullptr) {
        *pdwKeySpec = AT_KEYEXCHANGE;
    }
    // TRUE on every success, even with CRYPT_ACQUIRE_CACHE_FLAG: the caller owns the handle and
    // has to release it.
    if (pfCallerFree != nullptr) {
        *pfCallerFree = TRUE;
    }
    return kOk;
}

}  // namespace

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    return runEntry(
        "CryptGetUserKey", dwKeySpec, [&] { return getUserKey(hProv, dwKeySpec, phUserKey); },
        nothingAt(phUserKey));
}

BOOL CryptGetKeyParam(HCRYPTKEY hKey, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                      DWORD dwFlags) {
    return runEntry(
        "CryptGetKeyParam", dwParam,
        [&] { return getKeyParam(hKey, dwParam, pbData, pdwDataLen, dwFlags); },
        nothingAt(pdwDataLen));
}

// The handle value is used purely as a lookup key in the key table, so an unknown one gives
// NTE_BAD_KEY.
BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    return runEntry("CryptDestroyKey", std::nullopt, [&] {
        return keys().remove(reinterpret_cast<const void*>(hKey)) ? kOk : NTE_BAD_KEY;
    });
}

BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                              DWORD dwKeySpec, DWORD dwCertEncodingType,
                              CERT_PUBLIC_KEY_INFO* pInfo, DWORD* pcbInfo) {
    return runEntry(
        "CryptExportPublicKeyInfo", dwKeySpec,
        [&] {
            return exportPublicKeyInfo(hCryptProvOrNCryptKey, dwKeySpec, dwCertEncodingType, pInfo,
                                       pcbInfo);
        },
        nothingAt(pcbInfo));
}

BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType,
                              CERT_PUBLIC_KEY_INFO* pInfo, HCRYPTKEY* phKey) {
    return runEntry(
        "CryptImportPublicKeyInfo", std::nullopt,
        [&] { return importPublicKeyInfo(hCryptProv, dwCertEncodingType, pInfo, phKey); },
        nothingAt(phKey));
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
    return runEntry(
        "CryptAcquireCertificatePrivateKey", std::nullopt,
        [&] {
            return acquireCertificatePrivateKey(pCert, dwFlags, pvParameters,
                                                phCryptProvOrNCryptKey, pdwKeySpec,
                                                pfCallerFreeProvOrNCryptKey);
        },
        nothingAt(phCryptProvOrNCryptKey));
}

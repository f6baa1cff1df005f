/*
 * Reads CAdES details of one signer out of a decoded CMS message. The functions fetch a parameter
 * into a local ProviderBuffer, check that it can hold the expected structure, view it in place and
 * return copies, since the buffer dies with the call. The token that signerFormOf copies out is
 * itself a CMS message, which timestampAuthorityOf opens to name its signer. Failures come back as
 * an empty result or the CAdES-BES default, without the provider's error code.
 */
#include "crypto/signer_form.h"

#include <cstring>
#include <string_view>

#include "crypto/crypto.h"
#include "encoding/cp1251.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

constexpr std::string_view kSignatureTimestamp = "1.2.840.113549.1.9.16.2.14";
constexpr std::string_view kMessageDigest = "1.2.840.113549.1.9.4";
// complete-certificate-references, complete-revocation-references, certificate-values,
// revocation-values and the CAdES-C time-stamp.
constexpr std::string_view kLongTermAttributes[] = {
    "1.2.840.113549.1.9.16.2.21", "1.2.840.113549.1.9.16.2.22", "1.2.840.113549.1.9.16.2.23",
    "1.2.840.113549.1.9.16.2.24", "1.2.840.113549.1.9.16.2.25",
};

bool fetchParam(HCRYPTMSG message, DWORD param, DWORD index, ProviderBuffer& buffer,
                DWORD& length) {
    return fetchProviderOutput(
               [&](BYTE* data, DWORD* size) {
                   return cryptoApi().CryptMsgGetParam(message, param, index, data, size) != 0;
               },
               buffer, length) == FetchOutcome::fetched;
}

// The whole identifier is compared, so "...16.2.2" would not match "...16.2.21". The first match
// wins, and the pointer returned lies in the caller's buffer, which must outlive it.
const CRYPT_ATTRIBUTE* findAttribute(const CRYPT_ATTRIBUTES& list, std::string_view oid) {
    for (DWORD i = 0; i < list.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = list.rgAttr[i];
        if (attribute.pszObjId != nullptr && oid == attribute.pszObjId) return &attribute;
    }
    return nullptr;
}

bool sameBlob(const CRYPTOAPI_BLOB& a, const CRYPTOAPI_BLOB& b) {
    // Lengths are compared first so that memcmp stays within both blobs; two empty blobs are equal
    // without their pointers being read.
    return a.cbData == b.cbData &&
           (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

std::optional<std::string> subjectOf(PCCERT_CONTEXT certificate) {
    CryptoProApi& api = cryptoApi();
    CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
    const DWORD length =
        api.CertNameToStrA(X509_ASN_ENCODING, &subject, CERT_X500_NAME_STR, nullptr, 0);
    // The length counts the terminating zero, so 1 means an empty name. For "CN=A" it is 5: the
    // second call must write 5 again, and the resize below drops the zero to leave 4 characters.
    if (length <= 1) return std::nullopt;
    std::string text(length, '\0');
    if (api.CertNameToStrA(X509_ASN_ENCODING, &subject, CERT_X500_NAME_STR, text.data(), length) !=
        length) {
        return std::nullopt;
    }
    text.resize(length - 1);
    return AnsiToUtf8(text);
}

}  // namespace

SignerForm signerFormOf(HCRYPTMSG message, DWORD index) {
    SignerForm form;
    ProviderBuffer buffer;
    DWORD length = 0;
    if (!fetchParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, index, buffer, length) ||
        length < sizeof(CRYPT_ATTRIBUTES)) {
        return form;
    }
    const auto* list = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.get());
    const CRYPT_ATTRIBUTE* timestamp = findAttribute(*list, kSignatureTimestamp);
    // Without a time-stamp the signer stays CAdES-BES, even if some of the long-term attributes
    // are present.
    if (timestamp == nullptr) return form;
    form.cadesType = CADES_T;
    // An attribute without values still makes the form CAdES-T but leaves the token empty, for
    // which timestampAuthorityOf gives nothing.
    if (timestamp->cValue > 0) {
        const CRYPT_ATTR_BLOB& value = timestamp->rgValue[0];
        form.timestampToken.assign(reinterpret_cast<const char*>(value.pbData), value.cbData);
    }
    bool complete = true;
    // One missing attribute keeps the form at CAdES-T; after the first miss no further lookups are
    // made.
    for (const std::string_view oid : kLongTermAttributes) {
        complete = complete && findAttribute(*list, oid) != nullptr;
    }
    if (complete) form.cadesType = CADES_X_LONG_TYPE_1;
    return form;
}

std::optional<std::string> signedAttributeOf(HCRYPTMSG message, DWORD index, std::string_view oid) {
    ProviderBuffer buffer;
    DWORD length = 0;
    if (!fetchParam(message, CMSG_SIGNER_AUTH_ATTR_PARAM, index, buffer, length) ||
        length < sizeof(CRYPT_ATTRIBUTES)) {
        return std::nullopt;
    }
    const auto* list = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.get());
    const CRYPT_ATTRIBUTE* attribute = findAttribute(*list, oid);
    // Requiring exactly one value also guarantees that rgValue[0] exists.
    if (attribute == nullptr || attribute->cValue != 1) return std::nullopt;
    const CRYPT_ATTR_BLOB& value = attribute->rgValue[0];
    return std::string(reinterpret_cast<const char*>(value.pbData), value.cbData);
}

std::optional<std::string> messageDigestOf(HCRYPTMSG message, DWORD index) {
    const std::optional<std::string> value = signedAttributeOf(message, index, kMessageDigest);
    // An OCTET STRING short enough for a one-byte length: every GOST hash is.
    if (!value || value->size() < 2 || value->size() > 129 || (*value)[0] != 0x04 ||
        static_cast<unsigned char>((*value)[1]) != value->size() - 2) {
        return std::nullopt;
    }
    return value->substr(2);
}

// Only names the authority; the verdict on the time-stamp is taken from the CAdES library's status
// in verify_hash.cpp. The token's first signer is matched by issuer and serial number against the
// certificates the token carries.
std::optional<std::string> timestampAuthorityOf(const std::string& token) {
    CryptoProApi& api = cryptoApi();
    if (token.empty()) return std::nullopt;
    HMsgGuard message(api.CryptMsgOpenToDecode(ENCODING_TYPE, 0, 0, 0, nullptr, nullptr));
    if (!message || !Crypto::UpdateMessage(message.get(), token, true)) return std::nullopt;
    ProviderBuffer idBuffer;
    DWORD idLength = 0;
    if (!fetchParam(message.get(), CMSG_SIGNER_CERT_ID_PARAM, 0, idBuffer, idLength) ||
        idLength < sizeof(CERT_ID)) {
        return std::nullopt;
    }
    const auto* id = reinterpret_cast<const CERT_ID*>(idBuffer.get());
    // IssuerSerialNumber is one member of a union, so the choice must be checked before it is read
    // below.
    if (id->dwIdChoice != CERT_ID_ISSUER_SERIAL_NUMBER) return std::nullopt;
    DWORD count = 0;
    DWORD size = sizeof count;
    if (!api.CryptMsgGetParam(message.get(), CMSG_CERT_COUNT_PARAM, 0, &count, &size)) {
        return std::nullopt;
    }
    for (DWORD index = 0; index < count; ++index) {
        ProviderBuffer der;
        DWORD length = 0;
        if (!fetchParam(message.get(), CMSG_CERT_PARAM, index, der, length)) return std::nullopt;
        const CertContextGuard certificate(Crypto::CreateCertificateContext(der.get(), length));
        // A certificate that cannot be decoded is passed over, as another may be the signer's,
        // while one that cannot be fetched ends the search.
        if (!certificate) continue;
        const CERT_INFO* info = certificate.get()->pCertInfo;
        if (sameBlob(info->Issuer, id->IssuerSerialNumber.Issuer) &&
            sameBlob(info->SerialNumber, id->IssuerSerialNumber.SerialNumber)) {
            return subjectOf(certificate.get());
        }
    }
    return std::nullopt;
}

}  // namespace zolvane

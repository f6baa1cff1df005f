#include "devcsp/lib/core/cms_signer.h"

#include <openssl/err.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "devcsp/common/gost_engine.h"
#include "devcsp/lib/core/context.h"

namespace devcsp {
namespace {

// An AlgorithmIdentifier may leave its parameters out or give an explicit NULL, which DER writes
// as 05 00. Both forms pass and anything else is refused.
bool isEmptyOrNull(ByteView parameters) {
    return parameters.empty() ||
           (parameters.size() == 2 && parameters[0] == 0x05 && parameters[1] == 0x00);
}

// The four-iterator form compares lengths too, so a prefix does not count as equal and neither
// range is read past its end.
bool sameBytes(ByteView a, ByteView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// True when the certificate is the one the CERT_INFO names by issuer and serial number.
bool isNamedBy(X509* certificate, const CERT_INFO& info) {
    // The issuer is compared as DER, byte for byte, so the same name in another string type does
    // not match. CERT_INFO holds the serial number least significant byte first: 0x1234 is
    // compared as 34 12.
    const unsigned char* issuer = nullptr;
    std::size_t issuerLength = 0;
    if (X509_NAME_get0_der(X509_get_issuer_name(certificate), &issuer, &issuerLength) != 1) {
        ERR_clear_error();
        return false;
    }
    const auto serial = littleEndianSerial(X509_get0_serialNumber(certificate));
    return serial && sameBytes(ByteView(issuer, issuerLength), blobView(info.Issuer)) &&
           sameBytes(*serial, blobView(info.SerialNumber));
}

Status findNamedCertificate(const CERT_INFO& info, const ContainerRecord& container,
                            const std::vector<X509Ptr>& carried, X509Ptr& out) {
    // The container's own certificate is preferred. One that does not decode or has another name
    // is no error: the search goes on to the carried ones.
    if (!container.certDer.empty()) {
        X509Ptr own;
        const auto* der = reinterpret_cast<const std::uint8_t*>(container.certDer.data());
        if (decodeCertificate(ByteView(der, container.certDer.size()), own) == kOk &&
            isNamedBy(own.get(), info)) {
            out = std::move(own);
            return kOk;
        }
    }
    for (const X509Ptr& certificate : carried) {
        // `carried` keeps its own reference, so another is taken for `out` to release; without it
        // the certificate would be freed twice.
        if (isNamedBy(certificate.get(), info) && X509_up_ref(certificate.get()) == 1) {
            out.reset(certificate.get());
            return kOk;
        }
    }
    return CRYPT_E_NOT_FOUND;
}

constexpr std::uint8_t kTagSet = 0x31;

// The OIDs of the two signed attributes a signer always adds itself.
bool isOwnAttribute(const ASN1_OBJECT* oid) {
    const int nid = OBJ_obj2nid(oid);
    return nid == NID_pkcs9_contentType || nid == NID_pkcs9_messageDigest;
}

// One value of a record's attribute: exactly one DER item, which encodes back to the same
// bytes, added to `attribute`.
Status addValue(X509_ATTRIBUTE* attribute, const CRYPT_ATTR_BLOB& blob) {
    if (blob.cbData == 0 || blob.pbData == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const unsigned char* cursor = blob.pbData;
    const OsslPtr<ASN1_TYPE, ASN1_TYPE_free> value(
        d2i_ASN1_TYPE(nullptr, &cursor, static_cast<long>(blob.cbData)));
    unsigned char* again = nullptr;
    const int length = value == nullptr ? -1 : i2d_ASN1_TYPE(value.get(), &again);
    const OsslBuffer<unsigned char> owned(again);
    ERR_clear_error();
    if (value == nullptr || cursor != blob.pbData + blob.cbData ||
        !sameBytes(ByteView(again, length > 0 ? static_cast<std::size_t>(length) : 0),
                   blobView(blob))) {
        return CRYPT_E_ASN1_BADTAG;
    }
    // A bare BOOLEAN holds no pointer to hand on; no signed attribute is one.
    const int type = ASN1_TYPE_get(value.get());
    if (type == V_ASN1_BOOLEAN ||
        X509_ATTRIBUTE_set1_data(attribute, type, value->value.ptr, -1) != 1) {
        ERR_clear_error();
        return E_INVALIDARG;
    }
    return kOk;
}

Status readAttribute(const CRYPT_ATTRIBUTE& record, X509AttributePtr& out) {
    if (record.pszObjId == nullptr || record.cValue == 0 || record.rgValue == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj(record.pszObjId, 1));
    ERR_clear_error();
    // Content type and message digest come from the message itself, never from the caller.
    if (oid == nullptr || isOwnAttribute(oid.get())) {
        return E_INVALIDARG;
    }
    X509AttributePtr attribute(X509_ATTRIBUTE_create_by_OBJ(nullptr, oid.get(), 0, nullptr, -1));
    ERR_clear_error();
    if (attribute == nullptr) {
        return NTE_NO_MEMORY;
    }
    for (DWORD i = 0; i < record.cValue; ++i) {
        if (const Status status = addValue(attribute.get(), record.rgValue[i]); status != kOk) {
            return status;
        }
    }
    out = std::move(attribute);
    return kOk;
}

Status readAttributes(const CMSG_SIGNER_ENCODE_INFO& record, std::vector<X509AttributePtr>& out) {
    if (record.cAuthAttr != 0 && record.rgAuthAttr == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<X509AttributePtr> attributes;
    for (DWORD i = 0; i < record.cAuthAttr; ++i) {
        X509AttributePtr attribute;
        if (const Status status = readAttribute(record.rgAuthAttr[i], attribute); status != kOk) {
            return status;
        }
        attributes.push_back(std::move(attribute));
    }
    out = std::move(attributes);
    return kOk;
}

// The signed attributes as the signature covers them: the DER SET, its members in the order
// DER puts them, which is also the order OpenSSL encodes them in.
std::optional<Bytes> signedAttributesSet(CMS_SignerInfo* info) {
    std::vector<Bytes> members;
    for (int i = 0; i < CMS_signed_get_attr_count(info); ++i) {
        unsigned char* der = nullptr;
        const int length = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(info, i), &der);
        const OsslBuffer<unsigned char> owned(der);
        if (length <= 0) {
            ERR_clear_error();
            return std::nullopt;
        }
        members.emplace_back(der, der + length);
    }
    std::sort(members.begin(), members.end());
    Bytes content;
    for (const Bytes& member : members) content.insert(content.end(), member.begin(), member.end());
    Bytes set;
    appendTlv(set, kTagSet, content);
    return set;
}

}  // namespace

const EVP_MD* gostDigest(const GostHash& hash) {
    ENGINE* engine = gostEngine();
    const EVP_MD* md = engine == nullptr ? nullptr : ENGINE_get_digest(engine, hash.nid);
    ERR_clear_error();
    return md;
}

std::optional<Bytes> digestOf(const GostHash& hash, ByteView data) {
    const EvpMdCtxPtr ctx = startDigest(hash);
    // The buffer has room for the longest digest and is cut to the real length afterwards, so a
    // 32-byte hash returns 32 bytes.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (ctx == nullptr || EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    digest.resize(length);
    return digest;
}

const GostHash* gostHashOf(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    char text[64];
    // The last argument asks for the dotted number instead of a name. The result is the full
    // length even when the text was cut, so 64 or more means an incomplete OID, which must not be
    // looked up.
    const int length = OBJ_obj2txt(text, sizeof text, oid, 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) {
        return nullptr;
    }
    return gostHashByOid(std::string_view(text, static_cast<std::size_t>(length)));
}

Status prepareSigner(const CMSG_SIGNER_ENCODE_INFO* record, const std::vector<X509Ptr>& carried,
                     PreparedSigner& out) {
    if (record == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (record->cbSize != sizeof(CMSG_SIGNER_ENCODE_INFO)) {
        return E_INVALIDARG;
    }
    if (record->pCertInfo == nullptr || record->pvHashAuxInfo != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const auto context = findContext(record->hCryptProv);
    if (context == nullptr) {
        return NTE_BAD_UID;
    }
    if (record->dwKeySpec != AT_KEYEXCHANGE) {
        return NTE_NO_KEY;
    }
    const char* oid = record->HashAlgorithm.pszObjId;
    const GostHash* hash = oid == nullptr ? nullptr : gostHashByOid(oid);
    if (hash == nullptr || !isEmptyOrNull(blobView(record->HashAlgorithm.Parameters))) {
        return NTE_BAD_ALGID;
    }
    // Unsigned attributes are added later, by whoever raises the signature.
    if (record->cUnauthAttr != 0) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    PreparedSigner signer;
    if (const Status status = readAttributes(*record, signer.signedAttributes); status != kOk) {
        return status;
    }
    if (const Status status = context->privateKey(signer.key); status != kOk) {
        return status;
    }
    const GostKeyAlgorithm* algorithm = keyAlgorithmOf(signer.key.get());
    if (algorithm == nullptr || algorithm->hashAlgId != hash->algId) {
        return NTE_BAD_ALGID;
    }
    if (const Status status = findNamedCertificate(*record->pCertInfo, *context->container(),
                                                   carried, signer.certificate);
        status != kOk) {
        return status;
    }
    if (X509_check_private_key(signer.certificate.get(), signer.key.get()) != 1) {
        ERR_clear_error();
        return NTE_BAD_PUBLIC_KEY;
    }
    signer.hash = hash;
    out = std::move(signer);
    return kOk;
}

Status addUnsignedSigner(CMS_ContentInfo* cms, const PreparedSigner& signer,
                         CMS_SignerInfo** added) {
    const EVP_MD* md = gostDigest(*signer.hash);
    // CMS_PARTIAL leaves the signer unfinished so that the signature can be set later, and
    // CMS_NOATTR makes it cover the content digest directly. With CMS_NOCERTS the certificate is
    // not added to the message, which is left to the caller.
    CMS_SignerInfo* info =
        md == nullptr ? nullptr
                      : CMS_add1_signer(cms, signer.certificate.get(), signer.key.get(), md,
                                        CMS_NOATTR | CMS_NOCERTS | CMS_PARTIAL | CMS_BINARY);
    ERR_clear_error();
    if (info == nullptr) {
        return NTE_FAIL;
    }
    if (added != nullptr) {
        *added = info;
    }
    return kOk;
}

Status signDigestInto(CMS_SignerInfo* info, const PreparedSigner& signer, ByteView digest) {
    // The signature is written straight into the SignerInfo's own field. ASN1_STRING_set copies
    // the bytes, so the local buffer may go.
    const auto signature = signDigest(signer.key.get(), digest);
    if (!signature || ASN1_STRING_set(CMS_SignerInfo_get0_signature(info), signature->data(),
                                      static_cast<int>(signature->size())) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    return kOk;
}

Status addSignerWithAttributes(CMS_ContentInfo* cms, const PreparedSigner& signer,
                               const ASN1_OBJECT* contentType, ByteView digest) {
    const EVP_MD* md = gostDigest(*signer.hash);
    // Without CMS_NOATTR the signer gets an empty list of signed attributes to fill.
    CMS_SignerInfo* info =
        md == nullptr ? nullptr
                      : CMS_add1_signer(cms, signer.certificate.get(), signer.key.get(), md,
                                        CMS_NOSMIMECAP | CMS_NOCERTS | CMS_PARTIAL | CMS_BINARY);
    if (info == nullptr ||
        CMS_signed_add1_attr_by_NID(info, NID_pkcs9_contentType, V_ASN1_OBJECT, contentType, -1) !=
            1 ||
        CMS_signed_add1_attr_by_NID(info, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                    digest.data(), static_cast<int>(digest.size())) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    for (const X509AttributePtr& attribute : signer.signedAttributes) {
        if (CMS_signed_add1_attr(info, attribute.get()) != 1) {
            ERR_clear_error();
            return NTE_FAIL;
        }
    }
    // Signed here rather than by CMS_SignerInfo_sign, which would add a signing time of its own
    // to a signer whose record has none.
    const auto set = signedAttributesSet(info);
    const auto covered = set ? digestOf(*signer.hash, *set) : std::nullopt;
    if (!covered) {
        return NTE_FAIL;
    }
    return signDigestInto(info, signer, *covered);
}

}  // namespace devcsp

/*
 * Turns a caller's signer record into a key, certificate and hash that belong together, and puts
 * such a signer into a CMS message. The work is split in three: prepareSigner checks the record
 * and gathers the parts, addUnsignedSigner creates the SignerInfo, and signDigestInto later writes
 * the signature over a digest computed elsewhere. They must run in that order, and the digest must
 * be made with the prepared signer's hash. The digest helpers also serve code that verifies
 * signatures.
 */
#include "devcsp/lib/core/cms_signer.h"

#include <openssl/err.h>

#include <algorithm>
#include <string_view>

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

// `out` is written only at the very end, so any failure leaves it as it was.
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
    // devcsp signs messages without attributes, as the host asks them.
    if (record->cAuthAttr != 0 || record->cUnauthAttr != 0) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    PreparedSigner signer;
    // Fails when the context lacks the PIN its key needs. Success also proves that the context has
    // a container, which the dereference of container() below relies on.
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
    // The certificate was found by name and serial number alone, so its public key still has to be
    // matched with the private key; otherwise the signature would not verify with the certificate
    // the signer names.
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

}  // namespace devcsp

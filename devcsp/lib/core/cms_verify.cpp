/*
 * Checks a signer's signature against a public key and a content digest that the caller has
 * already computed, and reads a few facts from a SignerInfo. The caller first asks signerHash
 * which GOST hash the signer uses, digests the content with it, and passes the result to
 * verifySigner. No state is kept between calls.
 */
#include "devcsp/lib/core/cms_verify.h"

#include <openssl/err.h>

#include <algorithm>

#include "devcsp/lib/core/cms_signer.h"
#include "devcsp/lib/core/file_time.h"
#include "devcsp/lib/core/msg_codes.h"

namespace devcsp {
namespace {

// In the message the signed attributes carry a context-specific tag, but the signature is made
// over them under the SET tag, so the outer tag and length are rebuilt.
constexpr std::uint8_t kTagSet = 0x31;

// The signed attributes as the signature covers them: a SET, in the order they were received.
std::optional<Bytes> signedAttributesDer(CMS_SignerInfo* signer) {
    Bytes content;
    const int count = CMS_signed_get_attr_count(signer);
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, i);
        const int length = i2d_X509_ATTRIBUTE(attribute, nullptr);
        if (length <= 0) {
            ERR_clear_error();
            return std::nullopt;
        }
        const std::size_t at = content.size();
        content.resize(at + static_cast<std::size_t>(length));
        // The pointer is taken after the resize, which may move the buffer. i2d_X509_ATTRIBUTE
        // advances the pointer it is given, so `p` is used for this attribute only.
        unsigned char* p = content.data() + at;
        i2d_X509_ATTRIBUTE(attribute, &p);
    }
    Bytes set;
    appendTlv(set, kTagSet, content);
    return set;
}

}  // namespace

Status signerHash(CMS_SignerInfo* signer, const GostHash*& hash) {
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
    hash = digestAlgorithm == nullptr ? nullptr : gostHashOf(digestAlgorithm);
    return hash == nullptr ? NTE_BAD_ALGID : kOk;
}

Status verifySigner(CMS_SignerInfo* signer, ByteView digest, EVP_PKEY* key) {
    const GostHash* hash = nullptr;
    if (const Status status = signerHash(signer, hash); status != kOk) {
        return status;
    }
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(signer);
    const ByteView signatureBytes(ASN1_STRING_get0_data(signature),
                                  static_cast<std::size_t>(ASN1_STRING_length(signature)));
    // The count is negative when the signer has no signed attributes at all. A set that is present
    // but empty counts 0, goes on below and ends as kAuthAttrMissing.
    if (CMS_signed_get_attr_count(signer) < 0) {
        return verifyDigest(key, digest, signatureBytes) ? kOk : NTE_BAD_SIGNATURE;
    }
    // A start position of -3 demands that the attribute occurs once and has a single value. A
    // duplicate, a second value or another type therefore gives null, just as a missing attribute
    // does.
    const auto* messageDigest = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    ERR_clear_error();
    if (messageDigest == nullptr) {
        return kAuthAttrMissing;
    }
    const ByteView attributeDigest(ASN1_STRING_get0_data(messageDigest),
                                   static_cast<std::size_t>(ASN1_STRING_length(messageDigest)));
    // This comparison is what ties the content to the signature, which in this branch covers only
    // the attributes.
    if (!std::equal(attributeDigest.begin(), attributeDigest.end(), digest.begin(), digest.end())) {
        return kHashValue;
    }
    const auto attributes = signedAttributesDer(signer);
    const auto attributesDigest = attributes ? digestOf(*hash, *attributes) : std::nullopt;
    if (!attributesDigest) {
        return NTE_FAIL;
    }
    return verifyDigest(key, *attributesDigest, signatureBytes) ? kOk : NTE_BAD_SIGNATURE;
}

std::optional<FILETIME> signingTimeOf(CMS_SignerInfo* signer) {
    const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    X509_ATTRIBUTE* attribute = index < 0 ? nullptr : CMS_signed_get_attr(signer, index);
    // Only the attribute's first value is looked at.
    const ASN1_TYPE* value =
        attribute == nullptr ? nullptr : X509_ATTRIBUTE_get0_type(attribute, 0);
    ERR_clear_error();
    if (value == nullptr ||
        (value->type != V_ASN1_UTCTIME && value->type != V_ASN1_GENERALIZEDTIME)) {
        return std::nullopt;
    }
    // Both time types are held as the same ASN.1 string structure, so the `utctime` member also
    // reads a GeneralizedTime.
    return fileTimeOf(value->value.utctime);
}

}  // namespace devcsp

/*
 * Ties time-stamp tokens to a CMS signer: one function obtains a token and stores it as an
 * unsigned attribute, the other finds that attribute and has it checked. Both take the signature
 * value straight from the signer, so the token covers the same bytes when it is made and when it
 * is checked. Being unsigned, the attribute can be added after signing without disturbing the
 * signature.
 */
#include "devcsp/lib/services/signature_timestamp.h"

#include <openssl/err.h>

#include "devcsp/lib/core/cms_signer.h"

namespace devcsp {
namespace {

// The view borrows the signer's own buffer, so it must not outlive the signer or a change to its
// signature.
ByteView signatureValueOf(CMS_SignerInfo* signer) {
    const ASN1_OCTET_STRING* value = CMS_SignerInfo_get0_signature(signer);
    return value == nullptr ? ByteView()
                            : ByteView(ASN1_STRING_get0_data(value),
                                       static_cast<std::size_t>(ASN1_STRING_length(value)));
}

}  // namespace

Status addSignatureTimestamp(CMS_SignerInfo* signer, const GostHash& hash, const std::string& url) {
    const ByteView value = signatureValueOf(signer);
    // An empty value means that the signer has not signed yet, and there is nothing to stamp.
    if (value.empty()) {
        return NTE_FAIL;
    }
    Bytes token;
    if (const Status status = requestTimestamp(url, hash, value, token); status != kOk) {
        return status;
    }
    if (CMS_unsigned_add1_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                      token.data(), static_cast<int>(token.size())) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    return kOk;
}

std::optional<TimestampCheck> signatureTimestampOf(CMS_SignerInfo* signer) {
    const int first = CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, -1);
    if (first < 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Valid is false by default, so returning this object reports a time-stamp that is present but
    // bad, unlike the nullopt above for none at all.
    TimestampCheck invalid;
    X509_ATTRIBUTE* attribute = CMS_unsigned_get_attr(signer, first);
    // Searching on from the first match finds a second attribute of the same type, if there is
    // one.
    const bool alone =
        CMS_unsigned_get_attr_by_NID(signer, NID_id_smime_aa_timeStampToken, first) < 0;
    ERR_clear_error();
    if (attribute == nullptr || !alone || X509_ATTRIBUTE_count(attribute) != 1) {
        return invalid;
    }
    const ASN1_TYPE* token = X509_ATTRIBUTE_get0_type(attribute, 0);
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
    // The hash comes from the signer's own digest algorithm, so a token made with another hash
    // fails in checkTimestamp.
    const GostHash* hash = digestAlgorithm == nullptr ? nullptr : gostHashOf(digestAlgorithm);
    if (token == nullptr || token->type != V_ASN1_SEQUENCE || hash == nullptr) {
        return invalid;
    }
    const ASN1_STRING* der = token->value.sequence;
    return checkTimestamp(
        ByteView(ASN1_STRING_get0_data(der), static_cast<std::size_t>(ASN1_STRING_length(der))),
        *hash, signatureValueOf(signer));
}

}  // namespace devcsp

/*
 * Obtains time-stamp tokens over a signature value and checks them. requestTimestamp sends the
 * query made by buildQuery, unpacks the reply and returns the token only after verifyToken accepts
 * it; checkTimestamp decodes a token that was stored earlier and runs the same verifyToken without
 * a nonce. Both paths therefore apply the same signature, chain and imprint rules, and only a
 * fresh request also has its nonce compared. Tokens are handled as PKCS7 objects, the form
 * OpenSSL's time-stamp functions take.
 */
#include "devcsp/lib/services/timestamp.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ts.h>

#include "devcsp/lib/core/cms_signer.h"
#include "devcsp/lib/core/file_time.h"
#include "devcsp/lib/services/http_post.h"
#include "devcsp/lib/services/trust_store.h"

namespace devcsp {
namespace {

using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = OsslPtr<TS_RESP, TS_RESP_free>;
using TsMsgImprintPtr = OsslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TsVerifyCtxPtr = OsslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using TsTstInfoPtr = OsslPtr<TS_TST_INFO, TS_TST_INFO_free>;
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using X509AlgorPtr = OsslPtr<X509_ALGOR, X509_ALGOR_free>;
using Asn1ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

constexpr const char* kQueryType = "application/timestamp-query";
constexpr const char* kReplyType = "application/timestamp-reply";

// The DER of an OpenSSL object, by its i2d function.
template <typename T>
Status encodeInto(const T* object, int (*encode)(const T*, unsigned char**), Bytes& out) {
    // A null pointer makes the i2d function allocate the buffer itself; the owner below frees it
    // on every return.
    unsigned char* der = nullptr;
    const int length = encode(object, &der);
    const OsslBuffer<unsigned char> owned(der);
    if (length <= 0) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    out.assign(der, der + length);
    return kOk;
}

// Checks the token's signature, its signer's chain and usage, and its imprint; with a nonce,
// that the token answers the request that carried it.
bool verifyToken(PKCS7* token, const GostHash& hash, ByteView signatureValue,
                 const ASN1_INTEGER* nonce) {
    const auto digest = digestOf(hash, signatureValue);
    auto trust = trustMaterial();
    // Null when the token's content isn't time-stamp information, which ends the check before any
    // field is read.
    TsTstInfoPtr info(PKCS7_to_TS_TST_INFO(token));
    if (!digest || !trust || info == nullptr) {
        ERR_clear_error();
        return false;
    }
    // The imprint must name the signer's own hash: a token over another digest of the same
    // value proves nothing a GOST verifier checks.
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(TS_TST_INFO_get_msg_imprint(info.get()));
    const GostHash* named = gostHashOf(algorithm);
    if (named == nullptr || named->algId != hash.algId) {
        return false;
    }
    TsVerifyCtxPtr context(TS_VERIFY_CTX_new());
    // The context frees its imprint along with itself, so it needs a heap copy and can't point
    // into the local digest.
    auto* imprint = static_cast<unsigned char*>(OPENSSL_memdup(digest->data(), digest->size()));
    if (context == nullptr || imprint == nullptr) {
        OPENSSL_free(imprint);
        return false;
    }
    TS_VERIFY_CTX_set_imprint(context.get(), imprint, static_cast<long>(digest->size()));
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_IMPRINT);
    // release() hands the store, and below it the intermediates, to the context, which frees them.
    // Keeping them in trust as well would free them twice.
    TS_VERIFY_CTX_set_store(context.get(), trust->store.release());
    TS_VERIFY_CTX_set_certs(context.get(), trust->intermediates.release());
    // Compared here because the flags above don't include the nonce check. A token without any
    // nonce is refused when one was sent.
    if (nonce != nullptr) {
        const ASN1_INTEGER* answered = TS_TST_INFO_get_nonce(info.get());
        if (answered == nullptr || ASN1_INTEGER_cmp(answered, nonce) != 0) {
            return false;
        }
    }
    const bool good = TS_RESP_verify_token(context.get(), token) == 1;
    ERR_clear_error();
    return good;
}

Status buildQuery(const GostHash& hash, ByteView signatureValue, Bytes& query,
                  Asn1IntegerPtr& nonce) {
    const auto digest = digestOf(hash, signatureValue);
    TsReqPtr request(TS_REQ_new());
    TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    X509AlgorPtr algorithm(X509_ALGOR_new());
    // The 1 accepts only the dotted numeric form, so the text is not looked up as a name.
    Asn1ObjectPtr oid(OBJ_txt2obj(hash.oid, 1));
    BignumPtr random(BN_new());
    if (!digest || request == nullptr || imprint == nullptr || algorithm == nullptr ||
        oid == nullptr || random == nullptr ||
        X509_ALGOR_set0(algorithm.get(), oid.get(), V_ASN1_UNDEF, nullptr) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    oid.release();
    // A fresh 64-bit random nonce ties the reply to this request. It also goes back to the caller,
    // who needs it for verifyToken. The TS setters below copy what they are given, so the local
    // objects can be freed on return.
    if (BN_rand(random.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        (nonce = Asn1IntegerPtr(BN_to_ASN1_INTEGER(random.get(), nullptr))) == nullptr ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(digest->data()),
                               static_cast<int>(digest->size())) != 1 ||
        TS_REQ_set_version(request.get(), 1) != 1 ||
        TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 ||
        TS_REQ_set_nonce(request.get(), nonce.get()) != 1 ||
        TS_REQ_set_cert_req(request.get(), 1) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    return encodeInto(request.get(), i2d_TS_REQ, query);
}

}  // namespace

Status requestTimestamp(const std::string& url, const GostHash& hash, ByteView signatureValue,
                        Bytes& token) {
    Bytes query;
    Asn1IntegerPtr nonce;
    if (const Status status = buildQuery(hash, signatureValue, query, nonce); status != kOk) {
        return status;
    }
    Bytes answer;
    if (const Status status =
            postToService(url, kQueryType, query, kReplyType, serviceLimits(), answer);
        status != kOk) {
        return status;
    }
    const unsigned char* cursor = answer.data();
    TsRespPtr response(d2i_TS_RESP(nullptr, &cursor, static_cast<long>(answer.size())));
    // The decoder moves cursor past what it read, so it must end exactly at the end of the answer.
    // In a 1000-byte answer whose structure ends at byte 990, the ten bytes left over make it
    // invalid.
    if (response == nullptr || cursor != answer.data() + answer.size()) {
        ERR_clear_error();
        return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }
    const long granted =
        ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
    // The token still belongs to response, so it is not freed here and is encoded before response
    // goes away.
    PKCS7* received = TS_RESP_get_token(response.get());
    if ((granted != TS_STATUS_GRANTED && granted != TS_STATUS_GRANTED_WITH_MODS) ||
        received == nullptr || !verifyToken(received, hash, signatureValue, nonce.get())) {
        ERR_clear_error();
        return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }
    // Only the token is kept; the status wrapper around it has done its work.
    return encodeInto(received, i2d_PKCS7, token);
}

TimestampCheck checkTimestamp(ByteView token, const GostHash& hash, ByteView signatureValue) {
    TimestampCheck check;
    const unsigned char* cursor = token.data();
    Pkcs7Ptr decoded(d2i_PKCS7(nullptr, &cursor, static_cast<long>(token.size())));
    if (decoded == nullptr || cursor != token.data() + token.size()) {
        ERR_clear_error();
        return check;
    }
    // Time and authority are filled in before the verdict and stay set when the token turns out
    // invalid, so a caller must look at valid before relying on them.
    if (TsTstInfoPtr info(PKCS7_to_TS_TST_INFO(decoded.get())); info != nullptr) {
        check.time = fileTimeOf(TS_TST_INFO_get_time(info.get()));
    }
    // d.sign is one member of a union and may be read only once the type is known to be signed
    // data.
    if (PKCS7_type_is_signed(decoded.get())) {
        STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(decoded.get());
        STACK_OF(X509)* carried = decoded->d.sign->cert;
        if (signers != nullptr && sk_PKCS7_SIGNER_INFO_num(signers) == 1 && carried != nullptr) {
            PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_SIGNER_INFO_value(signers, 0)->issuer_and_serial;
            X509* match = X509_find_by_issuer_and_serial(carried, id->issuer, id->serial);
            // The match belongs to the token's certificate stack, so it gets a reference of its
            // own and outlives decoded.
            if (match != nullptr && X509_up_ref(match) == 1) {
                check.authority = X509Ptr(match);
            }
        }
    }
    // A token whose time can't be read is never valid. The null nonce skips that comparison, as
    // the request's nonce is not at hand here.
    check.valid =
        check.time.has_value() && verifyToken(decoded.get(), hash, signatureValue, nullptr);
    ERR_clear_error();
    return check;
}

}  // namespace devcsp

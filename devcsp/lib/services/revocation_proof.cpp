/*
 * Builds the signer's chain and gathers one revocation answer for each certificate below the root.
 * proveChain first has buildChain fill the chain, then walks it from the signer upward, pairing
 * each certificate with the next one as its issuer. A certificate that names an OCSP responder
 * goes to askResponder and one that names none goes to readCrl, with no fallback from one to the
 * other. The first failure ends the walk, so the caller gets either a complete proof or a status
 * code. The OpenSSL error queue is cleared after calls that may fail, so old errors don't show up
 * in later, unrelated calls.
 */
#include "devcsp/lib/services/revocation_proof.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include "devcsp/common/home.h"
#include "devcsp/lib/services/http_post.h"
#include "devcsp/lib/services/trust_store.h"

namespace devcsp {
namespace {

using X509StoreCtxPtr = OsslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using OcspRequestPtr = OsslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspResponsePtr = OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspCertIdPtr = OsslPtr<OCSP_CERTID, OCSP_CERTID_free>;
using AiaPtr = OsslPtr<AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free>;

constexpr DWORD kCertUntrustedRoot = CERT_E_UNTRUSTEDROOT;
constexpr DWORD kRevoked = CRYPT_E_REVOKED;
constexpr DWORD kRevocationOffline = CRYPT_E_REVOCATION_OFFLINE;
// Clock difference allowed between us and a responder.
constexpr long kClockSkewSeconds = 300;

// The http: address of the responder the certificate names; empty when it names none.
std::string responderOf(X509* certificate) {
    // Null when the extension is absent or can't be decoded; the loop condition then skips the
    // loop and the result is the empty string that sends proveChain to the CRLs.
    AiaPtr access(static_cast<AUTHORITY_INFO_ACCESS*>(
        X509_get_ext_d2i(certificate, NID_info_access, nullptr, nullptr)));
    ERR_clear_error();
    for (int i = 0; access != nullptr && i < sk_ACCESS_DESCRIPTION_num(access.get()); ++i) {
        const ACCESS_DESCRIPTION* entry = sk_ACCESS_DESCRIPTION_value(access.get(), i);
        // The same extension can also list other access methods, such as where to fetch the
        // issuer's certificate, so both the method and the name type are tested. The first match
        // wins.
        if (OBJ_obj2nid(entry->method) == NID_ad_OCSP && entry->location->type == GEN_URI) {
            const ASN1_IA5STRING* uri = entry->location->d.uniformResourceIdentifier;
            // An ASN.1 string carries its own length, so the copy goes by that length and not by a
            // terminating zero.
            return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                               static_cast<std::size_t>(ASN1_STRING_length(uri)));
        }
    }
    return {};
}

// Appends to out.chain, so it expects an empty one. Every verification failure, an expired
// certificate included, comes back as the same untrusted-root status.
Status buildChain(X509* signer, ChainProof& out) {
    auto trust = trustMaterial();
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!trust || context == nullptr ||
        X509_STORE_CTX_init(context.get(), trust->store.get(), signer,
                            trust->intermediates.get()) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    const bool built = X509_verify_cert(context.get()) == 1;
    ERR_clear_error();
    if (!built) {
        return kCertUntrustedRoot;
    }
    // get1 returns a new stack with a reference on each certificate. Each X509Ptr takes over one
    // of those references, so afterwards only the stack itself is freed, not its members.
    STACK_OF(X509)* chain = X509_STORE_CTX_get1_chain(context.get());
    for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
        out.chain.emplace_back(sk_X509_value(chain, i));
    }
    sk_X509_free(chain);
    // A chain of one, a signer that is itself a trusted root, has no issuer to vouch for it and is
    // refused.
    return out.chain.size() >= 2 ? kOk : kCertUntrustedRoot;
}

Status askResponder(const std::string& url, X509* certificate, X509* issuer, const GostHash& hash,
                    const std::vector<X509Ptr>& chain, RevocationProof& out) {
    OcspRequestPtr request(OCSP_REQUEST_new());
    OCSP_CERTID* id = OCSP_cert_to_id(EVP_get_digestbynid(hash.nid), certificate, issuer);
    // add0 passes ownership of id to the request, which frees it with itself. A null nonce with
    // length -1 makes OpenSSL generate a random one.
    if (request == nullptr || id == nullptr || OCSP_request_add0_id(request.get(), id) == nullptr ||
        OCSP_request_add1_nonce(request.get(), nullptr, -1) != 1) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    // A second identifier, owned here, is used to look up the answer, since the first now belongs
    // to the request.
    const OcspCertIdPtr wanted(OCSP_cert_to_id(EVP_get_digestbynid(hash.nid), certificate, issuer));
    unsigned char* query = nullptr;
    const int queryLength = i2d_OCSP_REQUEST(request.get(), &query);
    const OsslBuffer<unsigned char> ownedQuery(query);
    if (queryLength <= 0 || wanted == nullptr) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    Bytes answer;
    if (const Status status = postToService(url, "application/ocsp-request",
                                            ByteView(query, static_cast<std::size_t>(queryLength)),
                                            "application/ocsp-response", serviceLimits(), answer);
        status != kOk) {
        return status;
    }
    const unsigned char* cursor = answer.data();
    OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &cursor, static_cast<long>(answer.size())));
    OcspBasicPtr basic(response == nullptr || OCSP_response_status(response.get()) !=
                                                  OCSP_RESPONSE_STATUS_SUCCESSFUL
                           ? nullptr
                           : OCSP_response_get1_basic(response.get()));
    auto trust = trustMaterial();
    // The stack only borrows the chain's certificates, so sk_X509_free below releases the stack
    // and leaves them to the chain. They serve as candidates when the answer's signer is looked
    // up.
    STACK_OF(X509)* known = sk_X509_new_null();
    for (const X509Ptr& member : chain) {
        sk_X509_push(known, member.get());
    }
    // The responder signs with a certificate its CA issued it for OCSP signing, or is the CA.
    const bool verified = basic != nullptr && trust && known != nullptr &&
                          OCSP_check_nonce(request.get(), basic.get()) == 1 &&
                          OCSP_basic_verify(basic.get(), known, trust->store.get(), 0) == 1;
    sk_X509_free(known);
    int status = -1;
    int reason = 0;
    ASN1_GENERALIZEDTIME* revokedAt = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    const bool found =
        verified && OCSP_resp_find_status(basic.get(), wanted.get(), &status, &reason, &revokedAt,
                                          &thisUpdate, &nextUpdate) == 1;
    // With the skew of 300 seconds, an answer whose nextUpdate passed 200 seconds ago is still
    // accepted and one that passed 400 seconds ago is not. The -1 sets no limit on the age of
    // thisUpdate.
    const bool current =
        found && OCSP_check_validity(thisUpdate, nextUpdate, kClockSkewSeconds, -1) == 1;
    ERR_clear_error();
    if (!verified) {
        return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }
    // Tested before the revoked status, so an outdated answer counts as no proof even if it says
    // revoked. An answer that doesn't mention the certificate also ends here, because found is
    // then false.
    if (!current || status == V_OCSP_CERTSTATUS_UNKNOWN) {
        return kRevocationOffline;
    }
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
        return kRevoked;
    }
    unsigned char* der = nullptr;
    const int length = i2d_OCSP_BASICRESP(basic.get(), &der);
    const OsslBuffer<unsigned char> owned(der);
    if (length <= 0) {
        ERR_clear_error();
        return NTE_FAIL;
    }
    // Keeps the inner basic response, not the outer OCSP response that wrapped it.
    out = RevocationProof{true, Bytes(der, der + length)};
    return kOk;
}

// The issuer's current CRL from the home, checked with the issuer's key.
Status readCrl(X509* certificate, X509* issuer, RevocationProof& out) {
    for (const std::string& der : readCrls(homeDir())) {
        const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
        const X509CrlPtr crl(d2i_X509_CRL(nullptr, &cursor, static_cast<long>(der.size())));
        // A CRL that doesn't decode, belongs to another issuer, fails the issuer's key or has run
        // out is passed over, so one bad entry doesn't hide a good one after it.
        // X509_cmp_current_time gives 0 for a time it can't read, and <= 0 rejects that as well.
        if (crl == nullptr ||
            X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(issuer)) != 0 ||
            X509_CRL_verify(crl.get(), X509_get0_pubkey(issuer)) != 1 ||
            X509_cmp_current_time(X509_CRL_get0_nextUpdate(crl.get())) <= 0) {
            ERR_clear_error();
            continue;
        }
        X509_REVOKED* entry = nullptr;
        // OpenSSL returns 2, not 1, for an entry marked removeFromCRL; such a certificate is
        // treated as not revoked.
        if (X509_CRL_get0_by_cert(crl.get(), &entry, certificate) == 1) {
            return kRevoked;
        }
        ERR_clear_error();
        out = RevocationProof{false, Bytes(der.begin(), der.end())};
        return kOk;
    }
    return kRevocationOffline;
}

}  // namespace

Status proveChain(X509* signer, const GostHash& hash, ChainProof& out) {
    // Collected in a local and moved out only at the end, so a failure leaves the caller's object
    // untouched.
    ChainProof proof;
    if (const Status status = buildChain(signer, proof); status != kOk) {
        return status;
    }
    // Stops before the root, which has no issuer above it in the chain. For signer, intermediate
    // and root, i takes 0 and 1, giving two proofs where proofs[i] belongs to chain[i]. Writing i
    // + 1 < size also avoids the unsigned wrap that size - 1 has on an empty chain.
    for (std::size_t i = 0; i + 1 < proof.chain.size(); ++i) {
        X509* certificate = proof.chain[i].get();
        X509* issuer = proof.chain[i + 1].get();
        const std::string responder = responderOf(certificate);
        RevocationProof one;
        const Status status = responder.empty() ? readCrl(certificate, issuer, one)
                                                : askResponder(responder, certificate, issuer, hash,
                                                               proof.chain, one);
        if (status != kOk) {
            return status;
        }
        proof.proofs.push_back(std::move(one));
    }
    out = std::move(proof);
    return kOk;
}

}  // namespace devcsp

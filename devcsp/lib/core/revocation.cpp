/*
 * Decides whether a certificate is revoked from a set of CRLs read once. readHome decodes the
 * files into a CrlSet, and status searches that snapshot, so a CRL written later is seen only by a
 * set read after it.
 */
#include "devcsp/lib/core/revocation.h"

#include <openssl/err.h>

#include "devcsp/common/home.h"

namespace devcsp {
namespace {

// thisUpdate not after `at`, and nextUpdate, when the CRL gives one, after it.
bool isCurrent(const X509_CRL* crl, std::time_t at) {
    const ASN1_TIME* thisUpdate = X509_CRL_get0_lastUpdate(crl);
    const ASN1_TIME* nextUpdate = X509_CRL_get0_nextUpdate(crl);
    // X509_cmp_time gives 0 for a time it cannot parse, which fails either test, and -1 for an
    // equal time: a CRL counts from the second of thisUpdate and no longer at nextUpdate.
    return thisUpdate != nullptr && X509_cmp_time(thisUpdate, &at) == -1 &&
           (nextUpdate == nullptr || X509_cmp_time(nextUpdate, &at) == 1);
}

bool isUsableFor(X509_CRL* crl, const X509* issuer, std::time_t at) {
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool usable =
        key != nullptr &&
        X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) == 0 &&
        X509_CRL_verify(crl, key) == 1 && isCurrent(crl, at);
    // A failed verification leaves errors in OpenSSL's per-thread queue, where a later call could
    // take them for its own.
    ERR_clear_error();
    return usable;
}

}  // namespace

CrlSet CrlSet::readHome() {
    CrlSet set;
    for (const std::string& der : readCrls(homeDir())) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
        ERR_clear_error();
        // d2i_X509_CRL moves p past what it decoded, so p short of the end means trailing bytes.
        if (crl != nullptr &&
            p == reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
            set.crls_.push_back(std::move(crl));
        }
    }
    return set;
}

Revocation CrlSet::status(const X509* subject, const X509* issuer, std::time_t at) const {
    bool known = false;
    for (const X509CrlPtr& crl : crls_) {
        if (!isUsableFor(crl.get(), issuer, at)) {
            continue;
        }
        known = true;
        X509_REVOKED* entry = nullptr;
        // 1: listed as revoked; 2: listed only as taken off hold, which is not revoked.
        const int listed =
            X509_CRL_get0_by_serial(crl.get(), &entry, X509_get0_serialNumber(subject));
        ERR_clear_error();
        // One usable CRL that lists the serial decides at once; Good needs the whole loop to pass.
        if (listed == 1) {
            return Revocation::Revoked;
        }
    }
    return known ? Revocation::Good : Revocation::Unknown;
}

}  // namespace devcsp

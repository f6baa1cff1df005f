/*
 * Answers the separate yes-or-no questions that chain building asks about a certificate or a
 * subject and issuer pair. The functions keep no state of their own, and unreadable data becomes
 * an ordinary answer instead of an error; only allowsUsage builds on a helper, listedUsages, which
 * reads the extension.
 */
#include "devcsp/lib/core/chain_checks.h"

#include <openssl/err.h>

#include <algorithm>
#include <optional>

namespace devcsp {
namespace {

using ExtendedKeyUsagePtr = OsslPtr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;

// OpenSSL's extension getters cache their parsing inside the object, hence not const; the
// certificate itself is never changed.
X509* raw(const Certificate& certificate) { return const_cast<X509*>(certificate.x509()); }

// The usages the extension lists; nothing when the certificate allows every usage. A
// malformed extension allows none.
std::optional<std::vector<std::string>> listedUsages(const Certificate& certificate) {
    int critical = 0;
    ExtendedKeyUsagePtr usages(static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(certificate.x509(), NID_ext_key_usage, &critical, nullptr)));
    ERR_clear_error();
    if (usages == nullptr) {
        // X509_get_ext_d2i sets critical to -1 only when the extension is absent. Any other value
        // with a null result means it is malformed or repeated, which gives an empty list.
        return critical == -1 ? std::nullopt : std::optional(std::vector<std::string>());
    }
    std::vector<std::string> oids;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
        const ASN1_OBJECT* usage = sk_ASN1_OBJECT_value(usages.get(), i);
        if (OBJ_obj2nid(usage) == NID_anyExtendedKeyUsage) {
            return std::nullopt;
        }
        char text[128];
        const int length = OBJ_obj2txt(text, sizeof text, usage, 1);
        // An OID too long for the buffer is left out rather than cut short.
        if (length > 0 && static_cast<std::size_t>(length) < sizeof text) {
            oids.emplace_back(text, static_cast<std::size_t>(length));
        }
    }
    return oids;
}

}  // namespace

bool namesAsIssuer(const Certificate& subject, const Certificate& issuer) {
    if (X509_NAME_cmp(X509_get_issuer_name(subject.x509()), X509_get_subject_name(issuer.x509())) !=
        0) {
        return false;
    }
    const ASN1_OCTET_STRING* authority = X509_get0_authority_key_id(raw(subject));
    const ASN1_OCTET_STRING* key = X509_get0_subject_key_id(raw(issuer));
    // Identifiers can only rule a candidate out: when either side has none, the matching name is
    // enough.
    return authority == nullptr || key == nullptr || ASN1_OCTET_STRING_cmp(authority, key) == 0;
}

bool keyIdentifiersMatch(const Certificate& subject, const Certificate& issuer) {
    const ASN1_OCTET_STRING* authority = X509_get0_authority_key_id(raw(subject));
    const ASN1_OCTET_STRING* key = X509_get0_subject_key_id(raw(issuer));
    // Unlike in namesAsIssuer, a missing identifier counts as no match here.
    return authority != nullptr && key != nullptr && ASN1_OCTET_STRING_cmp(authority, key) == 0;
}

bool isSignedBy(const Certificate& subject, const Certificate& issuer) {
    EVP_PKEY* key = X509_get0_pubkey(issuer.x509());
    // X509_verify can also return a negative value on errors, so only 1 counts as verified.
    const bool verified = key != nullptr && X509_verify(raw(subject), key) == 1;
    ERR_clear_error();
    return verified;
}

// The start is inclusive and the end exclusive: a time equal to notAfter compares as -1 and fails.
bool isTimeValid(const Certificate& certificate, std::time_t at) {
    // X509_cmp_time: -1 when the certificate's time is not after `at`, 1 when it is, 0 when
    // the time does not parse.
    return X509_cmp_time(X509_get0_notBefore(certificate.x509()), &at) == -1 &&
           X509_cmp_time(X509_get0_notAfter(certificate.x509()), &at) == 1;
}

bool mayIssueCertificates(const Certificate& certificate) {
    // Nonzero covers more than the basic constraints CA flag; a self-signed version 1 certificate,
    // for example, gives 3.
    return X509_check_ca(raw(certificate)) != 0;
}

bool allowsUsage(const Certificate& certificate, const UsageRequest& usage) {
    // Needed for the OR match, where any_of over an empty request would be false.
    if (usage.oids.empty()) {
        return true;
    }
    const auto listed = listedUsages(certificate);
    if (!listed) {
        return true;
    }
    const auto isListed = [&listed](const std::string& oid) {
        return std::find(listed->begin(), listed->end(), oid) != listed->end();
    };
    // With A listed and A and B requested, OR succeeds and AND fails.
    return usage.match == USAGE_MATCH_TYPE_OR
               ? std::any_of(usage.oids.begin(), usage.oids.end(), isListed)
               : std::all_of(usage.oids.begin(), usage.oids.end(), isListed);
}

}  // namespace devcsp

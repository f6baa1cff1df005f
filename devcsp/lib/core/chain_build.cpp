/*
 * Builds a chain in two passes. walk climbs from the end certificate, asking findIssuer for each
 * next step, and notes signature, root trust, cycles and missing issuers. buildChain then goes
 * over the finished links and adds validity time, usage, the right to issue and revocation, which
 * needs the issuer that walk stored in the link. Problems become flags and do not stop the work,
 * so the result holds at least the end certificate. request.end must be set, and so must
 * request.crls whenever revocation is checked for a link with an issuer.
 */
#include "devcsp/lib/core/chain_build.h"

#include <algorithm>

#include "devcsp/lib/core/chain_info_flags.h"

namespace devcsp {
namespace {

using CertificatePtr = std::shared_ptr<const Certificate>;

constexpr DWORD kOffline = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// Compares encodings and not pointers, because the same certificate may have been decoded into two
// objects.
bool sameCertificate(const Certificate& a, const Certificate& b) {
    return std::equal(a.der().begin(), a.der().end(), b.der().begin(), b.der().end());
}

// A certificate on its way into the chain, with the issuer the walk found for it: itself for
// a self-issued one, null when there is none.
struct Link {
    CertificatePtr certificate;
    CertificatePtr issuer;
    CERT_TRUST_STATUS status{};
};

bool isInChain(const std::vector<Link>& chain, const Certificate& certificate) {
    return std::any_of(chain.begin(), chain.end(), [&certificate](const Link& link) {
        return sameCertificate(*link.certificate, certificate);
    });
}

bool isTrusted(const ChainRequest& request, const Certificate& certificate) {
    return std::any_of(
        request.trusted.begin(), request.trusted.end(),
        [&certificate](const CertificatePtr& root) { return sameCertificate(*root, certificate); });
}

struct IssuerSearch {
    CertificatePtr issuer;
    bool onlyInChain = false;  // the names lead only back into the chain: a cycle
};

// Of the certificates the subject names as issuer and that are not in the chain yet, the one
// whose key verifies the subject's signature, then one valid at the time, then a trusted one;
// among equals, the first in store order.
IssuerSearch findIssuer(const Certificate& subject, const std::vector<Link>& chain,
                        const ChainRequest& request) {
    IssuerSearch search;
    int bestScore = -1;
    for (const auto* pool : {&request.trusted, &request.others}) {
        for (const CertificatePtr& candidate : *pool) {
            if (!namesAsIssuer(subject, *candidate)) {
                continue;
            }
            if (isInChain(chain, *candidate)) {
                // Skipping certificates already in the chain keeps the walk finite. The flag is
                // raised only while no issuer has been picked, and a later pick clears it.
                search.onlyInChain = search.issuer == nullptr;
                continue;
            }
            // The signature outweighs the other two together: an expired, untrusted candidate
            // whose key fits scores 4, a valid trusted one whose key does not fit scores 3. As
            // bestScore starts at -1, a candidate scoring 0 can still be chosen, and its faults
            // then show up as flags.
            const int score = (isSignedBy(subject, *candidate) ? 4 : 0) +
                              (isTimeValid(*candidate, request.at) ? 2 : 0) +
                              (pool == &request.trusted ? 1 : 0);
            if (score > bestScore) {
                bestScore = score;
                search.issuer = candidate;
                search.onlyInChain = false;
            }
        }
    }
    return search;
}

// The walk up to a self-issued certificate, or to where no issuer is found.
std::vector<Link> walk(const ChainRequest& request, CERT_TRUST_STATUS& chainStatus) {
    std::vector<Link> chain;
    CertificatePtr current = request.end;
    for (;;) {
        Link link{current, nullptr, {}};
        // This test goes by name and key identifiers; a bad signature only adds a flag, and the
        // walk ends here all the same.
        if (namesAsIssuer(*current, *current)) {
            link.issuer = current;
            link.status.dwInfoStatus |= kTrustIsSelfSigned;
            if (!isSignedBy(*current, *current)) {
                link.status.dwErrorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
            }
            if (isTrusted(request, *current)) {
                chainStatus.dwInfoStatus |= kTrustHasPreferredIssuer;
            } else {
                link.status.dwErrorStatus |= CERT_TRUST_IS_UNTRUSTED_ROOT;
            }
            chain.push_back(std::move(link));
            return chain;
        }
        // current is not in chain yet, but it cannot be picked as its own issuer, since the
        // self-issued case has already returned.
        const IssuerSearch search = findIssuer(*current, chain, request);
        if (search.issuer == nullptr) {
            if (search.onlyInChain) {
                link.status.dwErrorStatus |= CERT_TRUST_IS_CYCLIC;
            }
            chainStatus.dwErrorStatus |= CERT_TRUST_IS_PARTIAL_CHAIN;
            chain.push_back(std::move(link));
            return chain;
        }
        link.issuer = search.issuer;
        // The name-match flag means that an identifier is missing on one side; namesAsIssuer has
        // already ruled out candidates whose identifiers differ.
        link.status.dwInfoStatus |= keyIdentifiersMatch(*current, *search.issuer)
                                        ? kTrustHasKeyMatchIssuer
                                        : kTrustHasNameMatchIssuer;
        if (!isSignedBy(*current, *search.issuer)) {
            link.status.dwErrorStatus |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        }
        chain.push_back(std::move(link));
        current = search.issuer;
    }
}

bool revocationApplies(RevocationScope scope, std::size_t index, const std::vector<Link>& chain) {
    switch (scope) {
        case RevocationScope::None:
            return false;
        case RevocationScope::EndCertificate:
            return index == 0;
        case RevocationScope::WholeChain:
            return true;
        case RevocationScope::ChainExceptRoot:
            // walk stores the same pointer in both fields only for a self-issued certificate, so
            // the top of a partial chain, whose issuer is null, still counts as checked.
            return chain[index].issuer != chain[index].certificate;
    }
    // Reached only for a value outside the enumerators, which then gets the check.
    return true;
}

DWORD revocationFlags(const Link& link, const ChainRequest& request) {
    // Without an issuer there is nothing to pass to the CRL lookup, so the status counts as
    // unknown.
    if (link.issuer == nullptr) {
        return kOffline;
    }
    switch (request.crls->status(link.certificate->x509(), link.issuer->x509(), request.at)) {
        case Revocation::Good:
            return 0;
        case Revocation::Revoked:
            return CERT_TRUST_IS_REVOKED;
        case Revocation::Unknown:
            return kOffline;
    }
    return kOffline;
}

}  // namespace

BuiltChain buildChain(const ChainRequest& request) {
    BuiltChain built;
    std::vector<Link> chain = walk(request, built.status);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        Link& link = chain[i];
        // A reference into the link, so the checks below add to the flags that walk has set.
        DWORD& errors = link.status.dwErrorStatus;
        if (!isTimeValid(*link.certificate, request.at)) {
            errors |= CERT_TRUST_IS_NOT_TIME_VALID;
        }
        if (!allowsUsage(*link.certificate, request.usage)) {
            errors |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        }
        // Index 0 is the end certificate, which issues nothing in this chain.
        if (i > 0 && !mayIssueCertificates(*link.certificate)) {
            errors |= CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
        }
        if (revocationApplies(request.revocation, i, chain)) {
            errors |= revocationFlags(link, request);
        }
        built.status.dwErrorStatus |= errors;
        // The move empties link.certificate, so it has to follow every check of this link; later
        // rounds read only their own entry.
        built.elements.push_back({std::move(link.certificate), link.status});
    }
    return built;
}

}  // namespace devcsp

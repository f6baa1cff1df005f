// Certificate chains from the default chain engine.
#include <bit>
#include <cstdint>

#include "devcsp/lib/capi20/exports.h"
#include "devcsp/lib/core/chain_engine.h"

namespace {

using namespace devcsp;

// The mask revocationScopeOf tests dwFlags against. A flag given a case in its switch must be
// added here too, or it is refused before the switch is reached.
constexpr DWORD kRevocationFlags = CERT_CHAIN_REVOCATION_CHECK_END_CERT |
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

// FILETIME counts 100 ns from 1601-01-01, time_t seconds from 1970-01-01.
std::time_t unixTimeOf(const FILETIME& time) {
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    // 11,644,473,600 seconds lie between the two epochs, times 10,000,000 ticks a second.
    constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    // The subtraction is signed, so a time before 1970 comes out negative instead of wrapping. The
    // division drops the fraction: 25,000,000 ticks past the Unix epoch give 2.
    return static_cast<std::time_t>((ticks - kEpochTicks) / kTicksPerSecond);
}

// One revocation flag at most, and no other flag: devcsp has none of the rest.
Status revocationScopeOf(DWORD flags, RevocationScope& scope) {
    // Zero has no bits set and passes. END_CERT together with CHAIN lies within the mask but has a
    // popcount of 2, so it is refused.
    if ((flags & ~kRevocationFlags) != 0 || std::popcount(flags) > 1) {
        return E_INVALIDARG;
    }
    // After the check above the value is zero or exactly one of the three flags, so default is
    // reached by zero alone.
    switch (flags) {
        case CERT_CHAIN_REVOCATION_CHECK_END_CERT:
            scope = RevocationScope::EndCertificate;
            break;
        case CERT_CHAIN_REVOCATION_CHECK_CHAIN:
            scope = RevocationScope::WholeChain;
            break;
        case CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT:
            scope = RevocationScope::ChainExceptRoot;
            break;
        default:
            scope = RevocationScope::None;
            break;
    }
    return kOk;
}

// Only the basic form of the record: the extended members ask for checks devcsp does not do.
Status usageOf(const CERT_CHAIN_PARA* para, UsageRequest& usage) {
    if (para == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // The size is compared for equality, so a longer record is refused as well as a shorter one,
    // and before any later member is read.
    if (para->cbSize != sizeof(CERT_CHAIN_PARA)) {
        return E_INVALIDARG;
    }
    const CERT_USAGE_MATCH& requested = para->RequestedUsage;
    // The match type must be valid even when the usage list is empty.
    if (requested.dwType != USAGE_MATCH_TYPE_AND && requested.dwType != USAGE_MATCH_TYPE_OR) {
        return E_INVALIDARG;
    }
    const CERT_ENHKEY_USAGE& oids = requested.Usage;
    if (oids.cUsageIdentifier != 0 && oids.rgpszUsageIdentifier == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    usage.match = requested.dwType;
    // A null entry stops the loop with earlier OIDs already in usage. That does no harm, as the
    // caller drops its options on failure.
    for (DWORD i = 0; i < oids.cUsageIdentifier; ++i) {
        if (oids.rgpszUsageIdentifier[i] == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        usage.oids.emplace_back(oids.rgpszUsageIdentifier[i]);
    }
    return kOk;
}

Status getCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                           const FILETIME* pTime, HCERTSTORE hAdditionalStore,
                           const CERT_CHAIN_PARA* pChainPara, DWORD dwFlags, const void* pvReserved,
                           PCCERT_CHAIN_CONTEXT* ppChainContext) {
    // This comes first so that the output can be cleared before the other checks: a failure in any
    // of them then leaves the caller with null, not a stale pointer.
    if (ppChainContext == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *ppChainContext = nullptr;
    // Null is the default engine; devcsp never hands out another.
    if (hChainEngine != nullptr || pvReserved != nullptr) {
        return E_INVALIDARG;
    }
    const auto end = findCertContext(pCertContext);
    if (end == nullptr) {
        return E_INVALIDARG;
    }
    ChainOptions options;
    // The usage record is checked before the flags, so when both are wrong the caller sees the
    // error for the record.
    if (const Status status = usageOf(pChainPara, options.usage); status != kOk) {
        return status;
    }
    if (const Status status = revocationScopeOf(dwFlags, options.revocation); status != kOk) {
        return status;
    }
    // Without a time the chain is judged as of now. Either way the engine gets whole seconds.
    options.at = pTime != nullptr ? unixTimeOf(*pTime) : std::time(nullptr);
    options.additionalStore = hAdditionalStore;
    return getChain(*end, options, *ppChainContext);
}

}  // namespace

BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                             FILETIME* pTime, HCERTSTORE hAdditionalStore,
                             CERT_CHAIN_PARA* pChainPara, DWORD dwFlags, void* pvReserved,
                             PCCERT_CHAIN_CONTEXT* ppChainContext) {
    return runEntry(
        "CertGetCertificateChain", std::nullopt,
        [&] {
            return getCertificateChain(hChainEngine, pCertContext, pTime, hAdditionalStore,
                                       pChainPara, dwFlags, pvReserved, ppChainContext);
        },
        nothingAt(ppChainContext));
}

// Neither call has a result; a failure shows only in the last error.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    // Null succeeds without reaching freeChain.
    runEntry("CertFreeCertificateChain", std::nullopt,
             [&] { return pChainContext == nullptr ? kOk : freeChain(pChainContext); });
}

void CertFreeCertificateChainEngine(HCERTCHAINENGINE hChainEngine) {
    // getCertificateChain accepts no engine but null, so null is the one value that succeeds here.
    runEntry("CertFreeCertificateChainEngine", std::nullopt,
             [&] { return hChainEngine == nullptr ? kOk : E_INVALIDARG; });
}

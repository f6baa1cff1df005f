// The default chain engine, the only one devcsp has: chains are built from the home
// directory's ROOT (trusted) and CA stores and an optional store of the caller's, and checked
// against the CRLs in crls/, all read afresh for every chain.
#pragma once

#include <ctime>

#include "devcsp/lib/core/chain.h"

namespace devcsp {

struct ChainOptions {
    std::time_t at = 0;
    HCERTSTORE additionalStore = nullptr;  // a live store handle, or null
    RevocationScope revocation = RevocationScope::WholeChain;
    UsageRequest usage;
};

Status getChain(const CertContext& end, const ChainOptions& options, PCCERT_CHAIN_CONTEXT& out);

}  // namespace devcsp

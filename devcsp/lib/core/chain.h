// Chain contexts handed out by CertGetCertificateChain: one simple chain whose elements hold
// certificate contexts of their own. Everything a chain context points to lives in one
// object, so CertFreeCertificateChain gives it all back, element contexts included.
#pragma once

#include "devcsp/lib/core/certificate.h"
#include "devcsp/lib/core/chain_build.h"

namespace devcsp {

// `end` is the context the chain was built for: the first element's context is a copy of it
// (same store and key link), the others belong to no store.
PCCERT_CHAIN_CONTEXT handOut(const BuiltChain& chain, const CertContext& end);
// E_INVALIDARG for a pointer that is not a live chain context.
Status freeChain(PCCERT_CHAIN_CONTEXT chain);

}  // namespace devcsp

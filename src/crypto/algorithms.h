// The GOST hash that belongs to a certificate's public-key algorithm: as the provider's ALG_ID
// for creating hash objects, and as the OID text for CMS and CAdES signer records. The table
// is fixed; an unknown key algorithm gives 0 and the empty text, which callers pass on so the
// provider reports the refusal where it occurs.
#pragma once

#include "provider/cryptoapi.h"

namespace zolvane {

// `oid` is compared whole, byte for byte: no trimming, case folding or prefix match.
ALG_ID GetHashAlgorithmByPubliKeyAlgorithm(const char* oid);
// Static text; never null.
const char* GetHashAlgorithmOIDByPubliKeyAlgorithm(const char* oid);

}  // namespace zolvane

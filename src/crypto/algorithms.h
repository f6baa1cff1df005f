// The GOST hash that belongs to a certificate's public-key algorithm: as the provider's ALG_ID
// for creating hash objects, and as the OID text for CMS and CAdES signer records. The table
// is fixed; an unknown key algorithm gives 0 and the empty text, which callers pass on so the
// provider reports the refusal where it occurs.
#pragma once

#include "provider/cryptoapi.h"

namespace zolvane {

// The CryptoPro parameter set of GOST R 34.11-94: the 94 hash has no default the host may rely
// on, so every hash object of it is given this one.
inline constexpr char GOST94_CRYPTOPRO_PARAMSET[] = "1.2.643.2.2.30.1";

// `oid` is compared whole, byte for byte: no trimming, case folding or prefix match.
ALG_ID GetHashAlgorithmByPubliKeyAlgorithm(const char* oid);
// Static text; never null.
const char* GetHashAlgorithmOIDByPubliKeyAlgorithm(const char* oid);

}  // namespace zolvane

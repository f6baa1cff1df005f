// The CERT_TRUST_* information flags a chain engine sets beside the error flags; the host
// reads only error flags, so the interface header does not carry these.
#pragma once

#include "provider/cryptoapi.h"

namespace devcsp {

inline constexpr DWORD kTrustHasKeyMatchIssuer = 0x00000002;
inline constexpr DWORD kTrustHasNameMatchIssuer = 0x00000004;
inline constexpr DWORD kTrustIsSelfSigned = 0x00000008;
inline constexpr DWORD kTrustHasPreferredIssuer = 0x00000100;

}  // namespace devcsp

// The chain records the host never follows but a chain engine must fill: the chain element
// (completing the declaration the interface header leaves opaque) and the CERT_TRUST_*
// information flags the engine sets beside the error flags.
#pragma once

#include <cstddef>
#include <cwchar>

#include "provider/cryptoapi.h"

// Revocation details are not given, so this record stays incomplete.
struct CERT_REVOCATION_INFO;

struct CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    CERT_REVOCATION_INFO* pRevocationInfo;  // null: no details
    CERT_ENHKEY_USAGE* pIssuanceUsage;      // null: any issuance policy
    CERT_ENHKEY_USAGE* pApplicationUsage;   // null: any key usage
    const wchar_t* pwszExtendedErrorInfo;   // null: no extended text
};

static_assert(sizeof(CERT_CHAIN_ELEMENT) == 56);
static_assert(offsetof(CERT_CHAIN_ELEMENT, pCertContext) == 8);
static_assert(offsetof(CERT_CHAIN_ELEMENT, TrustStatus) == 16);
static_assert(offsetof(CERT_CHAIN_ELEMENT, pwszExtendedErrorInfo) == 48);

namespace devcsp {

inline constexpr DWORD kTrustHasKeyMatchIssuer = 0x00000002;
inline constexpr DWORD kTrustHasNameMatchIssuer = 0x00000004;
inline constexpr DWORD kTrustIsSelfSigned = 0x00000008;
inline constexpr DWORD kTrustHasPreferredIssuer = 0x00000100;

}  // namespace devcsp

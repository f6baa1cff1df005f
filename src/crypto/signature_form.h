// The CAdES form a signing request asks for: CAdES-BES (the default), CAdES-T with a time-stamp
// from a time-stamping authority, or CAdES-X Long Type 1, which also embeds the certificates
// and revocation answers of the signer's chain. The CAdES library contacts the authority.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "errors/error_codes.h"
#include "provider/cryptoapi.h"

namespace zolvane {

struct SignatureForm {
    DWORD cadesType = CADES_BES;
    // The authority's URL; empty for CAdES-BES.
    std::string tspUrl;

    bool longTerm() const { return cadesType != CADES_BES; }
};

// The form the members "cades_type" and "tsp_url" of `request` ask for (both, when present,
// already known to be strings), or the code of the refusal: ERR_INVALID_CADES_TYPE for a
// type other than "BES", "T" and "XLT1", ERR_MISSING_TSP_URL for a long-term form without a
// non-empty "tsp_url", ERR_INVALID_TSP_URL for one that is not an http: or https: URL of
// printable ASCII. "tsp_url" is not looked at for CAdES-BES.
struct SignatureFormResult {
    SignatureForm form;
    std::optional<ErrorCode> refusal;
};
SignatureFormResult signatureFormOf(const nlohmann::json& request);

// The text of a form for replies: "BES", "T" or "XLT1".
const char* cadesTypeName(DWORD cadesType);

// The refusal of a long-term signature whose time-stamp or revocation service failed, or
// whose signer's chain holds a revoked certificate or one whose revocation cannot be
// checked, from the CAdES library's last error; nothing for any other failure.
std::optional<ErrorCode> serviceFailureOf(DWORD lastError);

}  // namespace zolvane

// The signing key of an open key container and a context of the certificate bound to it: what
// every signing operation made with a certificate (CMS messages, CAdES signatures of hashes)
// takes from the container before it signs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "crypto/crypto.h"

namespace zolvane {

// How a certificate the provider does not accept is reported: ERR_CREATE_CERT alone, or with
// the provider's text.
enum class RefusedCertificate { codeOnly, withProviderText };

struct SigningKey {
    HKeyGuard key;
    CertContextGuard certificate;
    // The error reply when the key or its certificate could not be had.
    std::optional<nlohmann::json> failure;
};

// The exchange key of the container open in `context` and its certificate. Failures:
// ERR_GET_KEY with the provider's text, ERR_GET_CERT (the key has no certificate),
// ERR_CREATE_CERT as `refused` says.
SigningKey openSigningKey(HCRYPTPROV context, RefusedCertificate refused);

}  // namespace zolvane

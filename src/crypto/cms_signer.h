// The signer of a new CMS signed message: a key container opened with its PIN, its exchange key
// and certificate, and the signer record that refers to them; and the message begun with it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "crypto/crypto.h"
#include "crypto/signing_key.h"

namespace zolvane {

// In acquisition order, so that it is released in reverse.
struct Signer {
    HProvGuard context;
    SigningKey signing;
    CMSG_SIGNER_ENCODE_INFO record{};
    // The error reply when the container, key or certificate could not be had.
    std::optional<nlohmann::json> failure;
};

Signer openSigner(const std::string& container, const std::string& pin, RefusedCertificate refused);

// The certificate the message carries for the signer.
CERT_BLOB certificateBlob(const Signer& signer);

// A new signed message by `signer` (opened without failure) that carries its certificate,
// detached or attached by `flags`; empty when the provider refused it.
HMsgGuard openSignedMessage(Signer& signer, DWORD flags);

}  // namespace zolvane

// A detached CMS signature over a content that comes in parts: the key container's key and
// certificate are opened and the message begun first, each part is hashed into the message as
// it comes, and the empty last part makes the signature. The message is the one "sign" makes in
// its default form.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "crypto/cms_signer.h"
#include "crypto/crypto.h"

namespace zolvane {

class DetachedSigning {
public:
    // False when the provider is missing or the signer or the message could not be had.
    bool begin(const std::string& container, const std::string& pin);
    // The next part, at most MAX_PROVIDER_PIECE bytes; false once the provider refused one.
    bool update(const unsigned char* bytes, std::size_t length);
    // The reply of "sign": the message once the last part is in, or the error reply. Once.
    nlohmann::json finish();

private:
    Signer signer_;
    HMsgGuard message_;
    std::optional<nlohmann::json> failure_;
};

}  // namespace zolvane

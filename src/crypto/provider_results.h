// How the crypto operations turn a provider refusal into a reply: the error reply that carries
// the provider's text for its last error.
#pragma once

#include <nlohmann/json.hpp>

#include "crypto/crypto.h"
#include "errors/error_reply.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {

// {"success": false, "error": code, "message": the provider's text of its last error}. Called
// right after the failing provider call, before anything else can change the last error.
inline nlohmann::json providerFailure(ErrorCode code) {
    const DWORD lastError = cryptoApi().GetLastError();
    return errorReply(code, GetLastErrorMessage(lastError));
}

}  // namespace zolvane

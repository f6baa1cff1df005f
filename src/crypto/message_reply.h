// The reply that hands out a CMS message the provider holds, shared by the requests that make
// or change one.
#pragma once

#include <nlohmann/json.hpp>

#include "crypto/crypto.h"

namespace zolvane {

// The reply with the Base64 of message parameter `param`, or the error of fetching it. The
// message is closed as soon as its bytes are out and the bytes are let go once encoded, so the
// provider's copy of a large attached message, the fetched bytes and their Base64 are never
// all held at once.
nlohmann::json replyWithMessage(HMsgGuard& message, DWORD param);

}  // namespace zolvane

// The one builder of error replies: {"success": false, "error": text}, with "message" when there
// is one. Every module's refusals are built here, so they all have the same shape.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "errors/error_codes.h"

namespace zolvane {

// {"success": false, "error": code}.
nlohmann::json errorReply(ErrorCode code);
// The same with "message" (a provider's text or a detail of the refusal) when it is not empty.
nlohmann::json errorReply(ErrorCode code, const std::string& message);
// The refusal of "verify-certificate", whose "error" is not an error code but the names of the
// chain's trust error flags, such as "IS_REVOKED|IS_NOT_TIME_VALID".
nlohmann::json trustErrorReply(const std::string& trustFlags);
// The compact text of errorReply(code), made without the JSON library: for when making the
// reply itself has failed.
std::string errorReplyText(ErrorCode code);

}  // namespace zolvane

// The reply envelope shared by every handler: {"success": false, "error": code} for a failure.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zolvane {

nlohmann::json errorReply(const std::string& code);

}  // namespace zolvane

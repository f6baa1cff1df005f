// The error reply of the chunk messages: {"success": false, "error": code}, nothing else.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zolvane {

nlohmann::json chunkErrorReply(const std::string& code);

}  // namespace zolvane

// The one way every reply, session file and canonical update manifest is written as text:
// compact, keys in ascending byte order, non-ASCII as raw UTF-8, strict UTF-8 checking.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zolvane {

// Empty when a string in the value is not valid UTF-8; nothing partial is ever returned.
std::optional<std::string> toCompactJson(const nlohmann::json& value);

}  // namespace zolvane

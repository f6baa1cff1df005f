// The table from a request's "type" (matched byte for byte) to its handler.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace zolvane {

using Handler = nlohmann::json (*)(const nlohmann::json& request);

// Null when no handler serves this type.
Handler findHandler(std::string_view type);

}  // namespace zolvane

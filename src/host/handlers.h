// Request handlers: each takes the parsed request and returns the complete reply.
#pragma once

#include <nlohmann/json.hpp>

namespace zolvane {

// {"success": true, "data": the request's "data", or null when it has none}.
nlohmann::json handlePing(const nlohmann::json& request);

}  // namespace zolvane

// The kind checks every request passes before dispatch: each known member, when present, must
// have its JSON kind. Absent members are left to the handlers.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "errors/error_codes.h"

namespace zolvane {

// The error code of the first member (in the fixed check order) that has the wrong kind.
std::optional<ErrorCode> checkMemberKinds(const nlohmann::json& request);

}  // namespace zolvane

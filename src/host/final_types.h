// The message types a chunked request may finally be meant for, each with the handler that
// runs the assembled request. Any other final type ends its session with
// UNSUPPORTED_FINAL_TYPE.
#pragma once

#include <string_view>

#include "host/dispatch.h"

namespace zolvane {

// Null when the type cannot be the final type of a chunked request.
Handler findFinalHandler(std::string_view finalType);

}  // namespace zolvane

// The table from a request's "type" (matched byte for byte) to its handler. A handler may take
// the document out of the request it is given, so that its text goes once it is decoded; the
// rest of the request stays for the caller's PIN wipe.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace zolvane {

using Handler = nlohmann::json (*)(nlohmann::json& request);

// Null when no handler serves this type.
Handler findHandler(std::string_view type);

}  // namespace zolvane

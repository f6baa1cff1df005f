// Ids of response sessions: "resp_" and 32 lower-case hex digits, 128 bits from the system's
// random source. Another process of the same user can neither guess an id nor pick the same
// one, so it never reaches a reply that is not its own.
#pragma once

#include <optional>
#include <string>

namespace zolvane {

// Empty when the system gives no random bytes.
std::optional<std::string> randomResponseSessionId();

}  // namespace zolvane

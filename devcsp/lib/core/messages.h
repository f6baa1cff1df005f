// The Russian texts FormatMessageA gives for the codes devcsp sets, in Windows-1251. Codes
// devcsp never sets have no text, as an unknown code has none on the real platform.
#pragma once

#include <optional>
#include <string>

#include "provider/cryptoapi.h"

namespace devcsp {

std::optional<std::string> messageText(DWORD code);

}  // namespace devcsp

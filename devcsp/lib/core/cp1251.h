// Windows-1251 text at the interface: names, PINs and error texts cross it in that code page.
// Converted with iconv, independently of any converter the host has.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "encoding/secret.h"

namespace devcsp {

// Nothing when the text holds a byte Windows-1251 leaves undefined.
std::optional<std::string> cp1251ToUtf8(std::string_view text);
// Nothing when the text is not UTF-8 or holds a character Windows-1251 lacks.
std::optional<std::string> utf8ToCp1251(std::string_view text);
// Characters Windows-1251 lacks (and invalid UTF-8) become '?'.
std::string utf8ToCp1251Lossy(std::string_view text);
// A PIN converted straight into one wiped buffer, with no intermediate copies. Nothing when
// the text holds a byte Windows-1251 leaves undefined.
std::optional<zolvane::SecretString> cp1251SecretToUtf8(std::string_view text);

}  // namespace devcsp

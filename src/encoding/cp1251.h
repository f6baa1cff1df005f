// Conversion between the host's UTF-8 text and the provider's Windows-1251 (Cyrillic) text:
// container names and PINs on the way in, container names and error texts on the way out.
// Neither direction fails; what the other side cannot represent becomes "?".
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zolvane {

// The code page's bytes 0x80-0xBF (0x98 is unassigned and absent); the other bytes map by
// arithmetic. Complete before main and never written afterwards, so any thread may read them.
extern const std::map<std::uint8_t, std::uint32_t> cp1251_to_unicode;
extern const std::map<std::uint32_t, std::uint8_t> unicode_to_cp1251;

// One byte per code point. Malformed UTF-8 comes back as an unchanged copy of the input.
std::string Utf8ToAnsi(const std::string& text);

std::string AnsiToUtf8(const std::string& text);

}  // namespace zolvane

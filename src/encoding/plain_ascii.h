// The scan both JSON directions share: how far a text runs in printable ASCII that JSON
// carries as it is (no quote, no backslash, no control byte, nothing above 0x7F), sixteen
// bytes at a time where the processor allows.
#pragma once

#include <cstddef>
#include <string_view>

namespace zolvane {

// The length of the longest prefix of `text` made only of bytes 0x20-0x7F other than '"'
// and '\\'.
std::size_t plainAsciiPrefix(std::string_view text) noexcept;

}  // namespace zolvane

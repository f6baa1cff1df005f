// JSON string bodies at the speed of a copy, for the chunk texts of session files: writing in
// exactly the bytes the compact serialisation gives (two-character escapes for quote,
// backslash, \b \f \n \r \t, \u00xx for other control characters, everything else as it is,
// non-ASCII as raw UTF-8, refused unless it is valid UTF-8), and reading back in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zolvane {

// Appends the escaped form of `text`, without quotes; false when `text` is not valid UTF-8,
// `out` then holding part of it.
bool appendJsonStringBody(std::string& out, std::string_view text);

// Reads the body of a JSON string from `buffer[read]` up to and including its closing quote
// and writes its value from `buffer[write]` on, `write` not being past `read` (a value is
// never longer than its text). Both positions move past what they covered. False for text
// this reader does not take: a control character, invalid UTF-8, an unknown escape, a \u
// escape of a surrogate, or no closing quote. The positions are then unspecified.
bool unescapeJsonStringInPlace(char* buffer, std::size_t size, std::size_t& read,
                               std::size_t& write);

}  // namespace zolvane

// Reading the chunk texts of session files back in place: a JSON string body is unescaped
// over its own text, so a file's chunks need no second buffer. The writing side is
// encoding/json_text.h's appendJsonStringBody.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zolvane {

// Reads the body of a JSON string from `buffer[read]` up to and including its closing quote
// and writes its value from `buffer[write]` on, `write` not being past `read` (a value is
// never longer than its text). Both positions move past what they covered. False for text
// this reader does not take: a control character, invalid UTF-8, an unknown escape, a \u
// escape of a surrogate, or no closing quote. The positions are then unspecified.
bool unescapeJsonStringInPlace(char* buffer, std::size_t size, std::size_t& read,
                               std::size_t& write);

}  // namespace zolvane

// Reading the chunk texts of session files as they stream by: a JSON string body is checked
// and, where the caller keeps it, unescaped, a block of the file at a time, so a file's chunks
// never need to be in memory at once. The writing side is encoding/json_text.h's
// appendJsonStringBody.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zolvane {

enum class StringBodyRead {
    // The closing quote was read.
    closed,
    // The text ended first, or cuts off an escape or a UTF-8 sequence: the rest follows in
    // the next block, from the position reached.
    more,
    // Text this reader does not take: a control character, invalid UTF-8, an unknown escape, a
    // \u escape of a surrogate, or, when the text is all there is, no closing quote.
    declined,
};

// Reads the body of a JSON string from `text[at]` on, appending its value to `value` unless it
// is null; `at` moves past what was read. `last` says that no text follows `text`.
StringBodyRead readJsonStringBody(std::string_view text, bool last, std::size_t& at,
                                  std::string* value);

}  // namespace zolvane

// The contents of JSON strings as nlohmann::json's reader takes them: escapes, \u sequences
// with surrogate pairs, and raw UTF-8 in its strict form (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF); control bytes are refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zolvane {

struct JsonStringExtent {
    // Position of the closing quote in the text that was searched.
    std::size_t end;
    // True when the contents are printable ASCII without escapes, so they are their own value.
    bool plain;
};

// The length of the UTF-8 sequence `text` starts with, 0 when it does not start with one that
// is valid (or is empty).
std::size_t utf8SequenceLength(std::string_view text);

// The character the two-character escape of `name` stands for; empty when `name` starts none
// (the \u form included).
std::optional<char> jsonEscapeValue(char name);

// Where the string whose contents start at `from` ends (after the opening quote); empty when
// the text ends first or a control byte comes before the closing quote. Escapes and UTF-8
// are not checked yet.
std::optional<JsonStringExtent> findJsonStringEnd(std::string_view text, std::size_t from);

// Appends the value of the contents `raw` (without quotes) to `out`, which never grows beyond
// `raw.size()` more bytes, so a caller that reserved that much is never reallocated (no copy
// of a secret is left behind). False on a malformed escape or invalid UTF-8.
bool decodeJsonString(std::string_view raw, std::string& out);

}  // namespace zolvane

// The one way every reply, session file and canonical update manifest is written as text:
// compact, keys in ascending byte order, non-ASCII as raw UTF-8, strict UTF-8 checking; byte
// for byte what nlohmann's strict dump writes. Runs of printable ASCII, the bulk of every
// large reply, are copied as they are instead of being decoded a character at a time.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zolvane {

// Empty when a string in the value is not valid UTF-8; nothing partial is ever returned.
std::optional<std::string> toCompactJson(const nlohmann::json& value);

// Appends `text` as a JSON string (quotes included), as toCompactJson writes a string; false,
// with `out` grown by an unfinished part, when `text` is not valid UTF-8.
bool appendJsonString(std::string_view text, std::string& out);

// The same without the quotes, for a string written a slice at a time; a slice must not end
// inside a UTF-8 sequence.
bool appendJsonStringBody(std::string_view text, std::string& out);

}  // namespace zolvane

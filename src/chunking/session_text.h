// The text of a session file. Written in one pass, straight from the reply's text. Read by
// session_scan.h's quick reader when it is of the exact form the host writes, and by
// nlohmann's parser here for every other text, which holds the last word on files of any other
// form.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "chunking/session_file.h"

namespace zolvane {

// The largest milliseconds of "lastActivity" whose nanoseconds still fit a signed 64-bit count.
inline constexpr std::int64_t LARGEST_SESSION_MILLISECONDS =
    std::numeric_limits<std::int64_t>::max() / 1000000;

// Writes the session's text to `fd`; false when a write failed or the text is not UTF-8.
bool writeSessionText(int fd, const ResponseChunkSession& session);

// The session in `text` as nlohmann's parser and the key checks judge it: one JSON object with
// the four keys of the right kinds, "totalChunks" equal to the number of chunks and a
// "lastActivity" whose nanoseconds fit.
std::optional<ResponseChunkSession> parseSessionTextStrictly(const std::string& text);

}  // namespace zolvane

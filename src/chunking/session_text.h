// The text of a session file. Written in one pass, straight from the reply's text. Read by two
// parsers that accept the same files: a quick one for the exact form the host writes, reading
// the chunks in place in one pass, and nlohmann's parser for every other text, which holds the
// last word on files of any other form.
#pragma once

#include <optional>
#include <string>

#include "chunking/session_file.h"

namespace zolvane {

// Writes the session's text to `fd`; false when a write failed or the text is not UTF-8.
bool writeSessionText(int fd, const ResponseChunkSession& session);

// The session in `text` when it is in the host's own compact form, the chunks read over the
// text itself; empty for anything else, including texts the strict parser accepts. Whatever it
// accepts, the strict parser accepts too and reads the same way.
std::optional<ResponseChunkSession> parseSessionTextQuickly(std::string text);

// The session in `text` as nlohmann's parser and the key checks judge it: one JSON object with
// the four keys of the right kinds, "totalChunks" equal to the number of chunks and a
// "lastActivity" whose nanoseconds fit.
std::optional<ResponseChunkSession> parseSessionTextStrictly(const std::string& text);

}  // namespace zolvane

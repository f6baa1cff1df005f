// Where response sessions are kept on disk: a directory private to the user under TMPDIR
// (or /tmp), $TMPDIR/zolvane-sessions-<uid>, holding one chunked_session_<id>.json per
// session. The directory is checked, and made if missing, on every use, so a directory that
// has been replaced by a link or taken over by another user is never written into.
#pragma once

#include <string>
#include <string_view>

namespace zolvane {

// The directory, made with mode 0700 when missing and reset to 0700 when present; empty when
// it is a link, not a directory, belongs to another user or cannot be made.
std::string getSessionDir();

// The session's file, its id reduced to ASCII letters, digits, "-" and "_" (every other byte
// becomes "_", the empty id "_"); empty when there is no usable directory.
std::string getSessionFilePath(std::string_view sessionId);

}  // namespace zolvane

// Files for downloads: created by the host itself, new and beside the executable, and read
// back whole through their descriptor.
#pragma once

#include <string>

#include "io/unique_fd.h"
#include "update/bytes.h"

namespace zolvane {

// A new file whose name is `namePrefix` followed by six random characters, mode 0600. It is
// created exclusively, so a link or file planted at any name is never followed or reused, and
// its name is removed at once: two hosts never share one, and nothing of it stays on disk once
// the descriptor is closed, whatever ends the process. Not open when the file cannot be made.
UniqueFd createScratchFile(const std::string& namePrefix);

// Everything written to the file, read from its start. A read error gives an empty result: a
// truncated download must never pass as the whole one.
Bytes readFromStart(int fd);

}  // namespace zolvane

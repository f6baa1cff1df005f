// Puts verified bytes in place of the running executable. The bytes go to a temporary file
// in the same directory first and reach the disk before any rename, so at no moment does a
// truncated program stand at the executable path: a crash leaves either the old executable
// or, between the two renames, the old one under its ".backup" name.
#pragma once

#include <string>

#include "update/bytes.h"

namespace zolvane {

// True when `content` now stands at `executablePath` with mode 0755 and no ".backup" is
// left. On false the old executable is back at its path, unchanged, and no temporary file
// remains (unless putting it back failed as well).
bool installVerifiedData(const Bytes& content, const std::string& executablePath);

}  // namespace zolvane

// Puts verified bytes in place of the running executable. The bytes go to a temporary file
// in the same directory first and reach the disk before one rename puts them over the old
// program, so the executable's path always names a complete program: the old one or the new
// one, whenever the process is stopped. While the rename is made, ".backup" is a second name
// of the old program.
#pragma once

#include <string>

#include "update/bytes.h"

namespace zolvane {

// True when `content` now stands at `executablePath` with mode 0755 and no ".backup" is
// left. On false the old executable stands at its path unchanged, and neither a temporary
// file nor a backup remains.
bool installVerifiedData(const Bytes& content, const std::string& executablePath);

}  // namespace zolvane

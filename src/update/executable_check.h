// The plausibility test of a downloaded file: does it start like an ELF or Mach-O executable
// rather than like an error page a server sent with status 200? It proves nothing about
// authenticity; the signature check does that.
#pragma once

#include "update/bytes.h"

namespace zolvane {

// Looks at the first 512 bytes only. False for fewer than 4 bytes.
bool isValidExecutable(const Bytes& content);

}  // namespace zolvane

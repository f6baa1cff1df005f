// SHA-512 (FIPS 180-4) of a whole file, streamed, as the update manifest writes it.
#pragma once

#include <string>

namespace zolvane {

// 128 lowercase hex digits; empty when the file cannot be opened or read.
std::string computeSHA512File(const std::string& path);

}  // namespace zolvane

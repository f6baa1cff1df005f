// Whole-file reads for downloaded files. A file that cannot be opened or read reads as empty;
// callers that need content treat empty as failure.
#pragma once

#include <string>

#include "update/bytes.h"

namespace zolvane {

Bytes readFileToBytes(const std::string& path);

std::string readFileToString(const std::string& path);

}  // namespace zolvane

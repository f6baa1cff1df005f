// The byte vector that carries downloaded and verified file content between the checks and
// the installer.
#pragma once

#include <vector>

namespace zolvane {

using Bytes = std::vector<unsigned char>;

}  // namespace zolvane

// Where the running host is: its executable's path and the platform it was built for. The
// update puts its downloads beside the executable and replaces it there.
#pragma once

#include <string>
#include <utility>

namespace zolvane {

// The absolute path of the running executable with symbolic links resolved, as the kernel
// reports it; empty when it cannot be read. A path longer than 1023 bytes is cut there.
std::string getCurrentExecutablePath();

// ("linux", "x64"): the platform and architecture parts of the manifest's file key.
std::pair<std::string, std::string> getPlatformAndArch();

}  // namespace zolvane

// Where the running host is: its executable's path and the platform it was built for. The
// update puts its downloads beside the executable and replaces it there.
#pragma once

#include <string>
#include <utility>

namespace zolvane {

// Reads the running executable's path now. The host calls it at start-up, before any update
// can replace the file the process runs from.
void rememberExecutablePath();

// The absolute path of the running executable with symbolic links resolved, as the kernel
// reported it at the first call of this or of rememberExecutablePath; empty when it could not
// be read. A path longer than 1023 bytes is cut there. It stays the path of the installed
// host after an update has put a new file there.
std::string getCurrentExecutablePath();

// ("linux", "x64"): the platform and architecture parts of the manifest's file key.
std::pair<std::string, std::string> getPlatformAndArch();

}  // namespace zolvane

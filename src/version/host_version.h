// The host's own version, as the "info" reply reports it and as the self-update compares it
// with the version a manifest offers. It is the project version of the build.
#pragma once

#include <string>

namespace zolvane {

std::string getHostVersion();

}  // namespace zolvane

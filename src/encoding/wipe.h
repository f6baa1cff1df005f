// Overwrites a secret held in a string, the spare capacity included, in a way the compiler
// cannot remove, and leaves the string empty.
#pragma once

#include <string>

namespace zolvane {

void wipeString(std::string& secret) noexcept;

}  // namespace zolvane

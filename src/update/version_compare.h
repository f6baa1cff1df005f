// Ordering of version texts such as "1.0.2": the first three "."-separated components, each
// read as a signed 32-bit decimal number. Malformed text never fails; it reads as zeros.
#pragma once

#include <string>

namespace zolvane {

// 1 when `a` is newer than `b`, -1 when older, 0 when the first three components are equal.
int compareVersions(const std::string& a, const std::string& b);

}  // namespace zolvane

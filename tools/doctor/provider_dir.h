// The directory zolvane-doctor's entry-point table loads the provider from.
#pragma once

#include <string>

namespace zolvane::doctor {

// Call before the first use of cryptoApi(); later calls have no effect on it.
void setProviderDirectory(const std::string& path);

}  // namespace zolvane::doctor

// Memory handed to callers that they give back with LocalFree.
#pragma once

#include <cstddef>

namespace devcsp {

// Null when out of memory.
void* allocateLocal(std::size_t size) noexcept;
// False, leaving the memory alone, when p was not allocated here or is already freed.
bool freeLocal(void* p) noexcept;

}  // namespace devcsp

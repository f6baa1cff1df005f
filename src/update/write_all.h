// Writing a whole buffer to a descriptor, through short writes and interruptions.
#pragma once

#include <cstddef>

namespace zolvane {

// False when a write fails or writes nothing.
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace zolvane

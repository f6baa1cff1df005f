// Exact reads and writes on a descriptor: a frame is consumed to its last byte and nothing
// past it, and interrupted calls are retried, so no byte is lost between messages.
#pragma once

#include <cstddef>

namespace zolvane {

// Reads until `size` bytes arrived or the input ended (or failed); returns how many arrived.
std::size_t readFully(int fd, char* buffer, std::size_t size);

// Writes all `size` bytes; false when the descriptor refused them (the reader has gone).
bool writeFully(int fd, const char* data, std::size_t size);

}  // namespace zolvane

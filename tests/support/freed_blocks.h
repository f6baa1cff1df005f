// Shows a test every block given back to operator delete, before it is freed, so that what a
// freed buffer still holds can be checked. It replaces the global allocation functions, so a
// program links it only when it is a test program of its own.
#pragma once

#include <cstddef>
#include <optional>

namespace zolvane::test {

// `inspect` is called with each block operator delete is given; null stops the calls.
void inspectFreedBlocks(void (*inspect)(const void* block) noexcept);

// Watches the one block at `block`: once operator delete is given it, watchedBlockWasZero()
// tells whether its first `length` bytes were all zero. Replaces any inspector set above; a
// null block stops the watch.
void watchFreedBlock(const void* block, std::size_t length);
// Empty while the watched block has not been freed.
std::optional<bool> watchedBlockWasZero();

}  // namespace zolvane::test

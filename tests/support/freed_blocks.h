// Shows a test every block given back to operator delete, before it is freed, so that what a
// freed buffer still holds can be checked. It replaces the global allocation functions, so a
// program links it only when it is a test program of its own.
#pragma once

namespace zolvane::test {

// `inspect` is called with each block operator delete is given; null stops the calls.
void inspectFreedBlocks(void (*inspect)(const void* block) noexcept);

}  // namespace zolvane::test

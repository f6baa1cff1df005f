#include "support/freed_blocks.h"

#include <cstdlib>
#include <new>

namespace {

void (*inspector)(const void* block) noexcept = nullptr;

void release(void* block) noexcept {
    if (block != nullptr && inspector != nullptr) inspector(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }

namespace zolvane::test {

void inspectFreedBlocks(void (*inspect)(const void* block) noexcept) { inspector = inspect; }

}  // namespace zolvane::test

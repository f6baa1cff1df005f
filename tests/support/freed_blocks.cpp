/*
 * Replaces the global new and delete so that release() can show a block to the inspector while its
 * bytes are still intact, just before free(). watchFreedBlock() uses the same hook with
 * checkWatched(), which keeps its verdict for watchedBlockWasZero().
 */
#include "support/freed_blocks.h"

#include <cstdlib>
#include <new>

namespace {

void (*inspector)(const void* block) noexcept = nullptr;

const void* watched = nullptr;
std::size_t watchedLength = 0;
std::optional<bool> watchedWasZero;

void checkWatched(const void* block) noexcept {
    if (block != watched) return;
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool zero = true;
    for (std::size_t i = 0; i < watchedLength; ++i) zero = zero && bytes[i] == 0;
    watchedWasZero = zero;
    // malloc may hand out the same address again, so only the first release is judged.
    watched = nullptr;
}

void release(void* block) noexcept {
    if (block != nullptr && inspector != nullptr) inspector(block);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    // malloc(0) may return null, which would look like a failure here.
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }

namespace zolvane::test {

void inspectFreedBlocks(void (*inspect)(const void* block) noexcept) { inspector = inspect; }

void watchFreedBlock(const void* block, std::size_t length) {
    watched = block;
    watchedLength = length;
    watchedWasZero.reset();
    inspector = block != nullptr ? &checkWatched : nullptr;
}

std::optional<bool> watchedBlockWasZero() { return watchedWasZero; }

}  // namespace zolvane::test

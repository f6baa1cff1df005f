// Cutting a buffer into pieces for provider calls whose length parameter is 32 bits wide, so
// that no length is ever truncated however large the buffer.
#pragma once

#include <algorithm>
#include <cstddef>

namespace zolvane {

// Calls `feed(offset, length, last)` for consecutive pieces of at most `maxPiece` bytes (not 0)
// covering `size` bytes, in order, and stops at the first one that returns false. An empty
// buffer is still one empty piece, so that a provider that waits for its last piece sees it.
template <typename Feed>
bool forEachPiece(std::size_t size, std::size_t maxPiece, Feed feed) {
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min(size - offset, maxPiece);
        const bool last = offset + length == size;
        if (!feed(offset, length, last)) return false;
        offset += length;
    } while (offset < size);
    return true;
}

}  // namespace zolvane

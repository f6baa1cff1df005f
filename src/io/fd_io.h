// Reads and writes on a descriptor that go to the end of what was asked: an interrupted call
// is retried and a short one continued, so no byte is lost between two messages or left out
// of a file.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zolvane {

struct ReadCount {
    std::size_t bytes = 0;
    // A read failed (rather than the input ending); `bytes` still counts what arrived before.
    bool failed = false;
};

// Reads until `size` bytes arrived, the input ended or a read failed.
ReadCount readFully(int fd, void* buffer, std::size_t size);

// Writes all `size` bytes; false when the descriptor refused them (a full disk, a reader gone).
bool writeFully(int fd, const void* data, std::size_t size);

// One read(2), retried while interrupted: the count, 0 at the end of the input, -1 on failure.
ssize_t readSome(int fd, void* buffer, std::size_t size);

// Hands the rest of the input to `consume(const char* bytes, std::size_t count)` block by
// block; false when a read failed, which leaves the input read only in part.
template <typename Consume>
bool readToEnd(int fd, Consume&& consume) {
    char block[65536];
    for (;;) {
        const ssize_t n = readSome(fd, block, sizeof block);
        if (n <= 0) return n == 0;
        consume(static_cast<const char*>(block), static_cast<std::size_t>(n));
    }
}

}  // namespace zolvane

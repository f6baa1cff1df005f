/*
 * Hides interrupted and short transfers from callers; readFully builds on readSome, while
 * writeFully carries its own retry.
 */
#include "io/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace zolvane {

ReadCount readFully(int fd, void* buffer, std::size_t size) {
    ReadCount count;
    while (count.bytes < size) {
        const ssize_t n =
            readSome(fd, static_cast<char*>(buffer) + count.bytes, size - count.bytes);
        if (n <= 0) {
            // Zero is the end of the input and a negative count a failure; both keep the bytes
            // already counted.
            count.failed = n < 0;
            break;
        }
        count.bytes += static_cast<std::size_t>(n);
    }
    return count;
}

bool writeFully(int fd, const void* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
        // An interrupted write moved nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace zolvane

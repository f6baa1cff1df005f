/*
 * Loops over read and write, since either may move fewer bytes than asked: a 4-byte read can
 * arrive as 3 and then 1.
 */
#include "host/frame_io.h"

#include <unistd.h>
#include <cerrno>

namespace zolvane {

std::size_t readFully(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // End of input (0) and a real error both stop here, so the caller detects either by a
            // count below size.
            break;
        }
    }
    return done;
}

bool writeFully(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace zolvane

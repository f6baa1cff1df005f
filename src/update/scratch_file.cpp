/*
 * Gives a download a file that is reachable only through its descriptor, and reads that file back
 * through the same descriptor.
 */
#include "update/scratch_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/fd_io.h"

namespace zolvane {

UniqueFd createScratchFile(const std::string& namePrefix) {
    // mkostemp overwrites the X's in place, so the unlink below removes exactly the name that was
    // created.
    std::string name = namePrefix + "XXXXXX";
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd && ::unlink(name.c_str()) != 0) {
        return UniqueFd();
    }
    return fd;
}

Bytes readFromStart(int fd) {
    Bytes content;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_size > 0) {
        content.reserve(static_cast<std::size_t>(status.st_size));
    }
    // After writing, the descriptor's offset stands behind the last byte; without the seek the
    // read would find nothing.
    const bool whole = ::lseek(fd, 0, SEEK_SET) == 0 &&
                       readToEnd(fd, [&content](const char* bytes, std::size_t count) {
                           content.insert(content.end(), bytes, bytes + count);
                       });
    if (!whole) {
        return {};
    }
    return content;
}

}  // namespace zolvane

#include "update/scratch_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace zolvane {

UniqueFd createScratchFile(const std::string& namePrefix) {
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
    unsigned char block[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block, sizeof block, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {};
        }
        if (n == 0) {
            return content;
        }
        content.insert(content.end(), block, block + n);
        offset += n;
    }
}

}  // namespace zolvane

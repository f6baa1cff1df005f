#include "update/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>

#include "update/unique_fd.h"

namespace zolvane {
namespace {

// A read error part-way gives an empty result too: a truncated file must never pass as the
// whole one.
template <typename Container>
Container readAll(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return {};
    }
    Container content;
    struct stat status {};
    if (::fstat(fd.get(), &status) == 0 && status.st_size > 0) {
        content.reserve(static_cast<std::size_t>(status.st_size));
    }
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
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
    }
}

}  // namespace

Bytes readFileToBytes(const std::string& path) { return readAll<Bytes>(path); }

std::string readFileToString(const std::string& path) { return readAll<std::string>(path); }

}  // namespace zolvane

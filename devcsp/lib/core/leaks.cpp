#include "devcsp/lib/core/leaks.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace devcsp {
namespace {

constexpr std::array<const char*, kObjectKinds> kKindNames = {
    "contexts",     "keys",   "hashes",  "messages",      "stores",
    "certificates", "chains", "buffers", "verifications",
};

// Plain atomics live until the very end of the process, after every static destructor, so the
// report below still reads them; objects freed by the library's own teardown at exit are not
// counted as given back.
std::array<std::atomic<long>, kObjectKinds> live{};

std::size_t index(ObjectKind kind) { return static_cast<std::size_t>(kind); }

// Runs when the library is unloaded, which for a provider library is process exit.
__attribute__((destructor)) void writeLeakReport() {
    const char* path = std::getenv("DEVCSP_LEAKS");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string report;
    for (std::size_t i = 0; i < kObjectKinds; ++i) {
        report += kKindNames[i];
        report += ' ';
        report += std::to_string(live[i].load());
        report += '\n';
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    std::size_t written = 0;
    while (written < report.size()) {
        const ssize_t n = ::write(fd, report.data() + written, report.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

void countHandedOut(ObjectKind kind) noexcept { ++live[index(kind)]; }

void countGivenBack(ObjectKind kind) noexcept { --live[index(kind)]; }

}  // namespace devcsp

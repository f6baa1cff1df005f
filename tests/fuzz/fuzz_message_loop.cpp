// Arbitrary bytes on the host's standard input: the loop must never crash, leak or misbehave,
// and everything it writes must be whole frames of JSON replies.
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "host/frame_channel.h"
#include "host/messaging_loop.h"
#include "io/fd_io.h"

namespace {

int memoryFile(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0 || !zolvane::writeFully(fd, reinterpret_cast<const char*>(data), size) ||
        ::lseek(fd, 0, SEEK_SET) != 0) {
        std::abort();
    }
    return fd;
}

std::string contents(int fd) {
    std::string all;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (std::size_t n; (n = zolvane::readFully(fd, buffer, sizeof buffer).bytes) > 0;) {
        all.append(buffer, n);
    }
    return all;
}

void checkFrames(const std::string& out) {
    std::size_t at = 0;
    while (at < out.size()) {
        std::uint32_t length = 0;
        if (out.size() - at < sizeof length) {
            std::abort();
        }
        std::memcpy(&length, out.data() + at, sizeof length);
        at += sizeof length;
        if (out.size() - at < length) {
            std::abort();
        }
        const auto reply = nlohmann::json::parse(
            out.begin() + static_cast<std::ptrdiff_t>(at),
            out.begin() + static_cast<std::ptrdiff_t>(at + length), nullptr, false);
        if (!reply.is_object() || !reply.contains("success") || !reply["success"].is_boolean()) {
            std::abort();
        }
        at += length;
    }
}

}  // namespace

// "update" runs the download tool as a child; with no PATH to find it, the fork fails fast and
// nothing is fetched or written beside the fuzzer. Chunked replies keep their session files,
// and a provider that keeps a home its containers, in a directory of the fuzzer's own, removed
// at exit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char sessions[] = "/tmp/zolvane-fuzz-XXXXXX";
    if (::mkdtemp(sessions) == nullptr) {
        std::abort();
    }
    std::atexit([] { std::filesystem::remove_all(sessions); });
    ::setenv("TMPDIR", sessions, 1);
    ::setenv("DEVCSP_HOME", sessions, 1);
    ::setenv("PATH", "/nonexistent", 1);
    ::setenv("ZOLVANE_UPDATE_URL", "http://127.0.0.1:9/host", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int in = memoryFile(data, size);
    const int out = ::memfd_create("fuzz-out", MFD_CLOEXEC);
    if (out < 0 || ::dup2(in, STDIN_FILENO) < 0) {
        std::abort();
    }
    ::close(in);
    zolvane::useFrameOutput(out);
    zolvane::runMessagingLoop();
    checkFrames(contents(out));
    ::close(out);
    return 0;
}

// Arbitrary bytes as a session file: loading must never crash, read beyond what it parsed or
// accept a session whose chunk count is not its number of chunks; whatever it accepts must
// save and load back unchanged.
#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "chunking/session_dir.h"
#include "chunking/session_file.h"

namespace {

void require(bool property) {
    if (!property) std::abort();
}

// The session directory lives in a private directory of this run, made once.
const std::string& sessionFile() {
    static const std::string path = [] {
        char base[] = "/tmp/fuzz-session-file-XXXXXX";
        require(::mkdtemp(base) != nullptr);
        static const std::string made = base;
        std::atexit([] { std::filesystem::remove_all(made); });
        ::setenv("TMPDIR", base, 1);
        return zolvane::getSessionFilePath("fuzz");
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = sessionFile();
    require(!path.empty());
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    require(fd >= 0);
    require(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);

    zolvane::ResponseChunkSession session;
    if (!zolvane::loadResponseSessionFromDisk("fuzz", session)) {
        return 0;
    }
    require(session.totalChunks == session.responseChunks.size());
    ::unlink(path.c_str());
    require(zolvane::saveResponseSessionToDisk("fuzz", session) == zolvane::SaveOutcome::saved);
    zolvane::ResponseChunkSession again;
    require(zolvane::loadResponseSessionFromDisk("fuzz", again));
    require(again.responseSessionId == session.responseSessionId &&
            again.responseChunks == session.responseChunks &&
            again.totalChunks == session.totalChunks);
    // Milliseconds survive the round trip; finer parts were never stored.
    require(again.lastActivity == session.lastActivity);
    return 0;
}

#include "chunking/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

#include "chunking/session_dir.h"
#include "chunking/session_scan.h"
#include "chunking/session_text.h"
#include "io/fd_io.h"
#include "io/unique_fd.h"

namespace zolvane {
namespace {

// Beyond the size the file had when opened, in case it grew.
constexpr std::size_t READ_BLOCK = 65536;

// What the quick reader reads at once: small enough to stay in the processor's cache between
// the copy out of the file and the scan, large enough for few system calls.
constexpr std::size_t SCAN_BLOCK = 256 * 1024;

// The file at `path` when it is a regular file of the user that nobody else may read or write.
UniqueFd openSessionFileSecure(const std::string& path, struct stat& status) {
    if (path.empty()) {
        return {};
    }
    // Non-blocking, so a FIFO planted at the path cannot stall the host before fstat refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::getuid() || (status.st_mode & 0077) != 0) {
        return {};
    }
    return fd;
}

}  // namespace

bool readSessionFileSecure(const std::string& path, std::string& text) noexcept {
    struct stat status {};
    const UniqueFd fd = openSessionFileSecure(path, status);
    if (!fd) {
        return false;
    }
    try {
        // Read straight into a buffer of the file's size and one byte more, where the end of
        // the file shows: a large file is then copied once and never moved.
        text.assign(static_cast<std::size_t>(status.st_size) + 1, '\0');
        std::size_t filled = 0;
        for (;;) {
            if (filled == text.size()) {
                text.resize(filled + READ_BLOCK);
            }
            const ssize_t n = readSome(fd.get(), text.data() + filled, text.size() - filled);
            if (n <= 0) {
                text.resize(filled);
                return n == 0;
            }
            filled += static_cast<std::size_t>(n);
        }
    } catch (...) {
        return false;
    }
}

SaveOutcome saveResponseSessionToDisk(std::string_view sessionId,
                                      const ResponseChunkSession& session) noexcept {
    try {
        const std::string path = getSessionFilePath(sessionId);
        if (path.empty()) {
            return SaveOutcome::failed;
        }
        // Exclusive and without following links: whatever is at the path, a file another host
        // process made or a planted link, stays as it is.
        const UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            return errno == EEXIST ? SaveOutcome::taken : SaveOutcome::failed;
        }
        bool written = false;
        try {
            written = writeSessionText(fd.get(), session);
        } catch (...) {
            written = false;
        }
        if (!written) {
            // The file is this call's own, so nothing half-written is left for a reader.
            ::unlink(path.c_str());
            return SaveOutcome::failed;
        }
        return SaveOutcome::saved;
    } catch (...) {
        // Saving is best effort: the session is still served from memory.
        return SaveOutcome::failed;
    }
}

bool touchResponseSessionOnDisk(std::string_view sessionId) noexcept {
    try {
        const std::string path = getSessionFilePath(sessionId);
        if (path.empty()) {
            return true;
        }
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            return errno != ENOENT;
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == ::getuid()) {
            ::futimens(fd.get(), nullptr);
        }
    } catch (...) {
        // Touching is best effort: a file left with its old time only expires sooner.
    }
    return true;
}

void renewResponseSessionOnDisk(std::string_view sessionId,
                                const ResponseChunkSession& session) noexcept {
    if (!touchResponseSessionOnDisk(sessionId)) {
        saveResponseSessionToDisk(sessionId, session);
    }
}

std::optional<ChunkFromFile> readChunkFromDisk(std::string_view sessionId,
                                               std::uint64_t index) noexcept {
    try {
        const std::string path = getSessionFilePath(sessionId);
        {
            struct stat status {};
            const UniqueFd fd = openSessionFileSecure(path, status);
            if (!fd) {
                return std::nullopt;
            }
            SessionScan scan(index);
            const auto buffer = std::make_unique_for_overwrite<char[]>(SCAN_BLOCK);
            const auto readBlock = [&](char* into, std::size_t room) {
                return readSome(fd.get(), into, room);
            };
            switch (scanText(scan, buffer.get(), SCAN_BLOCK, readBlock)) {
                case ScanOutcome::accepted:
                    return ChunkFromFile{scan.totalChunks(), scan.hasWanted()
                                                                 ? std::optional(scan.takeWanted())
                                                                 : std::nullopt};
                case ScanOutcome::failed:
                    return std::nullopt;
                case ScanOutcome::declined:
                    break;
            }
        }
        // A file of another form is read again, whole, for the strict parser, which has the
        // last word on it.
        std::string text;
        if (!readSessionFileSecure(path, text)) {
            return std::nullopt;
        }
        const std::optional<ResponseChunkSession> session = parseSessionTextStrictly(text);
        if (!session) {
            return std::nullopt;
        }
        ChunkFromFile result{session->totalChunks, std::nullopt};
        if (index < session->chunkCount()) {
            result.chunk.emplace(session->chunk(index));
        }
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

void removeResponseSessionFromDisk(std::string_view sessionId) noexcept {
    try {
        const std::string path = getSessionFilePath(sessionId);
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    } catch (...) {
        // A file left behind expires with the others.
    }
}

}  // namespace zolvane

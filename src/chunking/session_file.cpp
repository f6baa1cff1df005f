#include "chunking/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <utility>

#include "chunking/session_dir.h"
#include "chunking/session_text.h"
#include "io/fd_io.h"
#include "io/unique_fd.h"

namespace zolvane {
namespace {

// Beyond the size the file had when opened, in case it grew.
constexpr std::size_t READ_BLOCK = 65536;

}  // namespace

bool readSessionFileSecure(const std::string& path, std::string& text) noexcept {
    if (path.empty()) {
        return false;
    }
    // Non-blocking, so a FIFO planted at the path cannot stall the host before fstat refuses it.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::getuid() || (status.st_mode & 0077) != 0) {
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

void renewResponseSessionOnDisk(std::string_view sessionId,
                                const ResponseChunkSession& session) noexcept {
    try {
        const std::string path = getSessionFilePath(sessionId);
        if (path.empty()) {
            return;
        }
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            if (errno == ENOENT) {
                saveResponseSessionToDisk(sessionId, session);
            }
            return;
        }
        struct stat status {};
        if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_uid == ::getuid()) {
            ::futimens(fd.get(), nullptr);
        }
    } catch (...) {
        // As with saving: the session is still served from memory.
    }
}

bool loadResponseSessionFromDisk(std::string_view sessionId,
                                 ResponseChunkSession& session) noexcept {
    try {
        const std::string path = getSessionFilePath(sessionId);
        std::string text;
        if (!readSessionFileSecure(path, text)) {
            return false;
        }
        std::optional<ResponseChunkSession> loaded = parseSessionTextQuickly(std::move(text));
        // The quick parser used the text up; a file of another form is read again for the
        // strict one, which has the last word on it.
        if (!loaded && readSessionFileSecure(path, text)) {
            loaded = parseSessionTextStrictly(text);
        }
        if (!loaded) {
            return false;
        }
        session = std::move(*loaded);
        return true;
    } catch (...) {
        return false;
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

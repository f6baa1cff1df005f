#include "chunking/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8.h>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "chunking/chunk_number.h"
#include "chunking/session_dir.h"
#include "chunking/unique_fd.h"
#include "encoding/json_text.h"

namespace zolvane {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::size_t READ_BLOCK = 65536;
// Large enough that a session of many chunks costs few system calls.
constexpr std::size_t WRITE_BUFFER = 1 << 20;

// Collects the file's text and writes it in large blocks. Once a write has failed, every
// later one is skipped.
class FileWriter {
public:
    explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(WRITE_BUFFER); }

    void append(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= WRITE_BUFFER) {
            flush();
        }
    }

    bool finish() {
        flush();
        return ok_;
    }

private:
    void flush() {
        std::string_view rest = buffer_;
        while (ok_ && !rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ok_ = false;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        buffer_.clear();
    }

    int fd_;
    bool ok_ = true;
    std::string buffer_;
};

// The session's file text, piece by piece, in exactly the form of toCompactJson on the whole
// object (keys in ascending order), without holding a second copy of every chunk in memory.
bool writeSessionText(FileWriter& out, const ResponseChunkSession& session) {
    const auto ms =
        std::chrono::duration_cast<milliseconds>(session.lastActivity.time_since_epoch()).count();
    out.append("{\"lastActivity\":");
    out.append(std::to_string(ms));
    out.append(",\"responseChunks\":[");
    for (std::size_t i = 0; i < session.responseChunks.size(); ++i) {
        const auto chunk = toCompactJson(json(session.responseChunks[i]));
        if (!chunk) {
            return false;
        }
        if (i > 0) {
            out.append(",");
        }
        out.append(*chunk);
    }
    const auto id = toCompactJson(json(session.responseSessionId));
    if (!id) {
        return false;
    }
    out.append("],\"responseSessionId\":");
    out.append(*id);
    out.append(",\"totalChunks\":");
    out.append(std::to_string(session.totalChunks));
    out.append("}");
    return out.finish();
}

bool isUtf8(const std::string& text) { return utf8::is_valid(text.begin(), text.end()); }

// A file's milliseconds as a steady-clock time point; empty when the nanoseconds would not fit.
std::optional<steady_clock::time_point> timePointOf(const json& value) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1000000;
    std::int64_t ms = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(limit)) {
            return std::nullopt;
        }
        ms = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        ms = value.get<std::int64_t>();
    } else {
        const double d = value.get<double>();
        if (!(d > -static_cast<double>(limit) && d < static_cast<double>(limit))) {
            return std::nullopt;
        }
        ms = static_cast<std::int64_t>(d);
    }
    if (ms > limit || ms < -limit) {
        return std::nullopt;
    }
    return steady_clock::time_point(
        std::chrono::duration_cast<steady_clock::duration>(milliseconds(ms)));
}

bool sessionFromJson(json& value, ResponseChunkSession& session) {
    if (!value.is_object()) {
        return false;
    }
    const auto id = value.find("responseSessionId");
    const auto total = value.find("totalChunks");
    const auto chunks = value.find("responseChunks");
    const auto lastActivity = value.find("lastActivity");
    if (id == value.end() || !id->is_string() || total == value.end() || !total->is_number() ||
        chunks == value.end() || !chunks->is_array() || lastActivity == value.end() ||
        !lastActivity->is_number()) {
        return false;
    }
    const std::uint64_t totalChunks = chunkNumber(*total);
    // Every file the host writes has one chunk per index; any other would let a request
    // address a chunk that is not there.
    if (totalChunks != chunks->size()) {
        return false;
    }
    const auto when = timePointOf(*lastActivity);
    if (!when) {
        return false;
    }
    for (const json& chunk : *chunks) {
        if (!chunk.is_string()) {
            return false;
        }
    }
    session.responseSessionId = std::move(id->get_ref<std::string&>());
    session.totalChunks = totalChunks;
    session.responseChunks.clear();
    session.responseChunks.reserve(chunks->size());
    for (json& chunk : *chunks) {
        session.responseChunks.push_back(std::move(chunk.get_ref<std::string&>()));
    }
    session.lastActivity = *when;
    return true;
}

}  // namespace

bool readSessionFileSecure(const std::string& path, std::string& text) noexcept {
    if (path.empty()) {
        return false;
    }
    // Non-blocking, so a FIFO planted at the path cannot stall the host before fstat refuses it.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::getuid() || (status.st_mode & 0077) != 0) {
        return false;
    }
    try {
        text.clear();
        char block[READ_BLOCK];
        for (;;) {
            const ssize_t n = ::read(fd.get(), block, sizeof block);
            if (n == 0) {
                return true;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            text.append(block, static_cast<std::size_t>(n));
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
        for (const std::string& chunk : session.responseChunks) {
            if (!isUtf8(chunk)) {
                return SaveOutcome::failed;
            }
        }
        if (!isUtf8(session.responseSessionId)) {
            return SaveOutcome::failed;
        }
        // Exclusive and without following links: whatever is at the path, a file another host
        // process made or a planted link, stays as it is.
        const UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            return errno == EEXIST ? SaveOutcome::taken : SaveOutcome::failed;
        }
        bool written = false;
        try {
            FileWriter out(fd.get());
            written = writeSessionText(out, session);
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
        if (!fd.valid()) {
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
        json value;
        {
            std::string text;
            if (!readSessionFileSecure(getSessionFilePath(sessionId), text)) {
                return false;
            }
            value = json::parse(text, nullptr, false);
        }
        ResponseChunkSession loaded;
        if (value.is_discarded() || !sessionFromJson(value, loaded)) {
            return false;
        }
        session = std::move(loaded);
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

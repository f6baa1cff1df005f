// Response sessions on disk, so that another host process of the same user can serve the rest
// of a chunked reply: one compact JSON object per session with the keys "lastActivity" (steady
// clock milliseconds), "responseChunks", "responseSessionId" and "totalChunks". Files are
// created exclusively with mode 0600, never over another file, and read only when they are
// regular files of the user that nobody else may read or write. None of these functions throws
// or prints.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolvane {

struct ResponseChunkSession {
    std::string responseSessionId;
    // The chunks one after the other, so that a reply's text becomes its session without a
    // copy: chunk i runs from chunkEnds[i - 1] (0 for the first) to chunkEnds[i].
    std::string text;
    std::vector<std::size_t> chunkEnds;
    std::uint64_t totalChunks = 0;
    std::chrono::steady_clock::time_point lastActivity;

    std::size_t chunkCount() const noexcept { return chunkEnds.size(); }
    std::string_view chunk(std::size_t index) const {
        const std::size_t start = index == 0 ? 0 : chunkEnds[index - 1];
        return std::string_view(text).substr(start, chunkEnds[index] - start);
    }
    bool operator==(const ResponseChunkSession&) const = default;
};

// Reads the whole file at `path` into `text`, refusing a link, anything but a regular file,
// a file of another user, and a file with any permission for group or others.
bool readSessionFileSecure(const std::string& path, std::string& text) noexcept;

enum class SaveOutcome {
    saved,
    // Something is already at the session's path, most likely another host process's file.
    taken,
    // No usable directory, text that is not UTF-8, or a failed write.
    failed,
};

// Creates the session's file, never replacing or following whatever is already at its path.
// Nothing is left behind when writing fails; the session then lives in memory only.
SaveOutcome saveResponseSessionToDisk(std::string_view sessionId,
                                      const ResponseChunkSession& session) noexcept;

// Marks the session's file as used now. Its content is left as it is: a reply of thousands of
// chunks would otherwise be written out again for every chunk served. False only when the
// file has gone; anything but a regular file of the user is left alone.
bool touchResponseSessionOnDisk(std::string_view sessionId) noexcept;

// As touching, and a file that has gone is saved anew.
void renewResponseSessionOnDisk(std::string_view sessionId,
                                const ResponseChunkSession& session) noexcept;

// One chunk of a session as its file holds it.
struct ChunkFromFile {
    std::uint64_t totalChunks = 0;
    // Empty when the file holds no chunk at the index asked for.
    std::optional<std::string> chunk;
};

// The chunk at `index` of the session's file, which is read through and checked whole all
// the same: empty when the file is refused, malformed, or holds a "totalChunks" that is not its
// number of chunks. Only the chunk asked for is kept.
std::optional<ChunkFromFile> readChunkFromDisk(std::string_view sessionId,
                                               std::uint64_t index) noexcept;

void removeResponseSessionFromDisk(std::string_view sessionId) noexcept;

}  // namespace zolvane

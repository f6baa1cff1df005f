// Response sessions as lists of chunks, the way the tests think of them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunking/session_file.h"

namespace zolvane::test {

inline ResponseChunkSession sessionOfChunks(const std::string& id,
                                            const std::vector<std::string>& chunks) {
    ResponseChunkSession session;
    session.responseSessionId = id;
    for (const std::string& chunk : chunks) {
        session.text += chunk;
        session.chunkEnds.push_back(session.text.size());
    }
    session.totalChunks = chunks.size();
    return session;
}

inline std::vector<std::string> chunksOf(const ResponseChunkSession& session) {
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < session.chunkCount(); ++i) {
        chunks.emplace_back(session.chunk(i));
    }
    return chunks;
}

// Every chunk of the session's file, read one index at a time as "get-chunk" reads them;
// nothing when the file is refused. Each read must tell the same number of chunks, and the index
// after the last must find none.
inline std::optional<std::vector<std::string>> chunksFromDisk(std::string_view id) {
    std::vector<std::string> chunks;
    std::optional<std::uint64_t> total;
    for (std::uint64_t index = 0;; ++index) {
        std::optional<ChunkFromFile> read = readChunkFromDisk(id, index);
        if (!read) {
            EXPECT_FALSE(total.has_value()) << "refused after accepting";
            return std::nullopt;
        }
        EXPECT_EQ(read->totalChunks, total.value_or(read->totalChunks));
        total = read->totalChunks;
        if (!read->chunk) {
            EXPECT_EQ(*total, index);
            return chunks;
        }
        chunks.push_back(std::move(*read->chunk));
    }
}

}  // namespace zolvane::test

// Response sessions as lists of chunks, the way the tests think of them.
#pragma once

#include <string>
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

}  // namespace zolvane::test

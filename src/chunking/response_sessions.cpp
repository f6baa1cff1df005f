#include "chunking/response_sessions.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "chunking/chunk_number.h"
#include "chunking/session_file_expiry.h"
#include "chunking/text_cuts.h"
#include "encoding/json_text.h"
#include "errors/error_reply.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

constexpr std::uint64_t LARGEST_NUMBER = std::numeric_limits<std::uint64_t>::max();

json firstChunkReply(const std::string& id, std::string chunk, std::uint64_t totalChunks,
                     std::uint64_t totalSize) {
    json reply = json::object();
    reply["success"] = true;
    reply["chunked_response"] = true;
    reply["response_session_id"] = id;
    reply["chunk_index"] = 0;
    reply["chunk_size"] = chunk.size();
    reply["total_chunks"] = totalChunks;
    reply["total_size"] = totalSize;
    reply["data"] = std::move(chunk);
    return reply;
}

json getChunkReply(const std::string& id, std::uint64_t index, std::string chunk,
                   std::uint64_t totalChunks, bool last) {
    json reply = json::object();
    reply["success"] = true;
    reply["response_session_id"] = id;
    reply["chunk_index"] = index;
    reply["chunk_size"] = chunk.size();
    reply["total_chunks"] = totalChunks;
    reply["data"] = std::move(chunk);
    if (last) {
        reply["last_chunk"] = true;
    }
    return reply;
}

// The largest escaped chunk that still lets either chunk reply of this session fit the
// threshold. A "get-chunk" served from the session file echoes the id as requested, which may
// differ from the stored one in any byte outside the file-name set, each escaping to at most
// six bytes, so the id is reckoned at that worst.
std::size_t escapedChunkLimit(const std::string& id) {
    const std::string worstId(id.size(), '\x01');
    const std::size_t first =
        toCompactJson(firstChunkReply(id, {}, LARGEST_NUMBER, LARGEST_NUMBER))->size();
    const std::size_t other =
        toCompactJson(getChunkReply(worstId, LARGEST_NUMBER, {}, LARGEST_NUMBER, true))->size();
    return RESPONSE_CHUNKING_THRESHOLD - std::max(first, other);
}

// A session of another process, or one that left memory: its file is read for the one chunk
// asked for each time, since a process that serves one chunk of it, as a one-shot host does,
// would gain nothing from holding the rest.
json chunkFromFile(const std::string& id, std::uint64_t index) {
    std::optional<ChunkFromFile> fromFile = readChunkFromDisk(id, index);
    if (!fromFile) {
        return errorReply(ErrorCode::RESPONSE_SESSION_NOT_FOUND);
    }
    if (!fromFile->chunk) {
        return errorReply(ErrorCode::INVALID_RESPONSE_CHUNK_INDEX);
    }
    const bool last = index + 1 == fromFile->totalChunks;
    json reply = getChunkReply(id, index, std::move(*fromFile->chunk), fromFile->totalChunks, last);
    if (last) {
        removeResponseSessionFromDisk(id);
    } else {
        touchResponseSessionOnDisk(id);
    }
    return reply;
}

}  // namespace

bool shouldChunkResponse(std::string_view serialisedReply) {
    return serialisedReply.size() > RESPONSE_CHUNKING_THRESHOLD;
}

void ResponseSessions::dropIdleSessions() {
    const auto now = clock_.steadyNow();
    std::erase_if(sessions_, [&](const auto& entry) {
        return now - entry.second.lastActivity > SESSION_LIFETIME;
    });
}

void ResponseSessions::leaveMemoryBound() {
    while (sessions_.size() >= MAX_RESPONSE_SESSIONS_IN_MEMORY) {
        sessions_.erase(
            std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
                return a.second.lastActivity < b.second.lastActivity;
            }));
    }
}

json ResponseSessions::createChunkedResponse(std::string serialisedReply) {
    dropIdleSessions();
    cleanupExpiredSessionFiles(clock_);
    leaveMemoryBound();
    // With 128 random bits a clash means something was planted at the name or the source is
    // broken; a few fresh ids are enough to tell.
    constexpr int ATTEMPTS = 4;
    // The id whose file this call made, the only one it may remove.
    std::string saved;
    try {
        ResponseChunkSession session;
        session.lastActivity = clock_.steadyNow();
        const std::uint64_t totalSize = serialisedReply.size();
        // The text becomes the session's as it is; chunks are places in it.
        session.text = std::move(serialisedReply);
        std::size_t cutForIdLength = 0;
        for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
            std::optional<std::string> candidate = newId_();
            if (!candidate) {
                break;
            }
            if (sessions_.contains(*candidate)) {
                continue;
            }
            const std::string& id = *candidate;
            // The cuts depend on the id's length only.
            if (id.size() != cutForIdLength) {
                session.chunkEnds =
                    pieceEnds(session.text, RESPONSE_CHUNK_SIZE, escapedChunkLimit(id));
                session.totalChunks = session.chunkEnds.size();
                cutForIdLength = id.size();
            }
            session.responseSessionId = id;
            // Without a usable directory the session lives in memory only.
            const SaveOutcome outcome = saveResponseSessionToDisk(id, session);
            if (outcome == SaveOutcome::taken) {
                continue;
            }
            if (outcome == SaveOutcome::saved) {
                saved = id;
            }
            json reply =
                firstChunkReply(id, std::string(session.chunk(0)), session.totalChunks, totalSize);
            sessions_.emplace(id, std::move(session));
            return reply;
        }
        return errorReply(ErrorCode::PARSE_ERROR);
    } catch (const std::exception&) {
        // Out of memory half way: no session is left that the extension could not complete.
        if (!saved.empty()) {
            removeResponseSessionFromDisk(saved);
        }
        return errorReply(ErrorCode::PARSE_ERROR);
    }
}

json ResponseSessions::handleGetChunk(const json& request) {
    dropIdleSessions();
    cleanupExpiredSessionFiles(clock_);
    const auto idMember = request.is_object() ? request.find("response_session_id") : request.end();
    if (!request.is_object() || idMember == request.end() || !idMember->is_string()) {
        return errorReply(ErrorCode::MISSING_RESPONSE_SESSION_ID);
    }
    const auto indexMember = request.find("chunk_index");
    if (indexMember == request.end() || !indexMember->is_number()) {
        return errorReply(ErrorCode::MISSING_RESPONSE_CHUNK_INDEX);
    }
    const std::string& id = idMember->get_ref<const std::string&>();
    const std::uint64_t index = chunkNumber(*indexMember);

    const auto it = sessions_.find(id);
    if (it == sessions_.end()) {
        return chunkFromFile(id, index);
    }
    ResponseChunkSession& session = it->second;
    // Sessions are made with one chunk per index; the second test keeps that true for any record.
    if (index >= session.totalChunks || index >= session.chunkCount()) {
        return errorReply(ErrorCode::INVALID_RESPONSE_CHUNK_INDEX);
    }
    session.lastActivity = clock_.steadyNow();
    if (index + 1 == session.totalChunks) {
        json reply =
            getChunkReply(id, index, std::string(session.chunk(index)), session.totalChunks, true);
        removeResponseSessionFromDisk(id);
        sessions_.erase(it);
        return reply;
    }
    json reply =
        getChunkReply(id, index, std::string(session.chunk(index)), session.totalChunks, false);
    renewResponseSessionOnDisk(id, session);
    return reply;
}

ResponseSessions& responseChunkSessions() {
    static ResponseSessions sessions;
    return sessions;
}

}  // namespace zolvane

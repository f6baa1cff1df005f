// Replies too large for one browser message. A reply whose compact text exceeds 819,200 bytes
// is cut into chunks of at most 716,800 bytes and kept as a response session, in memory and in
// its session file; its first chunk is sent in its place and the others are fetched with
// "get-chunk". Cuts never split a UTF-8 character and are moved back as far as needed for every
// chunk reply to stay within 819,200 bytes however much of the text JSON must escape, so no
// chunk reply is itself chunked. The chunks joined in order are the reply's text byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunking/clock.h"
#include "chunking/session_file.h"
#include "chunking/session_id.h"

namespace zolvane {

inline constexpr std::size_t RESPONSE_CHUNKING_THRESHOLD = 819200;
inline constexpr std::size_t RESPONSE_CHUNK_SIZE = 716800;
// Sessions a process keeps in memory; beyond it the least recently used ones leave memory and
// are served from their session files.
inline constexpr std::size_t MAX_RESPONSE_SESSIONS_IN_MEMORY = 8;

// Where new session ids come from; empty when none can be made.
using SessionIdSource = std::optional<std::string> (*)();

// True when a reply of this compact text has to go out in chunks.
bool shouldChunkResponse(std::string_view serialisedReply);

class ResponseSessions {
public:
    explicit ResponseSessions(const Clock& clock = systemClock(),
                              SessionIdSource newId = &randomResponseSessionId)
        : clock_(clock), newId_(newId) {}

    // Stores the reply's compact text as a new session under an id that neither this process
    // nor any file in the session directory holds yet, and returns its first-chunk reply.
    // Sessions idle for too long and stale session files go first, and memory keeps at most
    // MAX_RESPONSE_SESSIONS_IN_MEMORY sessions.
    nlohmann::json createChunkedResponse(std::string serialisedReply);

    // The "get-chunk" request: drops sessions idle for too long, then serves one chunk, from
    // memory or else from the session file, and renews the file; serving the last index ends
    // the session.
    nlohmann::json handleGetChunk(const nlohmann::json& request);

    const std::map<std::string, ResponseChunkSession, std::less<>>& sessions() const {
        return sessions_;
    }

private:
    void dropIdleSessions();
    // Makes room for one more session in memory.
    void leaveMemoryBound();

    const Clock& clock_;
    SessionIdSource newId_;
    std::map<std::string, ResponseChunkSession, std::less<>> sessions_;
};

// The process's response sessions (responseChunkSessions).
ResponseSessions& responseChunkSessions();

}  // namespace zolvane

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
#include <string>
#include <string_view>
#include <vector>

#include "chunking/clock.h"
#include "chunking/session_file.h"

namespace zolvane {

inline constexpr std::size_t RESPONSE_CHUNKING_THRESHOLD = 819200;
inline constexpr std::size_t RESPONSE_CHUNK_SIZE = 716800;

// True when a reply of this compact text has to go out in chunks.
bool shouldChunkResponse(std::string_view serialisedReply);

// Cuts `text` into chunks of at most `chunkSize` bytes, each escaping for JSON into at most
// `escapedLimit` bytes and none splitting a UTF-8 character.
std::vector<std::string> splitResponseIntoChunks(std::string_view text, std::size_t chunkSize,
                                                 std::size_t escapedLimit);

class ResponseSessions {
public:
    explicit ResponseSessions(const Clock& clock = systemClock()) : clock_(clock) {}

    // "resp_", steady-clock milliseconds, "_", a counter that starts at 1 in each process.
    std::string generateResponseSessionId();

    // Stores the reply's compact text as a new session and returns its first-chunk reply.
    nlohmann::json createChunkedResponse(std::string serialisedReply);

    // The "get-chunk" request: drops sessions idle for too long, then serves one chunk, from
    // memory or else from the session file, and renews the file; serving the last index ends
    // the session.
    nlohmann::json handleGetChunk(const nlohmann::json& request);

    const std::map<std::string, ResponseChunkSession, std::less<>>& sessions() const {
        return sessions_;
    }

private:
    const Clock& clock_;
    std::map<std::string, ResponseChunkSession, std::less<>> sessions_;
    std::uint64_t idCounter_ = 0;
};

// The process's response sessions (responseChunkSessions).
ResponseSessions& responseChunkSessions();

}  // namespace zolvane

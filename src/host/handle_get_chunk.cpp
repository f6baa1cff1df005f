/*
 * Hands the request to the session store that holds chunked replies.
 */
#include "chunking/response_sessions.h"
#include "host/handlers.h"

namespace zolvane {

nlohmann::json handleGetChunk(const nlohmann::json& request) {
    return responseChunkSessions().handleGetChunk(request);
}

}  // namespace zolvane

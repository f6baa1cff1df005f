/*
 * Passes a piece to the active sessions, with the lookup for final types.
 */
#include "chunking/chunk_sessions.h"
#include "host/final_types.h"
#include "host/handlers.h"

namespace zolvane {

nlohmann::json handleChunk(nlohmann::json& request) {
    return activeSessions().handleChunk(request, &findFinalHandler);
}

}  // namespace zolvane

/*
 * Builds the reply in one place, with the caller's code taken unchanged.
 */
#include "chunking/chunk_reply.h"

namespace zolvane {

nlohmann::json chunkErrorReply(const std::string& code) {
    nlohmann::json reply = nlohmann::json::object();
    reply["success"] = false;
    reply["error"] = code;
    return reply;
}

}  // namespace zolvane

/*
 * Builds a failure reply around a code text that the caller supplies.
 */
#include "host/envelope.h"

namespace zolvane {

nlohmann::json errorReply(const std::string& code) {
    nlohmann::json reply = nlohmann::json::object();
    reply["success"] = false;
    reply["error"] = code;
    return reply;
}

}  // namespace zolvane

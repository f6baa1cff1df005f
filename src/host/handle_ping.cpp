/*
 * Echoes the request's "data" in a success reply, copying it so the request stays unchanged.
 */
#include "host/handlers.h"

namespace zolvane {

nlohmann::json handlePing(const nlohmann::json& request) {
    nlohmann::json reply = nlohmann::json::object();
    reply["success"] = true;
    const auto data = request.find("data");
    reply["data"] = data != request.end() ? *data : nlohmann::json(nullptr);
    return reply;
}

}  // namespace zolvane

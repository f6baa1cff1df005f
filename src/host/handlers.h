// Request handlers: each takes the parsed request and returns the complete reply.
#pragma once

#include <nlohmann/json.hpp>

namespace zolvane {

// {"success": true, "data": the request's "data", or null when it has none}.
nlohmann::json handlePing(const nlohmann::json& request);

// The provider's version numbers (zeros without a provider) and the host's version.
nlohmann::json handleInfo();

// The provider's key containers, each with the certificate bound to its key.
nlohmann::json handleContainers();

// One piece of a request sent in pieces (chunking/chunk_sessions.h).
nlohmann::json handleChunk(const nlohmann::json& request);

// One chunk of a reply that was too large for one message (chunking/response_sessions.h).
nlohmann::json handleGetChunk(const nlohmann::json& request);

// Replaces the host's executable with a newer signed one from the update server; the request
// carries nothing but its type.
nlohmann::json handleUpdate(const nlohmann::json& request);

}  // namespace zolvane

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

// Signing and hashing: each checks that its members are present and not empty and returns
// the reply of the crypto service's operation unchanged.
// "sign", "attached-sign", "add-sign", "add-attached-sign": CMS signed messages.
nlohmann::json handleSign(const nlohmann::json& request);
// Also notes on standard error the size of "data" and whether the signing succeeded.
nlohmann::json handleAttachedSign(const nlohmann::json& request);
nlohmann::json handleAddSign(const nlohmann::json& request);
nlohmann::json handleAddAttachedSign(const nlohmann::json& request);
// "simple-sign": a hash and its raw signature; "sign-hash": a CAdES-BES signature of a hash
// value; "hash": a GOST hash.
nlohmann::json handleSimpleSign(const nlohmann::json& request);
nlohmann::json handleSignHash(const nlohmann::json& request);
nlohmann::json handleHash(const nlohmann::json& request);

// Verification: each checks that its members are present and not empty and returns the reply
// of the crypto service's operation unchanged.
// "verify-sign", "verify-attached-sign": the signers of a CMS signed message.
nlohmann::json handleVerifySign(const nlohmann::json& request);
nlohmann::json handleVerifyAttachedSign(const nlohmann::json& request);
// "verify-hash": the signers of a CAdES signature of a hash value; "verify-simple-sign": a raw
// signature with a certificate's key; "verify-certificate": the certificate's chain.
nlohmann::json handleVerifyHash(const nlohmann::json& request);
nlohmann::json handleVerifySimpleSign(const nlohmann::json& request);
nlohmann::json handleVerifyCertificate(const nlohmann::json& request);

// One piece of a request sent in pieces (chunking/chunk_sessions.h).
nlohmann::json handleChunk(const nlohmann::json& request);

// One chunk of a reply that was too large for one message (chunking/response_sessions.h).
nlohmann::json handleGetChunk(const nlohmann::json& request);

// Replaces the host's executable with a newer signed one from the update server; the request
// carries nothing but its type.
nlohmann::json handleUpdate(const nlohmann::json& request);

}  // namespace zolvane

// Request handlers: each takes the parsed request and returns the complete reply.
#pragma once

#include <nlohmann/json.hpp>

#include "host/request_data.h"

namespace zolvane {

// {"success": true, "data": the request's "data", or null when it has none}.
nlohmann::json handlePing(const nlohmann::json& request);

// The provider's version numbers (zeros without a provider), the host's version, and whether
// the host can install an update in place of itself.
nlohmann::json handleInfo();

// The provider's key containers, each with the certificate bound to its key.
nlohmann::json handleContainers();

// Signing and hashing: each checks that its members are present and not empty and returns
// the reply of the crypto service's operation unchanged. These and the verifications take
// their "data" as a member or as the pieces of a chunked request (host/request_data.h).
// "sign", "attached-sign", "add-sign", "add-attached-sign": CMS signed messages.
nlohmann::json handleSign(RequestData request);
// Also notes on standard error the size of "data" and whether the signing succeeded.
nlohmann::json handleAttachedSign(RequestData request);
nlohmann::json handleAddSign(RequestData request);
nlohmann::json handleAddAttachedSign(RequestData request);
// "simple-sign": a hash and its raw signature; "sign-hash": a CAdES-BES signature of a hash
// value; "hash": a GOST hash.
nlohmann::json handleSimpleSign(RequestData request);
nlohmann::json handleSignHash(RequestData request);
nlohmann::json handleHash(RequestData request);
// "enhance": the CMS signature in "data" raised to the long-term form "cades_type" names
// ("T" or "XLT1", required) with the time-stamping service "tsp_url".
nlohmann::json handleEnhance(RequestData request);

// Verification: each checks that its members are present and not empty and returns the reply
// of the crypto service's operation unchanged.
// "verify-sign", "verify-attached-sign": the signers of a CMS signed message.
nlohmann::json handleVerifySign(RequestData request);
nlohmann::json handleVerifyAttachedSign(RequestData request);
// "verify-hash": the signers of a CAdES signature of a hash value; "verify-simple-sign": a raw
// signature with a certificate's key; "verify-certificate": the certificate's chain.
nlohmann::json handleVerifyHash(RequestData request);
nlohmann::json handleVerifySimpleSign(RequestData request);
nlohmann::json handleVerifyCertificate(RequestData request);

// One piece of a request sent in pieces (chunking/chunk_sessions.h); the piece is moved out of
// the request into its session.
nlohmann::json handleChunk(nlohmann::json& request);
// "chunk-digest": the hash and decoded size of a session's pieces received so far, which must
// be the first ones without a gap; "chunk-cancel": the session dropped at once.
nlohmann::json handleChunkDigest(const nlohmann::json& request);
nlohmann::json handleChunkCancel(const nlohmann::json& request);

// One chunk of a reply that was too large for one message (chunking/response_sessions.h).
nlohmann::json handleGetChunk(const nlohmann::json& request);

// Replaces the host's executable with a newer signed one from the update server; the request
// carries nothing but its type.
nlohmann::json handleUpdate(const nlohmann::json& request);

}  // namespace zolvane

/*
 * Connects the chunk requests to the open sessions, supplying what the sessions need from the
 * host: the lookup of the final handler and the means to digest a document. All three handlers
 * work on the one set that activeSessions() returns, so a digest or cancel request finds the
 * session that earlier chunks filled.
 */
#include <cstddef>
#include <memory>

#include "chunking/chunk_sessions.h"
#include "crypto/running_hash.h"
#include "host/final_types.h"
#include "host/handlers.h"
#include "host/sign_ahead.h"

namespace zolvane {
namespace {

// The digest of a document sent in pieces: the hash "hash" would answer for it, through the
// provider.
class ProviderDigest final : public DocumentDigest {
public:
    void update(const unsigned char* bytes, std::size_t length) override {
        hash_.update(bytes, length);
    }
    nlohmann::json finish(bool wholeBase64) override { return hash_.value(wholeBase64); }

private:
    // Carries the state between update calls, so pieces must be added in document order.
    RunningHash hash_;
};

// Makes a new object on each call, so no two documents share a running hash.
std::unique_ptr<DocumentDigest> startDigest() { return std::make_unique<ProviderDigest>(); }

constexpr DigestService documentDigests{&startDigest, &digestsOnArrival, &signingAhead};

}  // namespace

nlohmann::json handleChunk(nlohmann::json& request) {
    return activeSessions().handleChunk(request, &findFinalHandler, &documentDigests);
}

nlohmann::json handleChunkDigest(const nlohmann::json& request) {
    return activeSessions().digest(request, documentDigests);
}

nlohmann::json handleChunkCancel(const nlohmann::json& request) {
    return activeSessions().cancel(request);
}

}  // namespace zolvane

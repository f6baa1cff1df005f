// Requests sent in pieces: each "chunk" message carries one slice of the final request's
// "data" with its index, the number of pieces and the final type. Pieces are kept per session
// id until all are in; then the final request goes to the handler of its type with the pieces
// in index order, never joined into one text, and its reply comes back with
// "chunks_processed" and "session_id".
// Sessions idle for longer than their lifetime (300 seconds, or less as ZOLVANE_CHUNK_IDLE_SECONDS
// says) are dropped when the next piece of any session arrives. The pieces of all sessions together stay within a budget: a piece beyond it is
// refused and its session left as it was. A PIN sent with the first piece, or with the piece
// that completes the session, is wiped whenever its session ends.
// While pieces are still to come, a session can be asked for the digest of the pieces it holds
// from the first on without a gap, so that a person can be shown the document before its last
// piece (and the PIN) is sent; and it can be cancelled, which drops it at once. Once a digest
// has been answered, the session's document is what the person was shown: a piece that carries
// data ends the session unsigned, and only empty pieces (the completing one among them) go on;
// from then on the final request may work ahead on the pieces held (workAhead()), and the last
// piece finds that work done.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "chunking/clock.h"
#include "chunking/document_digest.h"
#include "chunking/prefix_digest.h"
#include "encoding/base64_input.h"
#include "encoding/secret.h"
#include "errors/error_codes.h"

namespace zolvane {

struct ChunkLimits {
    std::uint64_t maxChunks = 100000;
    std::size_t maxSessions = 64;
    // A total of exactly this many bytes is allowed.
    std::uint64_t maxAssembledSize = 5368709120;
    // The pieces of all sessions together, so that many sessions cannot take the memory of the
    // machine; again a total of exactly this many bytes is allowed.
    std::uint64_t maxPendingSize = 2147483648;
    // A session idle for exactly this long is kept; one idle for longer goes.
    std::chrono::seconds idleLifetime = SESSION_LIFETIME;
};

struct ChunkSession {
    std::string sessionId;
    std::string finalType;
    std::string container;
    SecretString pin;
    std::string signature;
    std::string certificate;
    // The signature's form ("cades_type", "tsp_url") as the first piece gave them, of whatever
    // kind: the final handler checks them, so a session never signs in another form than asked.
    nlohmann::json form = nlohmann::json::object();
    // Only the pieces received, by index: a piece counts once even when it is empty, and a
    // session of many pieces costs nothing for those still missing.
    std::map<std::uint64_t, std::string> chunks;
    std::uint64_t totalChunks = 0;
    std::uint64_t receivedChunks = 0;
    std::uint64_t totalSize = 0;
    std::chrono::steady_clock::time_point lastActivity;
    // The digest of the pieces 0 to digestedChunks - 1: made when first needed, and given up
    // once its value has been answered, so that a later one starts again from the first piece.
    std::unique_ptr<PrefixDigest> digest;
    std::uint64_t digestedChunks = 0;
    // A digest has been answered: what the person was shown is what gets signed or nothing.
    bool documentShown = false;
    // The final request's work ahead (see DigestService::ahead), fed the pieces 0 to
    // aheadChunks - 1 through a decoder of its own; the pieces themselves are kept, so that the
    // request can still run as usual.
    std::unique_ptr<WorkAhead> aheadWork;
    std::unique_ptr<PrefixDigest> ahead;
    std::uint64_t aheadChunks = 0;
    bool aheadFailed = false;
};

// Runs a completed request: `request` holds its type and the members of the first piece,
// `data` the pieces, which it may let go as it uses them.
using FinalHandler = nlohmann::json (*)(const nlohmann::json& request, Base64Input& data);
// The handler that runs a completed request of this type; null when the type has none.
using FinalHandlerLookup = FinalHandler (*)(std::string_view finalType);

class ChunkSessions {
public:
    explicit ChunkSessions(const Clock& clock = systemClock(), const ChunkLimits& limits = {})
        : clock_(clock), limits_(limits) {}

    // The "chunk" request: its progress reply, the final reply once the last piece is in, or
    // an error reply that leaves every session as it was (except an oversized one, and one
    // whose digest has been answered when the piece carries data, "ERR_DOCUMENT_CHANGED": both
    // removed). A piece beyond the budget of all sessions is "ERR_CHUNK_BUDGET_EXCEEDED". An
    // accepted piece is moved out of the request into its session. The piece that completes a
    // session may carry "pin", which then replaces the first piece's. With `digests`, the
    // sessions of the final types it names hash their pieces as they come.
    nlohmann::json handleChunk(nlohmann::json& request, FinalHandlerLookup findFinalHandler,
                               const DigestService* digests = nullptr);

    // The "chunk-digest" request: the digest of the session's pieces, which must be exactly
    // those from 0 to one before the number received, with their decoded size, or a refusal
    // that leaves the session as it was. It counts as activity of the session; once answered,
    // the session takes no more data.
    nlohmann::json digest(const nlohmann::json& request, const DigestService& digests);

    // The "chunk-cancel" request: the session goes at once, its PIN wiped.
    nlohmann::json cancel(const nlohmann::json& request);

    // Whether a session has work ahead still to do.
    bool hasWorkAhead() const;
    // Feeds one more piece to the work ahead of a session that has some to do; meant for when
    // no request is waiting, so each call costs at most one piece's decoding and work.
    void workAhead();

    // Every session goes, as when the connection they came on ends.
    void clear() noexcept { sessions_.clear(); }

    // Drops sessions idle for longer than their lifetime, then stale session files.
    void cleanupExpiredSessions();

    const std::map<std::string, ChunkSession, std::less<>>& sessions() const { return sessions_; }

private:
    // The bytes of all pieces held.
    std::uint64_t pendingSize() const;
    nlohmann::json complete(std::map<std::string, ChunkSession, std::less<>>::iterator session,
                            FinalHandlerLookup findFinalHandler);
    // The session named by a request for an open session, once expired sessions have gone, in
    // `found`; otherwise the code of the refusal.
    std::optional<ErrorCode> findNamed(
        const nlohmann::json& request,
        std::map<std::string, ChunkSession, std::less<>>::iterator& found);
    // Takes the digest of the session over the pieces that follow those it has taken. On an
    // exception the session has no digest, so that no piece can count twice.
    static void advanceDigest(ChunkSession& session, const DigestService& digests);
    // The work ahead of the session given its next piece, or dropped when it cannot go on.
    static void feedAhead(ChunkSession& session);
    static void startAhead(ChunkSession& session, const DigestService& digests);
    // The reply of the work ahead once the rest of the pieces are in, or nothing, when the
    // session's final request `request` must run as usual.
    static std::optional<nlohmann::json> finishAhead(ChunkSession& session,
                                                     const nlohmann::json& request);

    const Clock& clock_;
    ChunkLimits limits_;
    std::map<std::string, ChunkSession, std::less<>> sessions_;
};

// `budget`, or half the process's address-space limit when that is lower: the other half is
// left for the message being handled.
std::uint64_t pendingBudgetWithin(std::uint64_t budget);

// The idle lifetime `setting` (a whole number of seconds, the value of
// ZOLVANE_CHUNK_IDLE_SECONDS) asks for: only a shorter one than SESSION_LIFETIME, at least a
// second; anything else (unset, empty, not a number, zero, longer) leaves SESSION_LIFETIME.
std::chrono::seconds idleLifetimeFrom(const char* setting);

// The process's chunk sessions (activeSessions), with the budget bounded that way and the idle
// lifetime the environment asks for.
ChunkSessions& activeSessions();

}  // namespace zolvane

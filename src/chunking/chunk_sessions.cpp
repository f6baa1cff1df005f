/*
 * Collects documents sent in pieces and runs the final request once all of them are there.
 * handleChunk checks and stores each piece, and the last one goes to complete, which takes the
 * session out of the map and calls the final handler. In between, digest can show the document's
 * hash, which freezes its content and may start work ahead: the idle-time calls hasWorkAhead and
 * workAhead feed it piece by piece, and finishAhead uses its result if it covered everything.
 * Expired sessions are removed when a message arrives, not by a timer.
 */
#include "chunking/chunk_sessions.h"

#include <sys/resource.h>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "chunking/chunk_number.h"
#include "chunking/session_file_expiry.h"
#include "errors/error_reply.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// The members of the final request that only the first piece of a session supplies.
constexpr const char* SESSION_MEMBERS[] = {"container", "pin", "signature", "certificate"};
// The members naming the signature's form, passed on as they came.
constexpr const char* FORM_MEMBERS[] = {"cades_type", "tsp_url"};

bool hasString(const json& request, const char* member) {
    const auto it = request.find(member);
    return it != request.end() && it->is_string();
}

bool hasNumber(const json& request, const char* member) {
    const auto it = request.find(member);
    return it != request.end() && it->is_number();
}

// Call only after hasString has confirmed the member: a missing one would dereference the end
// iterator. The reference points into `request`.
const std::string& stringOf(const json& request, const char* member) {
    return request.find(member)->get_ref<const std::string&>();
}

// A member of the wrong type is treated as absent, not refused. The form members are copied
// whatever their type, which leaves judging them to the final handler.
void copySessionMembers(const json& request, ChunkSession& session) {
    if (hasString(request, "container")) {
        session.container = stringOf(request, "container");
    }
    if (hasString(request, "pin")) {
        session.pin.assign(stringOf(request, "pin"));
    }
    if (hasString(request, "signature")) {
        session.signature = stringOf(request, "signature");
    }
    if (hasString(request, "certificate")) {
        session.certificate = stringOf(request, "certificate");
    }
    for (const char* member : FORM_MEMBERS) {
        const auto it = request.find(member);
        if (it != request.end()) session.form[member] = *it;
    }
}

json progressReply(const ChunkSession& session) {
    json reply = json::object();
    reply["success"] = true;
    reply["session_id"] = session.sessionId;
    reply["chunks_received"] = session.receivedChunks;
    reply["chunks_total"] = session.totalChunks;
    reply["chunks_remaining"] = session.totalChunks - session.receivedChunks;
    return reply;
}

// The pieces in index order, moved out of the session.
std::vector<std::string> piecesOf(ChunkSession& session) {
    std::vector<std::string> pieces;
    pieces.reserve(session.chunks.size());
    // The map iterates by ascending index, so pieces that came as 2, 0, 1 leave as 0, 1, 2. Moving
    // them avoids holding the document twice.
    for (auto& [index, piece] : session.chunks) pieces.push_back(std::move(piece));
    session.chunks.clear();
    return pieces;
}

// The final request's members; its data stays in the pieces.
json finalRequestOf(const ChunkSession& session) {
    json request = json::object();
    request["type"] = session.finalType;
    // Must list the values in the order of SESSION_MEMBERS, since the loop pairs them by position.
    const std::string* values[] = {&session.container, &session.pin.value(), &session.signature,
                                   &session.certificate};
    for (std::size_t i = 0; i < std::size(SESSION_MEMBERS); ++i) {
        // An empty value is left out, so the handler sees the same request as when the client did
        // not send the member.
        if (!values[i]->empty()) {
            request[SESSION_MEMBERS[i]] = *values[i];
        }
    }
    request.update(session.form);
    return request;
}

// The decoded bytes of the pieces, handed to the work ahead until it refuses one.
class AheadFeed final : public DocumentDigest {
public:
    // Holds references only: the work and the flag must outlive this feed.
    AheadFeed(WorkAhead& work, bool& failed) noexcept : work_(work), failed_(failed) {}
    void update(const unsigned char* bytes, std::size_t length) override {
        if (!failed_ && !work_.update(bytes, length)) failed_ = true;
    }
    // No reply comes from here; finishAhead asks the work itself for it.
    json finish(bool) override { return json(); }

private:
    WorkAhead& work_;
    bool& failed_;
};

void dropAhead(ChunkSession& session) noexcept {
    // The feed goes first because it refers to the work that is destroyed next.
    session.ahead.reset();
    session.aheadWork.reset();
}

}  // namespace

void ChunkSessions::cleanupExpiredSessions() {
    const auto now = clock_.steadyNow();
    std::erase_if(sessions_, [&](const auto& entry) {
        return now - entry.second.lastActivity > limits_.idleLifetime;
    });
    cleanupExpiredSessionFiles(clock_);
}

// Tells progress while pieces are outstanding and the final reply with the last one. `request` is
// not const because the piece's text is moved out of it into the session.
json ChunkSessions::handleChunk(json& request, FinalHandlerLookup findFinalHandler,
                                const DigestService* digests) {
    cleanupExpiredSessions();

    if (!request.is_object() || !hasString(request, "session_id")) {
        return errorReply(ErrorCode::MISSING_SESSION_ID);
    }
    if (!hasNumber(request, "chunk_index")) {
        return errorReply(ErrorCode::MISSING_CHUNK_INDEX);
    }
    if (!hasNumber(request, "total_chunks")) {
        return errorReply(ErrorCode::MISSING_TOTAL_CHUNKS);
    }
    if (!hasString(request, "data")) {
        return errorReply(ErrorCode::MISSING_CHUNK_DATA);
    }
    if (!hasString(request, "final_type")) {
        return errorReply(ErrorCode::MISSING_FINAL_TYPE);
    }
    const std::string& sessionId = stringOf(request, "session_id");
    const std::uint64_t index = chunkNumber(*request.find("chunk_index"));
    const std::uint64_t total = chunkNumber(*request.find("total_chunks"));
    std::string& piece = request.find("data")->get_ref<std::string&>();
    const std::string& finalType = stringOf(request, "final_type");

    // This also refuses a total of 0, as no index is below it. An index of -1 has wrapped to 2^64
    // - 1 and fails here as well.
    if (index >= total) {
        return errorReply(ErrorCode::INVALID_CHUNK_PARAMS);
    }
    if (total > limits_.maxChunks) {
        return errorReply(ErrorCode::TOO_MANY_CHUNKS);
    }
    auto it = sessions_.find(sessionId);
    // An empty piece is still let through after the digest was shown: it adds no data, so it can
    // complete the session and bring the PIN.
    if (it != sessions_.end() && it->second.documentShown && !piece.empty()) {
        // Data after the digest would be signed unseen: the session ends, its PIN wiped, and
        // the document must be sent and shown again.
        sessions_.erase(it);
        return errorReply(ErrorCode::DOCUMENT_CHANGED);
    }
    std::uint64_t sessionSize = 0;
    if (it == sessions_.end()) {
        if (sessions_.size() >= limits_.maxSessions) {
            return errorReply(ErrorCode::TOO_MANY_SESSIONS);
        }
    } else if (it->second.totalChunks != total) {
        return errorReply(ErrorCode::CHUNK_COUNT_MISMATCH);
    } else if (it->second.finalType != finalType) {
        return errorReply(ErrorCode::FINAL_TYPE_MISMATCH);
    } else if (it->second.chunks.contains(index)) {
        return errorReply(ErrorCode::CHUNK_ALREADY_RECEIVED);
    } else {
        sessionSize = it->second.totalSize;
    }
    // Written as a subtraction so that the sum cannot overflow; sessionSize is within the limit
    // because earlier pieces passed this test. With a limit of 100 and 70 stored, 30 more fit,
    // while 31 end the session.
    if (piece.size() > limits_.maxAssembledSize - sessionSize) {
        if (it != sessions_.end()) {
            sessions_.erase(it);
        }
        return errorReply(ErrorCode::SESSION_TOO_LARGE);
    }
    // Every accepted piece kept the pending size within the budget, so this cannot wrap.
    if (piece.size() > limits_.maxPendingSize - pendingSize()) {
        return errorReply(ErrorCode::CHUNK_BUDGET_EXCEEDED);
    }
    // Read before the move below, which may leave `piece` empty.
    const std::size_t pieceSize = piece.size();
    const bool created = it == sessions_.end();
    if (created) {
        it = sessions_.try_emplace(sessionId).first;
    }
    ChunkSession& session = it->second;
    try {
        if (created) {
            session.sessionId = sessionId;
            session.finalType = finalType;
            session.totalChunks = total;
            copySessionMembers(request, session);
        }
        session.chunks.emplace(index, std::move(piece));
    } catch (...) {
        // Out of memory: a session made for this piece goes with it.
        if (created) {
            sessions_.erase(it);
        }
        throw;
    }
    // The counters change only after the piece is stored, so a failed insertion does not count a
    // piece that is missing.
    session.receivedChunks += 1;
    session.totalSize += pieceSize;
    session.lastActivity = clock_.steadyNow();
    // Indices are below the total and duplicates are refused, so equal counts mean that every
    // index is present, in whatever order they came.
    if (session.receivedChunks < session.totalChunks) {
        if (digests != nullptr && digests->onArrival(session.finalType)) {
            try {
                advanceDigest(session, *digests);
            } catch (const std::bad_alloc&) {
                // The piece is kept all the same: its digest is taken when it is asked for.
            }
        }
        return progressReply(session);
    }
    // The PIN may be typed once the person has seen the document, so it comes with the last
    // piece; the first piece's is wiped as this one replaces it.
    if (hasString(request, "pin")) {
        session.pin.assign(stringOf(request, "pin"));
    }
    return complete(it, findFinalHandler);
}

// Continues the digest from where it stopped, as far as the pieces are contiguous. With 0, 1 and 3
// stored it takes 0 and 1 and waits; once 2 is there, the next call takes 2 and 3.
void ChunkSessions::advanceDigest(ChunkSession& session, const DigestService& digests) {
    if (session.digest == nullptr) {
        session.digest = std::make_unique<PrefixDigest>(digests.start());
        session.digestedChunks = 0;
    }
    try {
        for (auto next = session.chunks.find(session.digestedChunks);
             next != session.chunks.end() && next->first == session.digestedChunks; ++next) {
            session.digest->add(next->second);
            ++session.digestedChunks;
        }
    } catch (...) {
        // A piece may have gone in in part: the digest starts again from the first piece.
        session.digest.reset();
        session.digestedChunks = 0;
        throw;
    }
}

void ChunkSessions::startAhead(ChunkSession& session, const DigestService& digests) {
    // A session that already has work ahead keeps it, so repeated digest requests do not start it
    // anew.
    if (digests.ahead == nullptr || session.aheadWork != nullptr) return;
    try {
        json request = finalRequestOf(session);
        const RequestPinWipe wipe(request);
        session.aheadWork = digests.ahead(request);
        if (session.aheadWork == nullptr) return;
        session.aheadFailed = false;
        session.aheadChunks = 0;
        // The feed refers to aheadFailed inside the session. That stays valid because map nodes
        // keep their address, even when complete extracts the node.
        session.ahead = std::make_unique<PrefixDigest>(
            std::make_unique<AheadFeed>(*session.aheadWork, session.aheadFailed));
    } catch (const std::exception&) {
        // Out of memory: the final request does all its work when the last piece comes.
        dropAhead(session);
    }
}

// Feeds at most one piece, the next in index order. An exception counts like a refusal: the work
// ahead is dropped and the final request will run in full, so the client sees no error from here.
void ChunkSessions::feedAhead(ChunkSession& session) {
    const auto next = session.chunks.find(session.aheadChunks);
    if (session.ahead == nullptr || next == session.chunks.end()) return;
    try {
        session.ahead->add(next->second);
    } catch (const std::exception&) {
        session.aheadFailed = true;
    }
    ++session.aheadChunks;
    if (session.aheadFailed) dropAhead(session);
}

// Uses the same condition as workAhead, so a true result means that a call to workAhead will find
// a piece to feed.
bool ChunkSessions::hasWorkAhead() const {
    return std::any_of(sessions_.begin(), sessions_.end(), [](const auto& entry) {
        const ChunkSession& session = entry.second;
        return session.ahead != nullptr && session.chunks.contains(session.aheadChunks);
    });
}

// Does one piece and returns, so a caller can attend to new messages between steps. Sessions are
// tried in map order; a later one gets its turn when the earlier ones have no next piece ready.
void ChunkSessions::workAhead() {
    for (auto& [id, session] : sessions_) {
        if (session.ahead != nullptr && session.chunks.contains(session.aheadChunks)) {
            feedAhead(session);
            return;
        }
    }
}

std::optional<json> ChunkSessions::finishAhead(ChunkSession& session, const json& request) {
    // Catches up on pieces that idle time did not reach. If feeding fails, feedAhead resets
    // `ahead`, which ends the loop.
    while (session.ahead != nullptr && session.chunks.contains(session.aheadChunks)) {
        feedAhead(session);
    }
    std::optional<json> reply;
    // The result counts only if every stored piece was fed and the digest reports itself whole.
    // Otherwise the empty reply makes complete run the handler on the full data.
    if (session.ahead != nullptr && session.aheadChunks == session.chunks.size() &&
        session.ahead->whole()) {
        reply = session.aheadWork->finish(request);
    }
    // Its provider objects go before the request runs again, if it must.
    dropAhead(session);
    return reply;
}

// Returns the refusal, or nothing when `found` points to the session; on a refusal `found` must
// not be dereferenced. Cleaning up first makes an expired session count as not found.
std::optional<ErrorCode> ChunkSessions::findNamed(
    const json& request, std::map<std::string, ChunkSession, std::less<>>::iterator& found) {
    cleanupExpiredSessions();
    if (!request.is_object() || !hasString(request, "session_id")) {
        return ErrorCode::MISSING_SESSION_ID;
    }
    found = sessions_.find(stringOf(request, "session_id"));
    if (found == sessions_.end()) return ErrorCode::SESSION_NOT_FOUND;
    return std::nullopt;
}

json ChunkSessions::digest(const json& request, const DigestService& digests) {
    auto it = sessions_.end();
    if (const auto refusal = findNamed(request, it)) return errorReply(*refusal);
    ChunkSession& session = it->second;
    // A session holds at least one piece, and its indices are distinct: they are exactly 0 to
    // k - 1 when the highest of k is k - 1.
    const std::uint64_t received = session.chunks.size();
    // Indices 0, 1 and 3 give a count of 3 but a highest index of 3 instead of 2, so the gap is
    // refused.
    if (session.chunks.rbegin()->first != received - 1) {
        return errorReply(ErrorCode::CHUNKS_NOT_CONTIGUOUS);
    }
    session.lastActivity = clock_.steadyNow();
    advanceDigest(session, digests);
    // Taken out of the session before it is finished: a later digest request starts a new one from
    // the first piece, whatever happens below.
    const std::unique_ptr<PrefixDigest> digest = std::move(session.digest);
    session.digestedChunks = 0;
    if (digest->characters() == 0) {
        return errorReply(ErrorCode::EMPTY_DATA);
    }
    json reply = digest->finish();
    if (reply.value("success", false)) {
        // From here on handleChunk ends the session on any piece that carries data. A failed
        // digest does not set this, so sending may go on.
        session.documentShown = true;
        startAhead(session, digests);
        reply["size"] = digest->bytes();
        reply["chunks_received"] = received;
        reply["session_id"] = session.sessionId;
    }
    return reply;
}

json ChunkSessions::cancel(const json& request) {
    auto it = sessions_.end();
    if (const auto refusal = findNamed(request, it)) return errorReply(*refusal);
    json reply = json::object();
    reply["success"] = true;
    // Copied before the erase, which destroys the key it is read from.
    reply["session_id"] = it->first;
    sessions_.erase(it);
    return reply;
}

// Summed anew on each call, so there is no separate total to keep in step when sessions are
// erased, expire or complete.
std::uint64_t ChunkSessions::pendingSize() const {
    std::uint64_t size = 0;
    for (const auto& [id, session] : sessions_) {
        size += session.totalSize;
    }
    return size;
}

json ChunkSessions::complete(std::map<std::string, ChunkSession, std::less<>>::iterator it,
                             FinalHandlerLookup findFinalHandler) {
    // Taken out of the map before anything can fail: whatever way the final request ends, the
    // session is gone and its PIN wiped with it.
    auto node = sessions_.extract(it);
    ChunkSession& session = node.mapped();
    const FinalHandler handler = findFinalHandler(session.finalType);
    json reply;
    if (handler == nullptr) {
        reply = errorReply(ErrorCode::UNSUPPORTED_FINAL_TYPE);
    } else {
        json finalRequest = finalRequestOf(session);
        const RequestPinWipe wipe(finalRequest);
        // A reply from the work ahead replaces the handler's run. Only without one are the pieces
        // moved out for the handler, by which time finishAhead has dropped the feed that read
        // them.
        if (std::optional<json> ahead = finishAhead(session, finalRequest)) {
            reply = std::move(*ahead);
        } else {
            Base64Input data(piecesOf(session));
            reply = handler(finalRequest, data);
        }
    }
    // Added to error replies too, so a client can tell that the session was used up and to which
    // one the reply belongs.
    reply["chunks_processed"] = true;
    reply["session_id"] = session.sessionId;
    return reply;
}

std::uint64_t pendingBudgetWithin(std::uint64_t budget) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return budget;
    }
    // Leaves at least half of a limited address space for everything but stored pieces: a limit of
    // 512 MiB allows at most 256 MiB of them. A larger limit does not raise the budget.
    return std::min<std::uint64_t>(budget, limit.rlim_cur / 2);
}

// The setting can only shorten the lifetime. Zero, negative or overflowing numbers and values not
// below SESSION_LIFETIME give the default, and so does "90s", because parsing stops before the end
// of the text.
std::chrono::seconds idleLifetimeFrom(const char* setting) {
    if (setting == nullptr || *setting == '\0') return SESSION_LIFETIME;
    std::int64_t seconds = 0;
    const char* end = setting + std::strlen(setting);
    const auto [stop, failure] = std::from_chars(setting, end, seconds);
    if (failure != std::errc() || stop != end || seconds < 1 ||
        seconds >= SESSION_LIFETIME.count()) {
        return SESSION_LIFETIME;
    }
    return std::chrono::seconds(seconds);
}

ChunkSessions& activeSessions() {
    // Built on the first call, which reads the environment and the resource limit once; later
    // changes to either have no effect on this process.
    static ChunkSessions sessions(systemClock(), [] {
        ChunkLimits limits;
        limits.maxPendingSize = pendingBudgetWithin(limits.maxPendingSize);
        limits.idleLifetime = idleLifetimeFrom(std::getenv("ZOLVANE_CHUNK_IDLE_SECONDS"));
        return limits;
    }());
    return sessions;
}

}  // namespace zolvane

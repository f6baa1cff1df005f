// Assembly of chunked requests with a clock the test moves and final handlers of its own, so
// that the final request and its pieces in order, expiry at 300 and 301 seconds, and the size
// limit can be checked without waiting and without the signing handlers.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "chunking/chunk_sessions.h"
#include "test_clock.h"

namespace zolvane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::PrivateTmpdir;
using test::TestClock;

// What the recording handler last saw: the request's members and its pieces joined.
json seenRequest;
// The pieces as they were sent, still Base64 text: what arrives here is "YWJjZA==", not the
// decoded "abcd".
std::string seenData;
// Counts calls of both handlers below, the throwing one included, so zero means that no final
// operation was reached at all.
int handlerCalls = 0;

// Leaves its findings in the globals above, since a plain function pointer can carry no state. The
// session adds "chunks_processed" and "session_id" to this reply before the caller sees it.
json recordingHandler(const json& request, Base64Input& data) {
    seenRequest = request;
    seenData = data.joined();
    ++handlerCalls;
    return {{"success", true}, {"data", "handled"}};
}

// Counts before it throws, so a test can tell an exception from this handler from one raised
// earlier on the way.
json throwingHandler(const json&, Base64Input&) {
    ++handlerCalls;
    throw std::runtime_error("the final operation failed");
}

// A null result means that the type has no final operation. The session asks for it once its
// pieces are complete and then answers ERR_UNSUPPORTED_FINAL_TYPE.
FinalHandler lookupRecording(std::string_view type) {
    return type == "hash" || type == "sign" ? &recordingHandler : nullptr;
}

FinalHandler lookupThrowing(std::string_view type) {
    return type == "sign" ? &throwingHandler : nullptr;
}

// Index and total are JSON values rather than integers, so that the refusal cases can send
// negative numbers, fractions and doubles far beyond 64 bits.
json piece(const std::string& id, json index, json total, const std::string& data,
           const std::string& finalType = "hash") {
    return {{"type", "chunk"},
            {"session_id", id},
            {"chunk_index", std::move(index)},
            {"total_chunks", std::move(total)},
            {"data", data},
            {"final_type", finalType}};
}

// The count is of pieces held, not of the highest index: piece 2 of 3 arriving first gives 1
// received and 2 remaining. The subtraction is unsigned, so received must not exceed total.
json progress(const std::string& id, std::uint64_t received, std::uint64_t total) {
    return {{"success", true},
            {"session_id", id},
            {"chunks_received", received},
            {"chunks_total", total},
            {"chunks_remaining", total - received}};
}

json error(const std::string& code) { return {{"success", false}, {"error", code}}; }

// A request of its own for every call: an accepted piece is moved out of it.
json handleChunk(ChunkSessions& sessions, json request) {
    // For tests that build their own sessions with other limits. No digest service is passed, so
    // nothing is hashed on arrival and a piece with data is not checked against an earlier digest.
    return sessions.handleChunk(request, &lookupRecording);
}

// The base of the fixtures further down. Those that override SetUp or TearDown call the version
// they replace, or the shared state would leak between tests.
class ChunkSessionsTest : public ::testing::Test {
protected:
    // The handlers' findings are globals and outlive a test, so each test of this fixture starts
    // by wiping them. Plain TEST cases do not get this and compare only what they have just
    // caused.
    void SetUp() override {
        seenRequest = nullptr;
        seenData.clear();
        handlerCalls = 0;
    }
    // Takes the request by value, so a test can go on using or changing its own copy after sending
    // it.
    json send(json request, FinalHandlerLookup lookup = &lookupRecording) {
        return sessions.handleChunk(request, lookup);
    }

    // The order of these members matters: the sessions follow the clock as the test moves it, so
    // the clock must be built before them and destroyed after them.
    PrivateTmpdir tmpdir;
    TestClock clock;
    ChunkSessions sessions{clock};
};

// What counts as first is the order of arrival, not the index. Piece 2 comes first and gives
// container and PIN; piece 0 comes second, and its own values and signature are dropped. The data
// still ends up in index order, "ABC".
TEST_F(ChunkSessionsTest, PiecesOutOfOrderAreJoinedInIndexOrder) {
    json first = piece("s", 2, 3, "C");
    first["container"] = "box";
    first["pin"] = "1234";
    EXPECT_EQ(send(first), progress("s", 1, 3));
    json later = piece("s", 0, 3, "A");
    later["container"] = "other";
    later["pin"] = "9999";
    later["signature"] = "ignored";
    EXPECT_EQ(send(later), progress("s", 2, 3));
    EXPECT_EQ(send(piece("s", 1, 3, "B")), json({{"success", true},
                                                 {"data", "handled"},
                                                 {"chunks_processed", true},
                                                 {"session_id", "s"}}));
    EXPECT_EQ(handlerCalls, 1);
    // The members that served the transport (session id, index, total, data) are gone from the
    // final request, and "final_type" has become its "type".
    EXPECT_EQ(seenRequest, json({{"type", "hash"}, {"container", "box"}, {"pin", "1234"}}));
    EXPECT_EQ(seenData, "ABC");
    EXPECT_TRUE(sessions.sessions().empty());
}

// A long-term signature's form and service come with the first piece only, as the key does: a
// final request without them would make a CAdES-BES signature in place of the one asked for.
TEST_F(ChunkSessionsTest, TheFirstPieceGivesTheLongTermFormAndServiceToTheFinalRequest) {
    json first = piece("lt", 0, 2, "A", "sign");
    first["container"] = "box";
    first["cades_type"] = "T";
    first["tsp_url"] = "http://127.0.0.1:9/tsp";
    EXPECT_EQ(send(first), progress("lt", 1, 2));
    // This piece completes the session with a different form and service. Neither may replace
    // those of the first piece, unlike a PIN, which the completing piece may replace.
    json last = piece("lt", 1, 2, "B", "sign");
    last["cades_type"] = "XLT1";
    last["tsp_url"] = "http://127.0.0.1:10/other";
    EXPECT_EQ(send(last)["success"], true);
    EXPECT_EQ(seenRequest, json({{"type", "sign"},
                                 {"container", "box"},
                                 {"cades_type", "T"},
                                 {"tsp_url", "http://127.0.0.1:9/tsp"}}));
    EXPECT_EQ(seenData, "AB");
}

// With a total of 1 the same call must create the session, find it complete, run the handler and
// remove it, so no progress reply is ever given.
TEST_F(ChunkSessionsTest, OnePieceOfOneCreatesAndCompletesTheSession) {
    json only = piece("one", 0, 1, "data", "sign");
    only["certificate"] = "cert";
    only["signature"] = "";
    EXPECT_EQ(send(only), json({{"success", true},
                                {"data", "handled"},
                                {"chunks_processed", true},
                                {"session_id", "one"}}));
    // Empty members are not handed on.
    EXPECT_EQ(seenRequest, json({{"type", "sign"}, {"certificate", "cert"}}));
    EXPECT_EQ(seenData, "data");
    EXPECT_TRUE(sessions.sessions().empty());
}

TEST_F(ChunkSessionsTest, UnsupportedFinalTypeEndsTheSessionWithoutCallingAnything) {
    // The type is not refused on arrival: the first piece gets an ordinary progress reply, and the
    // error comes with the piece that completes the session. That reply still says
    // "chunks_processed", as the session is over.
    EXPECT_EQ(send(piece("p", 0, 2, "a", "ping")), progress("p", 1, 2));
    EXPECT_EQ(send(piece("p", 1, 2, "b", "ping")), json({{"success", false},
                                                         {"error", "ERR_UNSUPPORTED_FINAL_TYPE"},
                                                         {"chunks_processed", true},
                                                         {"session_id", "p"}}));
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_TRUE(sessions.sessions().empty());
}

// Whether a piece has been received depends on its index being present, not on its data. An empty
// piece therefore takes its place for good, and a later one with data for the same index is
// refused instead of filling it.
TEST_F(ChunkSessionsTest, AnEmptyPieceCountsOnce) {
    EXPECT_EQ(send(piece("e", 0, 2, "")), progress("e", 1, 2));
    EXPECT_EQ(send(piece("e", 0, 2, "")), error("ERR_CHUNK_ALREADY_RECEIVED"));
    EXPECT_EQ(send(piece("e", 0, 2, "late")), error("ERR_CHUNK_ALREADY_RECEIVED"));
    EXPECT_EQ(sessions.sessions().at("e").receivedChunks, 1u);
    EXPECT_EQ(send(piece("e", 1, 2, "x"))["chunks_processed"], true);
    EXPECT_EQ(seenData, "x");
}

// The exception passes through to the caller, yet the session and the PIN it holds must be gone by
// then. Otherwise a failed operation would leave them behind until expiry.
TEST_F(ChunkSessionsTest, FinalHandlerThatThrowsStillEndsTheSession) {
    json first = piece("t", 0, 2, "a", "sign");
    first["pin"] = "secret";
    send(first, &lookupThrowing);
    EXPECT_THROW(send(piece("t", 1, 2, "b", "sign"), &lookupThrowing), std::runtime_error);
    EXPECT_EQ(handlerCalls, 1);
    EXPECT_TRUE(sessions.sessions().empty());
    // The same piece again proves the removal: it counts as 1 of 2 in a new session. Had the old
    // one survived, this would be a duplicate or a second completion.
    EXPECT_EQ(send(piece("t", 1, 2, "b", "sign"), &lookupThrowing), progress("t", 1, 2));
}

TEST_F(ChunkSessionsTest, IdleForExactlyTheLifetimeSurvivesOneNanosecondMoreDoesNot) {
    send(piece("old", 0, 2, "a"));
    // Expiry needs more than 300 seconds of idleness, so at exactly 300 the sweep that comes with
    // the next piece leaves "old" alone.
    clock.advance(300s);
    EXPECT_EQ(send(piece("other", 0, 2, "x")), progress("other", 1, 2));
    EXPECT_TRUE(sessions.sessions().contains("old"));
    clock.advance(1ns);
    // This repeats an index that "other" already holds and adds nothing to it. It is sent because
    // any piece, accepted or not, first sweeps out the expired sessions.
    send(piece("other", 0, 2, "x"));
    EXPECT_FALSE(sessions.sessions().contains("old"));
    // The id is free again: its next piece starts a new session.
    EXPECT_EQ(send(piece("old", 1, 2, "b")), progress("old", 1, 2));
}

// The limit of 2 seconds is strict as well: a sweep at 2 seconds keeps the session, and one
// nanosecond later it is gone.
TEST(ChunkSessionsIdleLifetime, AShorterLifetimeDropsSessionsSooner) {
    PrivateTmpdir tmpdir;
    TestClock clock;
    ChunkLimits limits;
    limits.idleLifetime = 2s;
    ChunkSessions sessions(clock, limits);
    handleChunk(sessions, piece("held", 0, 2, "a"));
    clock.advance(2s);
    sessions.cleanupExpiredSessions();
    EXPECT_TRUE(sessions.sessions().contains("held"));
    clock.advance(1ns);
    // No cleanup is called here, so the piece itself must sweep before it looks up its session. In
    // the other order it would complete "held" and return the handler's reply instead of 1 of 2.
    EXPECT_EQ(handleChunk(sessions, piece("held", 1, 2, "b")), progress("held", 1, 2));
}

// A setting counts when it is entirely a whole number from 1 to 300. Zero, signs, spaces, units,
// fractions, larger values and a number too long for an integer all fall back to 300 seconds, so
// no setting can keep sessions longer than that.
TEST(ChunkSessionsIdleLifetime, TheSettingOnlyShortensIt) {
    const std::pair<const char*, std::chrono::seconds> cases[] = {
        {nullptr, 300s},
        {"", 300s},
        {"1", 1s},
        {"299", 299s},
        {"300", 300s},
        {"301", 300s},
        {"0", 300s},
        {"-5", 300s},
        {"2s", 300s},
        {" 2", 300s},
        {"2.5", 300s},
        {"abc", 300s},
        {"99999999999999999999", 300s},
    };
    for (const auto& [setting, expected] : cases) {
        // A null pointer must not be streamed as a C string, hence the substitute word for the
        // unset case.
        EXPECT_EQ(idleLifetimeFrom(setting), expected) << (setting == nullptr ? "unset" : setting);
    }
}

// The last piece arrives 400 seconds after the first, but no gap is longer than 200. Counting from
// the start of the session instead of from its last accepted piece would fail here.
TEST_F(ChunkSessionsTest, AnAcceptedPieceRenewsTheIdleTime) {
    send(piece("s", 0, 3, "a"));
    clock.advance(200s);
    send(piece("s", 1, 3, "b"));
    clock.advance(200s);
    EXPECT_EQ(send(piece("s", 2, 3, "c"))["chunks_processed"], true);
}

// The sweep comes before the request is checked, so a client that sends nothing but broken pieces
// still lets old sessions go.
TEST_F(ChunkSessionsTest, EvenAMalformedPieceRunsTheExpiry) {
    send(piece("old", 0, 2, "a"));
    clock.advance(301s);
    EXPECT_EQ(send({{"type", "chunk"}}), error("ERR_MISSING_SESSION_ID"));
    EXPECT_TRUE(sessions.sessions().empty());
}

struct Refusal {
    // Becomes part of the test's name, where GoogleTest accepts letters, digits and underscores
    // but no spaces or hyphens.
    const char* name;
    json request;
    const char* code;
};

class RefusedPieces : public ::testing::TestWithParam<Refusal> {
protected:
    PrivateTmpdir tmpdir;
    TestClock clock;
    ChunkSessions sessions{clock};
};

// The session holds piece 1 of 3, "bb", when the parameter's request arrives 200 seconds later.
// Each field is compared afterwards, because a check made too late could have changed the count,
// the size or the time before refusing.
TEST_P(RefusedPieces, LeaveTheSessionExactlyAsItWas) {
    ASSERT_EQ(handleChunk(sessions, piece("s", 1, 3, "bb")), progress("s", 1, 3));
    // A copy of the time, not a reference, as the refused piece might change the one in the
    // session.
    const auto before = sessions.sessions().at("s").lastActivity;
    clock.advance(200s);
    EXPECT_EQ(handleChunk(sessions, GetParam().request), error(GetParam().code));
    const ChunkSession& session = sessions.sessions().at("s");
    EXPECT_EQ(session.receivedChunks, 1u);
    EXPECT_EQ(session.totalSize, 2u);
    EXPECT_EQ(session.lastActivity, before);
    EXPECT_EQ(session.chunks, (std::map<std::uint64_t, std::string>{{1, "bb"}}));
    EXPECT_EQ(sessions.sessions().size(), 1u);
    // The refusal did not renew the idle time: 301 seconds after the accepted piece it is gone.
    clock.advance(101s);
    // Called directly, since another piece would start or touch a session of its own. The clock
    // stands at 301 seconds after the accepted piece and 101 after the refused one, so a wrongly
    // renewed session would still be here.
    sessions.cleanupExpiredSessions();
    EXPECT_TRUE(sessions.sessions().empty());
}

// Works on its own copy and returns it, so a well-formed piece can be made and stripped of one
// member in a single expression.
json without(json request, const char* member) {
    request.erase(member);
    return request;
}

// Numbers with a fraction are cut to whole ones, so 1.9 is index 1 and a duplicate, but -0.5 is
// refused instead of becoming 0. An unusable total, negative or huge, is reported as too many
// chunks, while a total of zero is an invalid parameter. The duplicates carry "zz" so that
// overwriting "bb" would show.
INSTANTIATE_TEST_SUITE_P(
    Codes, RefusedPieces,
    ::testing::Values(
        Refusal{"NoSessionId", without(piece("s", 0, 3, "a"), "session_id"),
                "ERR_MISSING_SESSION_ID"},
        Refusal{"NothingAtAll", json({{"type", "chunk"}}), "ERR_MISSING_SESSION_ID"},
        Refusal{"NoIndex", without(piece("s", 0, 3, "a"), "chunk_index"),
                "ERR_MISSING_CHUNK_INDEX"},
        Refusal{"NoTotal", without(piece("s", 0, 3, "a"), "total_chunks"),
                "ERR_MISSING_TOTAL_CHUNKS"},
        Refusal{"NoData", without(piece("s", 0, 3, "a"), "data"), "ERR_MISSING_CHUNK_DATA"},
        Refusal{"NoFinalType", without(piece("s", 0, 3, "a"), "final_type"),
                "ERR_MISSING_FINAL_TYPE"},
        Refusal{"IndexEqualToTotal", piece("s", 3, 3, "a"), "ERR_INVALID_CHUNK_PARAMS"},
        Refusal{"TotalZero", piece("s", 0, 0, "a"), "ERR_INVALID_CHUNK_PARAMS"},
        Refusal{"NegativeIndex", piece("s", -1, 3, "a"), "ERR_INVALID_CHUNK_PARAMS"},
        Refusal{"NegativeFractionIndex", piece("s", -0.5, 3, "a"), "ERR_INVALID_CHUNK_PARAMS"},
        Refusal{"HugeDoubleIndex", piece("s", 1e30, 3, "a"), "ERR_INVALID_CHUNK_PARAMS"},
        Refusal{"NegativeTotal", piece("s", 0, -3, "a"), "ERR_TOO_MANY_CHUNKS"},
        Refusal{"HugeDoubleTotal", piece("s", 0, 1e30, "a"), "ERR_TOO_MANY_CHUNKS"},
        Refusal{"TooManyChunks", piece("s", 0, 100001, "a"), "ERR_TOO_MANY_CHUNKS"},
        Refusal{"OtherTotal", piece("s", 0, 4, "a"), "ERR_CHUNK_COUNT_MISMATCH"},
        Refusal{"OtherFinalType", piece("s", 0, 3, "a", "sign"), "ERR_FINAL_TYPE_MISMATCH"},
        Refusal{"SameIndexAgain", piece("s", 1, 3, "zz"), "ERR_CHUNK_ALREADY_RECEIVED"},
        Refusal{"SameIndexAsDouble", piece("s", 1.9, 3, "zz"), "ERR_CHUNK_ALREADY_RECEIVED"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is on the text of the pieces as sent. With a limit of 10, 4 + 6 characters pass and 4
// + 7 do not. Going over it costs the whole session, unlike the refusals above, which leave it as
// it was.
TEST(ChunkSessionsSizeLimit, ExactLimitIsAcceptedOneByteMoreRemovesTheSession) {
    PrivateTmpdir tmpdir;
    TestClock clock;
    ChunkLimits limits;
    limits.maxAssembledSize = 10;
    ChunkSessions sessions(clock, limits);
    handleChunk(sessions, piece("fits", 0, 2, "1234"));
    EXPECT_EQ(handleChunk(sessions, piece("fits", 1, 2, "567890"))["success"], true);
    EXPECT_EQ(seenData, "1234567890");

    handleChunk(sessions, piece("big", 0, 3, "1234"));
    EXPECT_EQ(handleChunk(sessions, piece("big", 1, 3, "5678901")), error("ERR_SESSION_TOO_LARGE"));
    EXPECT_FALSE(sessions.sessions().contains("big"));
    // The id can be used again at once, and the count of 1 shows that the 4 characters received
    // earlier are not carried over.
    EXPECT_EQ(handleChunk(sessions, piece("big", 1, 3, "5")), progress("big", 1, 3));
    // A first piece beyond the limit makes no session at all.
    EXPECT_EQ(handleChunk(sessions, piece("huge", 0, 2, "12345678901")),
              error("ERR_SESSION_TOO_LARGE"));
    EXPECT_FALSE(sessions.sessions().contains("huge"));
}

// Two limits work together here: 8 for a single session and 10 for all that are pending. Sessions
// "a" and "b" hold 4 + 3 = 7, which leaves room for 3 more.
TEST(ChunkSessionsBudget, AllSessionsTogetherStayWithinItAndARefusedPieceChangesNothing) {
    PrivateTmpdir tmpdir;
    TestClock clock;
    ChunkLimits limits;
    limits.maxPendingSize = 10;
    limits.maxAssembledSize = 8;
    ChunkSessions sessions(clock, limits);
    const auto send = [&](const json& request) { return handleChunk(sessions, request); };
    EXPECT_EQ(send(piece("a", 0, 2, "1234")), progress("a", 1, 2));
    EXPECT_EQ(send(piece("b", 0, 3, "567")), progress("b", 1, 3));
    const auto before = sessions.sessions().at("b").lastActivity;
    // Moves the clock so that a refused piece which wrongly renewed "b" would show in its last
    // activity.
    clock.advance(1s);
    // 7 + 4 = 11 is over the shared 10. The check must come before the session is created, or an
    // empty "c" would remain.
    EXPECT_EQ(send(piece("c", 0, 2, "8901")), error("ERR_CHUNK_BUDGET_EXCEEDED"));
    EXPECT_FALSE(sessions.sessions().contains("c"));
    // For "b" alone 3 + 4 = 7 would fit its limit of 8; it is the shared total of 11 that refuses
    // the piece. The client may send it again later, so the session stays.
    EXPECT_EQ(send(piece("b", 1, 3, "8901")), error("ERR_CHUNK_BUDGET_EXCEEDED"));
    const ChunkSession& b = sessions.sessions().at("b");
    EXPECT_EQ(b.receivedChunks, 1u);
    EXPECT_EQ(b.totalSize, 3u);
    EXPECT_EQ(b.lastActivity, before);
    EXPECT_EQ(b.chunks, (std::map<std::uint64_t, std::string>{{0, "567"}}));
    // Beyond its own session's limit too: that limit speaks first and removes the session.
    EXPECT_EQ(send(piece("b", 1, 3, "890123")), error("ERR_SESSION_TOO_LARGE"));
    EXPECT_FALSE(sessions.sessions().contains("b"));
    // The removed session has given back its 3, so "a" and the new "b" hold 7 again, and the 3
    // characters that follow bring the total to exactly 10.
    EXPECT_EQ(send(piece("b", 0, 3, "567")), progress("b", 1, 3));
    // Exactly the budget is allowed.
    EXPECT_EQ(send(piece("b", 1, 3, "890")), progress("b", 2, 3));
    EXPECT_EQ(send(piece("c", 0, 2, "x")), error("ERR_CHUNK_BUDGET_EXCEEDED"));
    // A completed session gives its share back.
    EXPECT_EQ(send(piece("a", 1, 2, ""))["chunks_processed"], true);
    EXPECT_EQ(seenData, "1234");
    EXPECT_EQ(send(piece("c", 0, 2, "8901")), progress("c", 1, 2));
}

// ---- digests and cancelling ------------------------------------------------------------

// What the digests were given: the bytes of all, how many are alive, and how often one ended.
struct DigestLog {
    // Digests append to this one string, in the order they are fed. A test that takes a second
    // digest clears it first, or the expected reply would have to hold the earlier bytes too.
    std::string bytes;
    int alive = 0;
    // Counts refused endings as well as answered ones, since it is raised before the Base64 check.
    int finished = 0;
} digestLog;

class LoggingDigest final : public DocumentDigest {
public:
    // Constructor and destructor keep the count of living digests, and copying is ruled out below
    // because a copy would be destroyed without having been counted.
    LoggingDigest() { ++digestLog.alive; }
    ~LoggingDigest() override { --digestLog.alive; }
    LoggingDigest(const LoggingDigest&) = delete;
    LoggingDigest& operator=(const LoggingDigest&) = delete;

    // Receives decoded bytes, not the Base64 text of the pieces. The session does the decoding and
    // carries over a group that is cut between two pieces.
    void update(const unsigned char* bytes, std::size_t length) override {
        digestLog.bytes.append(reinterpret_cast<const char*>(bytes), length);
    }
    // The argument is false when the pieces so far stop inside a Base64 group, as "YW" does. On
    // success the bytes themselves stand in for a hash, so a test can read in the reply exactly
    // what was digested.
    json finish(bool wholeBase64) override {
        ++digestLog.finished;
        if (!wholeBase64) return error("ERR_INVALID_DATA_BASE64");
        return {{"success", true}, {"data", digestLog.bytes}};
    }
};

std::unique_ptr<DocumentDigest> startLogging() { return std::make_unique<LoggingDigest>(); }

// Decides when hashing happens: types that answer true are hashed as pieces arrive, the others
// from the held pieces when the digest is asked for.
bool signsOnArrival(std::string_view finalType) { return finalType == "sign"; }

// The null last member means that no work ahead is offered, so these tests see digests alone.
constexpr DigestService LOGGING_DIGESTS{&startLogging, &signsOnArrival, nullptr};

json digestOf(const std::string& id) { return {{"type", "chunk-digest"}, {"session_id", id}}; }

// The size is that of the decoded bytes: "YWJj" and "ZA==" are 8 characters of text but give a
// size of 4.
json digestReply(const std::string& id, const std::string& bytes, std::uint64_t received) {
    return {{"success", true},
            {"data", bytes},
            {"size", bytes.size()},
            {"chunks_received", received},
            {"session_id", id}};
}

class HeldSessionsTest : public ChunkSessionsTest {
protected:
    // The base goes first to reset the handlers' findings. No session exists yet at this point, so
    // setting the count of living digests to zero is correct.
    void SetUp() override {
        ChunkSessionsTest::SetUp();
        digestLog = {};
    }
    // The sessions are members and would be destroyed after this function, too late for the check.
    // Clearing them here makes them release their digests first; a count other than zero then
    // means one was leaked or destroyed twice.
    void TearDown() override {
        sessions.clear();
        EXPECT_EQ(digestLog.alive, 0);
    }
    json sendHeld(json request) {
        return sessions.handleChunk(request, &lookupRecording, &LOGGING_DIGESTS);
    }
    json digest(const std::string& id) { return sessions.digest(digestOf(id), LOGGING_DIGESTS); }
    json cancel(const std::string& id) {
        return sessions.cancel({{"type", "chunk-cancel"}, {"session_id", id}});
    }
};

// Piece 1 arrives first and must wait, as hashing has to follow index order. Piece 0 then releases
// both: neither "YW" nor "Jj" is a whole group, but joined they decode to "abc". The next piece
// adds just "d", which shows that nothing is hashed twice.
TEST_F(HeldSessionsTest, SigningTypesHashEachPieceOnceWhenThoseBeforeItAreIn) {
    EXPECT_EQ(sendHeld(piece("s", 1, 4, "Jj", "sign")), progress("s", 1, 4));
    EXPECT_EQ(digestLog.bytes, "");
    EXPECT_EQ(sendHeld(piece("s", 0, 4, "YW", "sign")), progress("s", 2, 4));
    // "YWJj" is "abc", whole.
    EXPECT_EQ(digestLog.bytes, "abc");
    EXPECT_EQ(sendHeld(piece("s", 2, 4, "ZA==", "sign")), progress("s", 3, 4));
    EXPECT_EQ(digestLog.bytes, "abcd");
    EXPECT_EQ(digest("s"), digestReply("s", "abcd", 3));
    EXPECT_EQ(digestLog.finished, 1);
    // Answering uses the digest up, so the session lets it go at once instead of keeping it until
    // the end.
    EXPECT_EQ(digestLog.alive, 0);
}

// The string stays empty and no digest is even created while pieces come in. Asking for one then
// hashes the held pieces in order and drops it again.
TEST_F(HeldSessionsTest, OtherTypesHashWhatTheyHoldWhenTheDigestIsAsked) {
    sendHeld(piece("h", 0, 3, "YWJj", "hash"));
    sendHeld(piece("h", 1, 3, "ZA==", "hash"));
    EXPECT_EQ(digestLog.bytes, "");
    EXPECT_EQ(digestLog.alive, 0);
    EXPECT_EQ(digest("h"), digestReply("h", "abcd", 2));
}

// Piece 1 is missing, so a digest would cover a document with a hole. The request is refused
// before the digest is finished.
TEST_F(HeldSessionsTest, DigestNeedsTheFirstPiecesWithoutAGap) {
    sendHeld(piece("g", 0, 4, "YWJj", "sign"));
    sendHeld(piece("g", 2, 4, "ZA==", "sign"));
    EXPECT_EQ(digest("g"), error("ERR_CHUNKS_NOT_CONTIGUOUS"));
    EXPECT_EQ(digestLog.finished, 0);
    EXPECT_EQ(digest("none"), error("ERR_SESSION_NOT_FOUND"));
    EXPECT_EQ(sessions.digest({{"type", "chunk-digest"}}, LOGGING_DIGESTS),
              error("ERR_MISSING_SESSION_ID"));
    // An array has no members to look up. It must be answered like an object without a session id,
    // not by an exception from the JSON library.
    EXPECT_EQ(sessions.cancel(json::array()), error("ERR_MISSING_SESSION_ID"));
}

// A finished digest cannot be continued, so the second request hashes again from piece 0. The log
// is cleared in between, and finding "abc" in it again shows that the bytes were fed once more and
// not remembered.
TEST_F(HeldSessionsTest, AnsweredDigestIsTakenAgainFromTheFirstPiece) {
    sendHeld(piece("a", 0, 3, "YWJj", "sign"));
    EXPECT_EQ(digest("a"), digestReply("a", "abc", 1));
    digestLog.bytes.clear();
    EXPECT_EQ(digest("a"), digestReply("a", "abc", 1));
    digestLog.bytes.clear();
    // An empty piece leaves the document as it was shown, so it is accepted and raises the count
    // to 2 while the digest stays the same.
    EXPECT_EQ(sendHeld(piece("a", 1, 3, "", "sign")), progress("a", 2, 3));
    EXPECT_EQ(digest("a"), digestReply("a", "abc", 2));
    EXPECT_EQ(digestLog.bytes, "abc");
}

// After an answered digest of "abc" (pieces 0 and 1 of 4), a piece with data would sign what the
// person was not shown, whatever else the piece says; an empty one is taken or refused as it
// would be without the digest.
struct AfterDigest {
    const char* name;
    json request;
    // The refusal; null for the progress reply.
    const char* code;
    // When false, the digest must be gone as well and the id free for a new session.
    bool sessionRemains;
};

// HeldSessionsTest already derives from testing::Test, so the parameter comes through the
// interface; TestWithParam would bring in a second Test base.
class PieceAfterDigest : public HeldSessionsTest,
                         public ::testing::WithParamInterface<AfterDigest> {};

// The refusal has to end the session, not merely reject the piece: the shown digest and the
// document would otherwise be open to drifting apart in a later attempt. No handler may run in any
// of the cases.
TEST_P(PieceAfterDigest, WithDataEndsTheSessionUnsigned) {
    ASSERT_EQ(sendHeld(piece("s", 0, 4, "YW", "sign")), progress("s", 1, 4));
    ASSERT_EQ(sendHeld(piece("s", 1, 4, "Jj", "sign")), progress("s", 2, 4));
    ASSERT_EQ(digest("s"), digestReply("s", "abc", 2));
    const json reply = sendHeld(GetParam().request);
    if (GetParam().code == nullptr) {
        EXPECT_EQ(reply, progress("s", 3, 4));
    } else {
        EXPECT_EQ(reply, error(GetParam().code));
    }
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_EQ(sessions.sessions().contains("s"), GetParam().sessionRemains);
    if (!GetParam().sessionRemains) {
        EXPECT_EQ(digestLog.alive, 0);
        EXPECT_EQ(digest("s"), error("ERR_SESSION_NOT_FOUND"));
        // The same id starts afresh and takes data again.
        EXPECT_EQ(sendHeld(piece("s", 1, 3, "ZA==", "sign")), progress("s", 1, 3));
    }
}

// The rows with data would otherwise earn different errors (duplicate, other total, other type),
// so the check for a changed document must come before those. With empty data the ordinary checks
// apply and the session lives on.
INSTANTIATE_TEST_SUITE_P(
    Pieces, PieceAfterDigest,
    ::testing::Values(AfterDigest{"NextWithData", piece("s", 2, 4, "ZA==", "sign"),
                                  "ERR_DOCUMENT_CHANGED", false},
                      AfterDigest{"CompletingWithData", piece("s", 3, 4, "ZA==", "sign"),
                                  "ERR_DOCUMENT_CHANGED", false},
                      AfterDigest{"ReceivedIndexWithData", piece("s", 1, 4, "Jj", "sign"),
                                  "ERR_DOCUMENT_CHANGED", false},
                      AfterDigest{"OtherTotalWithData", piece("s", 2, 5, "ZA==", "sign"),
                                  "ERR_DOCUMENT_CHANGED", false},
                      AfterDigest{"OtherFinalTypeWithData", piece("s", 2, 4, "ZA==", "hash"),
                                  "ERR_DOCUMENT_CHANGED", false},
                      AfterDigest{"NextEmpty", piece("s", 2, 4, "", "sign"), nullptr, true},
                      AfterDigest{"ReceivedIndexEmpty", piece("s", 1, 4, "", "sign"),
                                  "ERR_CHUNK_ALREADY_RECEIVED", true},
                      AfterDigest{"OtherTotalEmpty", piece("s", 2, 5, "", "sign"),
                                  "ERR_CHUNK_COUNT_MISMATCH", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused digest must not lock the document, since nobody was shown one. The first session has
// no bytes at all, the second stops at "YW", inside a group; both then accept more data.
TEST_F(HeldSessionsTest, RefusedDigestShowsNothingAndDataMayStillCome) {
    sendHeld(piece("e", 0, 3, "", "sign"));
    EXPECT_EQ(digest("e"), error("ERR_EMPTY_DATA"));
    EXPECT_EQ(sendHeld(piece("e", 1, 3, "YWJj", "sign")), progress("e", 2, 3));
    digestLog.bytes.clear();
    sendHeld(piece("b", 0, 3, "YW", "sign"));
    EXPECT_EQ(digest("b"), error("ERR_INVALID_DATA_BASE64"));
    EXPECT_EQ(sendHeld(piece("b", 1, 3, "Jj", "sign")), progress("b", 2, 3));
    // The log was not cleared after the refusal, so the exact "abc" also shows that the incomplete
    // "YW" had not been decoded into it.
    EXPECT_EQ(digest("b"), digestReply("b", "abc", 2));
}

// Both sessions begin together. At 200 seconds the digest renews "kept", so at 400 it has been
// idle for 200 while "lost" has been idle for 400 and is swept out by the next piece.
TEST_F(HeldSessionsTest, DigestCountsAsActivityOfTheSession) {
    sendHeld(piece("kept", 0, 3, "YWJj", "sign"));
    sendHeld(piece("lost", 0, 3, "YWJj", "sign"));
    clock.advance(200s);
    digest("kept");
    clock.advance(200s);
    EXPECT_EQ(sendHeld(piece("kept", 1, 3, "", "sign")), progress("kept", 2, 3));
    EXPECT_EQ(digest("lost"), error("ERR_SESSION_NOT_FOUND"));
}

// The digest is alive because signing types start it on arrival. Cancelling must release it with
// the session, and a second cancel finds nothing rather than succeeding again.
TEST_F(HeldSessionsTest, CancelDropsTheSessionWithItsDigest) {
    sendHeld(piece("c", 0, 3, "YWJj", "sign"));
    EXPECT_EQ(digestLog.alive, 1);
    EXPECT_EQ(cancel("c"), json({{"success", true}, {"session_id", "c"}}));
    EXPECT_EQ(digestLog.alive, 0);
    EXPECT_TRUE(sessions.sessions().empty());
    EXPECT_EQ(cancel("c"), error("ERR_SESSION_NOT_FOUND"));
}

// Three endings in turn: completion, expiry and clearing. "open" is renewed at 200 seconds, so at
// 301 it has been idle for 101 and stays, while "idle" goes.
TEST_F(HeldSessionsTest, DigestsGoWithTheirSessionsHoweverTheyEnd) {
    sendHeld(piece("done", 0, 2, "YWJj", "sign"));
    sendHeld(piece("idle", 0, 2, "YWJj", "sign"));
    sendHeld(piece("open", 0, 3, "YWJj", "sign"));
    EXPECT_EQ(digestLog.alive, 3);
    EXPECT_EQ(sendHeld(piece("done", 1, 2, "", "sign"))["chunks_processed"], true);
    EXPECT_EQ(digestLog.alive, 2);
    clock.advance(200s);
    sendHeld(piece("open", 1, 3, "ZA==", "sign"));
    clock.advance(101s);
    // This piece is sent for its sweep. Its type is not hashed on arrival, so it adds no digest of
    // its own and the count below is that of "open" alone.
    sendHeld(piece("other", 0, 2, "", "hash"));
    EXPECT_FALSE(sessions.sessions().contains("idle"));
    EXPECT_EQ(digestLog.alive, 1);
    sessions.clear();
    EXPECT_EQ(digestLog.alive, 0);
}

struct PinCase {
    const char* name;
    // The "pin" of the first, the middle and the completing piece; null for none.
    const char* first;
    const char* middle;
    const char* last;
    // The PIN the final request carries; null for none.
    const char* used;
};

class CompletingPiecePin : public ChunkSessionsTest,
                           public ::testing::WithParamInterface<PinCase> {};

// A null PIN leaves the member out and an empty one sends it empty, a difference that matters on
// the completing piece: without the member the first piece's PIN stays, while an empty one removes
// it.
TEST_P(CompletingPiecePin, IsTheOneTheFinalRequestCarries) {
    const auto withPin = [](json request, const char* pin) {
        if (pin != nullptr) request["pin"] = pin;
        return request;
    };
    send(withPin(piece("p", 0, 3, "a", "sign"), GetParam().first));
    send(withPin(piece("p", 1, 3, "b", "sign"), GetParam().middle));
    EXPECT_EQ(send(withPin(piece("p", 2, 3, "", "sign"), GetParam().last))["data"], "handled");
    json expected = {{"type", "sign"}};
    if (GetParam().used != nullptr) expected["pin"] = GetParam().used;
    EXPECT_EQ(seenRequest, expected);
    EXPECT_EQ(seenData, "ab");
}

// The completing piece has the last word because the PIN may be entered after the upload has
// begun. A PIN on a middle piece is dropped even when no other piece brings one.
INSTANTIATE_TEST_SUITE_P(
    Pins, CompletingPiecePin,
    ::testing::Values(PinCase{"FirstOnly", "1234", nullptr, nullptr, "1234"},
                      PinCase{"CompletingOnly", nullptr, nullptr, "5678", "5678"},
                      PinCase{"CompletingOverFirst", "1234", nullptr, "5678", "5678"},
                      PinCase{"EmptyOnTheCompletingPieceMeansNone", "1234", nullptr, "", nullptr},
                      PinCase{"MiddleIsIgnored", nullptr, "5678", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Index 99999 of 100000 is the last one possible under the largest total. That session and the 63
// of the loop make 64, all of which are still pending, so the next new id is refused and leaves no
// session behind.
TEST(ChunkSessionsLimits, HoldTheLargestPieceCountAndSessionCount) {
    PrivateTmpdir tmpdir;
    TestClock clock;
    ChunkSessions sessions(clock);
    EXPECT_EQ(handleChunk(sessions, piece("many", 99999, 100000, "a")),
              progress("many", 1, 100000));
    for (int i = 1; i < 64; ++i) {
        ASSERT_EQ(handleChunk(sessions, piece("s" + std::to_string(i), 0, 2, "a"))["success"],
                  true);
    }
    EXPECT_EQ(handleChunk(sessions, piece("one-too-many", 0, 2, "a")),
              error("ERR_TOO_MANY_SESSIONS"));
    EXPECT_FALSE(sessions.sessions().contains("one-too-many"));
}

// ---- work ahead of the last piece ---------------------------------------------------------

// What the work ahead was given and did: the request it began for, its bytes, how many are
// alive, and the update that fails (0: none).
struct AheadLog {
    // The final request as it stood when the work began; finish compares it with the request as it
    // stands at completion.
    json began;
    std::string bytes;
    int alive = 0;
    int updates = 0;
    // Numbers the update calls from 1, not the pieces: a piece that completes no Base64 group may
    // bring no bytes to feed.
    int failAt = 0;
    bool offered = true;
} aheadLog;

class LoggingAhead final : public WorkAhead {
public:
    LoggingAhead() { ++aheadLog.alive; }
    ~LoggingAhead() override { --aheadLog.alive; }
    LoggingAhead(const LoggingAhead&) = delete;
    LoggingAhead& operator=(const LoggingAhead&) = delete;

    // The counter is raised before the comparison, so it is at least 1 and a failAt of 0 matches
    // no call. The bytes of a failing call are not logged.
    bool update(const unsigned char* bytes, std::size_t length) override {
        if (++aheadLog.updates == aheadLog.failAt) return false;
        aheadLog.bytes.append(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    // Work done for one request must not answer another. An empty result tells the session to run
    // the ordinary handler; the "ahead:" prefix tells the two replies apart.
    std::optional<json> finish(const json& request) override {
        if (request != aheadLog.began) return std::nullopt;
        return json({{"success", true}, {"data", "ahead:" + aheadLog.bytes}});
    }
};

// A null result is a valid answer meaning that this request gets no work ahead. The session must
// then go on as if the service had none.
std::unique_ptr<WorkAhead> startAhead(const json& request) {
    if (!aheadLog.offered) return nullptr;
    aheadLog.began = request;
    return std::make_unique<LoggingAhead>();
}

constexpr DigestService AHEAD_DIGESTS{&startLogging, &signsOnArrival, &startAhead};

class AheadSessionsTest : public HeldSessionsTest {
protected:
    void SetUp() override {
        HeldSessionsTest::SetUp();
        aheadLog = {};
    }
    // The base clears the sessions, and with them the work they own, so it has to run before the
    // count is checked.
    void TearDown() override {
        HeldSessionsTest::TearDown();
        EXPECT_EQ(aheadLog.alive, 0);
    }
    json sendAhead(json request) {
        return sessions.handleChunk(request, &lookupRecording, &AHEAD_DIGESTS);
    }
    // "abcd" in three pieces cut inside its groups, then its digest; the session "w" holds it.
    void holdAbcd() {
        digestLog.bytes.clear();
        sendAhead(piece("w", 0, 4, "YW", "sign"));
        sendAhead(piece("w", 1, 4, "JjZA", "sign"));
        sendAhead(piece("w", 2, 4, "==", "sign"));
        ASSERT_EQ(sessions.digest(digestOf("w"), AHEAD_DIGESTS), digestReply("w", "abcd", 3));
    }
    // The missing piece 3 is empty, as data would be refused after the digest. The extra members
    // are merged over it, which lets a case add a PIN.
    json completing(const json& extra = json::object()) {
        json last = piece("w", 3, 4, "", "sign");
        last.update(extra);
        return sendAhead(last);
    }
    static json aheadReply(const std::string& bytes) {
        return {{"success", true},
                {"data", "ahead:" + bytes},
                {"chunks_processed", true},
                {"session_id", "w"}};
    }
};

// All the data is there before the digest is asked for, and still no work exists: it starts with
// the answer. Each step then takes one piece. "YW" completes no group and yields nothing, "JjZA"
// completes "abc" and leaves "ZA", and "==" yields the final "d".
TEST_F(AheadSessionsTest, BeginsOnceTheDigestIsAnsweredAndTakesOnePieceAtATime) {
    sendAhead(piece("w", 0, 4, "YW", "sign"));
    EXPECT_FALSE(sessions.hasWorkAhead());
    sendAhead(piece("w", 1, 4, "JjZA", "sign"));
    sendAhead(piece("w", 2, 4, "==", "sign"));
    EXPECT_EQ(aheadLog.alive, 0);
    sessions.digest(digestOf("w"), AHEAD_DIGESTS);
    EXPECT_EQ(aheadLog.began, json({{"type", "sign"}}));
    const std::vector<std::string> after = {"", "abc", "abcd"};
    for (const std::string& bytes : after) {
        ASSERT_TRUE(sessions.hasWorkAhead());
        sessions.workAhead();
        EXPECT_EQ(aheadLog.bytes, bytes);
    }
    EXPECT_FALSE(sessions.hasWorkAhead());
    // The reply comes from the work ahead and the ordinary handler is not called, so the operation
    // runs once and not twice.
    EXPECT_EQ(completing(), aheadReply("abcd"));
    EXPECT_EQ(handlerCalls, 0);
}

// One step has taken piece 0 alone. Completion must feed pieces 1 and 2 itself before finishing,
// or the reply would lack "abcd".
TEST_F(AheadSessionsTest, TheLastPieceFeedsWhatIsLeft) {
    holdAbcd();
    sessions.workAhead();
    EXPECT_EQ(completing(), aheadReply("abcd"));
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_EQ(aheadLog.alive, 0);
}

// However the work ahead ends without its reply, the request runs as usual on every piece.
struct AheadFallback {
    const char* name;
    int failAt;
    bool offered;
    // Members of the completing piece.
    json last;
};

class AheadFallsBack : public AheadSessionsTest,
                       public ::testing::WithParamInterface<AheadFallback> {};

// Both settings must be in place before holdAbcd, whose digest starts the work. The two steps are
// made in every case, so calling workAhead with no work, or after a failure, must do no harm.
TEST_P(AheadFallsBack, ToTheRequestRunAsUsual) {
    aheadLog.failAt = GetParam().failAt;
    aheadLog.offered = GetParam().offered;
    holdAbcd();
    sessions.workAhead();
    sessions.workAhead();
    EXPECT_EQ(completing(GetParam().last), json({{"success", true},
                                                 {"data", "handled"},
                                                 {"chunks_processed", true},
                                                 {"session_id", "w"}}));
    EXPECT_EQ(handlerCalls, 1);
    // The handler gets the whole document from piece 0, including what the failed work had already
    // consumed, so feeding the work must not take the pieces away from the session.
    EXPECT_EQ(seenData, "YWJjZA==");
    EXPECT_EQ(aheadLog.alive, 0);
}

// In the PIN row the work itself succeeds, but it began for a request without a PIN. The
// completing piece changes that request, so finish declines and the ordinary handler runs with the
// PIN.
INSTANTIATE_TEST_SUITE_P(
    Ways, AheadFallsBack,
    ::testing::Values(AheadFallback{"NoWorkOffered", 0, false, json::object()},
                      AheadFallback{"FailsAtItsFirstPart", 1, true, json::object()},
                      AheadFallback{"FailsWhenTheLastPieceFeedsTheRest", 2, true, json::object()},
                      AheadFallback{"LastPieceBringsAPin", 0, true, {{"pin", "1234"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The work is dropped on a cancel, on clearing when partly fed, and on data that arrives after the
// digest. Each ending frees the id "w", so holdAbcd can use it again.
TEST_F(AheadSessionsTest, GoesWithItsSession) {
    holdAbcd();
    EXPECT_EQ(aheadLog.alive, 1);
    EXPECT_EQ(cancel("w")["success"], true);
    EXPECT_EQ(aheadLog.alive, 0);
    EXPECT_FALSE(sessions.hasWorkAhead());
    holdAbcd();
    sessions.workAhead();
    sessions.clear();
    EXPECT_EQ(aheadLog.alive, 0);
    holdAbcd();
    EXPECT_EQ(sendAhead(piece("w", 3, 4, "ZGVm", "sign")), error("ERR_DOCUMENT_CHANGED"));
    EXPECT_EQ(aheadLog.alive, 0);
}

}  // namespace
}  // namespace zolvane

// Chunked requests through the real host: exact progress replies, completion, every refusal
// with the session left as it was, and the limits on pieces and sessions.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/devcsp_home.h"
#include "support/host_process.h"
#include "support/temp_dir.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

// Drives a real host process with chunk messages and compares each reply with the exact text
// expected. The helpers at the top build a piece and the three reply shapes, with the keys in
// alphabetical order because the comparison is of strings. Three fixtures share them: one with a
// host per test, one that runs a table of refusals against a half-filled session, and one whose
// host has little address space. Most tests fill a session, provoke a refusal, then send a further
// piece whose reply shows what the session still holds. The index and total are passed as JSON
// values so that text, fractions and negative numbers can be sent too.
json piece(const std::string& id, json index, json total, const std::string& data,
           const std::string& finalType = "ping") {
    return {{"type", "chunk"},
            {"session_id", id},
            {"chunk_index", std::move(index)},
            {"total_chunks", std::move(total)},
            {"data", data},
            {"final_type", finalType}};
}

std::string progress(const std::string& id, int received, int total) {
    return R"({"chunks_received":)" + std::to_string(received) + R"(,"chunks_remaining":)" +
           std::to_string(total - received) + R"(,"chunks_total":)" + std::to_string(total) +
           R"(,"session_id":")" + id + R"(","success":true})";
}

std::string unsupported(const std::string& id) {
    return R"({"chunks_processed":true,"error":"ERR_UNSUPPORTED_FINAL_TYPE","session_id":")" + id +
           R"(","success":false})";
}

std::string error(const std::string& code) {
    return R"({"error":")" + code + R"(","success":false})";
}

// Each test gets its own host and directory, so sessions never carry over from one test to
// another.
class Chunk : public ::testing::Test {
protected:
    // The wait is a guard against a hang, not a measure: pieces near the frame limit take a
    // debug or sanitizer build on a small, busy machine well over the usual half minute.
    std::string send(const json& request) {
        host.send(request);
        // The placeholder equals no expected reply, so a missing frame shows up as a readable
        // mismatch.
        return host.readFrame(std::chrono::minutes(3)).value_or("<none>");
    }

    TempDir dir;
    // Declared after the directory it runs in: members are destroyed in reverse order, so the host
    // goes first.
    HostProcess host{ZOLVANE_HOST_PATH, dir.path()};
};

TEST_F(Chunk, PiecesOutOfOrderGiveProgressThenTheFinalReply) {
    EXPECT_EQ(send(piece("s1", 2, 3, "c")), progress("s1", 1, 3));
    EXPECT_EQ(send(piece("s1", 0, 3, "a")), progress("s1", 2, 3));
    EXPECT_EQ(send(piece("s1", 1, 3, "b")), unsupported("s1"));
    // Completion removed the session: the same id starts afresh.
    EXPECT_EQ(send(piece("s1", 1, 3, "b")), progress("s1", 1, 3));
    // One session is still waiting for two pieces here; an unfinished session must not keep the
    // host from exiting with 0.
    host.closeInput();
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
}

TEST_F(Chunk, OnePieceOfOneCompletesAtOnce) {
    // With a total of 1 there is no progress reply. The unknown type gets the same answer that
    // "ping" gets elsewhere, after the pieces are complete.
    EXPECT_EQ(send(piece("only", 0, 1, "x", "no-such-type")), unsupported("only"));
}

struct Refusal {
    // Becomes the suffix of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there.
    const char* name;
    json request;
    std::string reply;
};

class RefusedPieces : public ::testing::TestWithParam<Refusal> {
protected:
    TempDir dir;
};

// Works on its own copy and returns it, so a valid piece can be reduced by one member inside the
// table below.
json without(json request, const char* member) {
    request.erase(member);
    return request;
}

// Sets up session "s" with only index 1 of 3, sends the bad request, then completes the session.
// Progress of 2 after index 0 shows that the refused request neither raised the count, filled slot
// 0 nor dropped the session.
TEST_P(RefusedPieces, AreAnsweredAndTheSessionGoesOnAsBefore) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    host.send(piece("s", 1, 3, "b"));
    ASSERT_EQ(host.readFrame().value_or(""), progress("s", 1, 3));
    host.send(GetParam().request);
    EXPECT_EQ(host.readFrame().value_or("<none>"), GetParam().reply);
    host.send(piece("s", 0, 3, "a"));
    EXPECT_EQ(host.readFrame().value_or(""), progress("s", 2, 3));
    host.send(piece("s", 2, 3, "c"));
    EXPECT_EQ(host.readFrame().value_or(""), unsupported("s"));
}

// The requests are chosen against a session that holds index 1 of 3. Index 1.99 loses its fraction
// and hits the held slot 1, whereas -0.5 is refused although dropping its fraction would give the
// free slot 0. 1e20 lies above 2^64, about 1.8e19. A total of 0 and a total of -1 get different
// codes.
INSTANTIATE_TEST_SUITE_P(
    Codes, RefusedPieces,
    ::testing::Values(
        Refusal{"NothingButTheType", json({{"type", "chunk"}}), error("ERR_MISSING_SESSION_ID")},
        Refusal{"NoSessionId", without(piece("s", 0, 3, "a"), "session_id"),
                error("ERR_MISSING_SESSION_ID")},
        Refusal{"NoIndex", without(piece("s", 0, 3, "a"), "chunk_index"),
                error("ERR_MISSING_CHUNK_INDEX")},
        Refusal{"NoTotal", without(piece("s", 0, 3, "a"), "total_chunks"),
                error("ERR_MISSING_TOTAL_CHUNKS")},
        Refusal{"NoData", without(piece("s", 0, 3, "a"), "data"), error("ERR_MISSING_CHUNK_DATA")},
        Refusal{"NoFinalType", without(piece("s", 0, 3, "a"), "final_type"),
                error("ERR_MISSING_FINAL_TYPE")},
        Refusal{"IndexAsTextFailsTheMemberCheck", piece("s", "0", 3, "a"),
                error("ERR_INVALID_CHUNK_INDEX_FORMAT")},
        Refusal{"IndexEqualToTotal", piece("s", 3, 3, "a"), error("ERR_INVALID_CHUNK_PARAMS")},
        Refusal{"TotalZero", piece("s", 0, 0, "a"), error("ERR_INVALID_CHUNK_PARAMS")},
        Refusal{"IndexMinusOne", piece("s", -1, 3, "a"), error("ERR_INVALID_CHUNK_PARAMS")},
        Refusal{"IndexNegativeFraction", piece("s", -0.5, 3, "a"),
                error("ERR_INVALID_CHUNK_PARAMS")},
        Refusal{"IndexBeyondSixtyFourBits", piece("s", 1e20, 3, "a"),
                error("ERR_INVALID_CHUNK_PARAMS")},
        Refusal{"TotalBeyondTheLimit", piece("s", 0, 100001, "a"), error("ERR_TOO_MANY_CHUNKS")},
        Refusal{"TotalNegative", piece("s", 0, -1, "a"), error("ERR_TOO_MANY_CHUNKS")},
        Refusal{"OtherTotal", piece("s", 0, 4, "a"), error("ERR_CHUNK_COUNT_MISMATCH")},
        Refusal{"OtherFinalType", piece("s", 0, 3, "a", "Ping"), error("ERR_FINAL_TYPE_MISMATCH")},
        Refusal{"SameIndexAgain", piece("s", 1, 3, "b"), error("ERR_CHUNK_ALREADY_RECEIVED")},
        Refusal{"FractionOfTheSameIndex", piece("s", 1.99, 3, "b"),
                error("ERR_CHUNK_ALREADY_RECEIVED")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Chunk, FractionalIndexAddressesTheSlotBelowIt) {
    // 2.7 is taken as 2, which the whole number 2 on the next line confirms by being a duplicate.
    EXPECT_EQ(send(piece("f", 2.7, 5, "c")), progress("f", 1, 5));
    EXPECT_EQ(send(piece("f", 2, 5, "c")), error("ERR_CHUNK_ALREADY_RECEIVED"));
}

TEST_F(Chunk, HundredThousandPiecesIsTheLargestTotal) {
    // Index 99999 is also the highest valid one for this total; a total of 100001 is refused in
    // the table above.
    EXPECT_EQ(send(piece("many", 99999, 100000, "z")), progress("many", 1, 100000));
}

// An empty string is a piece, unlike a missing "data" member, so whether a slot is filled cannot
// be judged by the length of its data.
TEST_F(Chunk, EmptyPieceCountsOnceAndCannotBeSentAgain) {
    EXPECT_EQ(send(piece("e", 0, 2, "")), progress("e", 1, 2));
    EXPECT_EQ(send(piece("e", 0, 2, "")), error("ERR_CHUNK_ALREADY_RECEIVED"));
    EXPECT_EQ(send(piece("e", 1, 2, "")), unsupported("e"));
}

TEST_F(Chunk, SixtyFourSessionsAtATime) {
    for (int i = 0; i < 64; ++i) {
        // One piece of two keeps each session open, so all 64 places stay taken after the loop.
        ASSERT_EQ(send(piece("s" + std::to_string(i), 0, 2, "a")),
                  progress("s" + std::to_string(i), 1, 2));
    }
    EXPECT_EQ(send(piece("new", 0, 2, "a")), error("ERR_TOO_MANY_SESSIONS"));
    // Even a request that would complete at once needs a free place.
    EXPECT_EQ(send(piece("new", 0, 1, "a")), error("ERR_TOO_MANY_SESSIONS"));
    // Completing s7 frees one place; "new" takes it, and the table is full again for "newer".
    EXPECT_EQ(send(piece("s7", 1, 2, "b")), unsupported("s7"));
    EXPECT_EQ(send(piece("new", 0, 2, "a")), progress("new", 1, 2));
    EXPECT_EQ(send(piece("newer", 0, 2, "a")), error("ERR_TOO_MANY_SESSIONS"));
}

// A host whose address space is below twice the 2 GiB budget, so that its budget is half of it:
// 64 MiB, sixteen pieces of 4 MiB.
class ChunkBudget : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef ZOLVANE_SANITIZED
        // Skipping in SetUp also skips the test body, so the empty host is never dereferenced.
        GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit allows";
#endif
        HostOptions options;
        // 128 MiB, half of which gives the 64 MiB budget.
        options.addressSpaceLimit = 128ull << 20;
        host.emplace(ZOLVANE_HOST_PATH, dir.path(), options);
    }

    // Nothing is escaped, so the arguments must not contain quotes, backslashes or control
    // characters. The default total of 2 leaves a session open after one piece.
    std::string send(const std::string& id, int index, const std::string& data, int total = 2,
                     const std::string& finalType = "ping") {
        // Written by hand: the test's own serialiser would take longer than the host.
        host->sendMessage(R"({"type":"chunk","session_id":")" + id + R"(","chunk_index":)" +
                          std::to_string(index) + R"(,"total_chunks":)" + std::to_string(total) +
                          R"(,"final_type":")" + finalType + R"(","data":")" + data + R"("})");
        return host->readFrame().value_or("<none>");
    }

    std::string ask(const json& request) {
        host->send(request);
        return host->readFrame().value_or("<none>");
    }

    TempDir dir;
    // Optional because the host can only be started once SetUp has prepared its options.
    std::optional<HostProcess> host;
    // 4,194,304 characters, a multiple of four, so it is also valid Base64 and decodes to 3 MiB.
    const std::string big = std::string(4u << 20, 'A');
};

TEST_F(ChunkBudget, PiecesOfAllSessionsTogetherStayWithinHalfTheAddressSpace) {
    for (int i = 0; i < 16; ++i) {
        const std::string id = "s" + std::to_string(i);
        ASSERT_EQ(send(id, 0, big), progress(id, 1, 2));
    }
    for (int i = 16; i < 18; ++i) {
        EXPECT_EQ(send("s" + std::to_string(i), 0, big), error("ERR_CHUNK_BUDGET_EXCEEDED"));
    }
    // The budget binds a session that is already open just as it does a new one.
    EXPECT_EQ(send("s0", 1, big), error("ERR_CHUNK_BUDGET_EXCEEDED"));
    // Neither refusal touched a session: s0 still waits for its second piece alone.
    EXPECT_EQ(send("s0", 0, "a"), error("ERR_CHUNK_ALREADY_RECEIVED"));
    // An empty piece adds nothing to a full budget, so it is accepted and completes s0. That
    // returns the 4 MiB s0 held, which is just enough for s16 on the next line.
    EXPECT_EQ(send("s0", 1, ""), unsupported("s0"));
    EXPECT_EQ(send("s16", 0, big), progress("s16", 1, 2));
    EXPECT_EQ(host->call({{"type", "ping"}}), json({{"data", nullptr}, {"success", true}}));
    host->closeInput();
    EXPECT_EQ(host->waitExit(), 0);
}

// Sixteen pieces of 17 fill the budget while the session stays incomplete, so only the cancel can
// release it.
TEST_F(ChunkBudget, IsGivenBackByCancellingASessionHeldBeforeItsLastPiece) {
    // A signing session, which hashes its pieces through the provider as they come.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(send("held", i, big, 17, "sign"), progress("held", i + 1, 17));
    EXPECT_EQ(send("next", 0, big), error("ERR_CHUNK_BUDGET_EXCEEDED"));
    // The size counts decoded bytes: 16 pieces of 3 MiB make 50,331,648, although the budget was
    // charged for 64 MiB of text.
    EXPECT_EQ(json::parse(ask({{"type", "chunk-digest"}, {"session_id", "held"}}))["size"],
              16 * (3u << 20));
    EXPECT_EQ(ask({{"type", "chunk-cancel"}, {"session_id", "held"}}),
              R"({"session_id":"held","success":true})");
    EXPECT_EQ(send("next", 0, big), progress("next", 1, 2));
    EXPECT_EQ(ask({{"type", "chunk-digest"}, {"session_id", "held"}}),
              error("ERR_SESSION_NOT_FOUND"));
    host->closeInput();
    EXPECT_EQ(host->waitExit(), 0);
    // Asked only after the host has exited, when nothing it held for the session may remain.
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

TEST_F(ChunkBudget, IsGivenBackAtOnceWhenAPieceWouldChangeAShownDocument) {
    // A total of 18 leaves two pieces missing, so index 16 would not complete the session and the
    // refusal below comes from the change alone.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(send("held", i, big, 18, "sign"), progress("held", i + 1, 18));
    EXPECT_EQ(send("next", 0, big), error("ERR_CHUNK_BUDGET_EXCEEDED"));
    EXPECT_EQ(json::parse(ask({{"type", "chunk-digest"}, {"session_id", "held"}}))["size"],
              16 * (3u << 20));
    // Refused for the change before the budget is looked at.
    EXPECT_EQ(send("held", 16, "AAAA", 18, "sign"), error("ERR_DOCUMENT_CHANGED"));
    // Fits only if the refusal released the held pieces without a cancel.
    EXPECT_EQ(send("next", 0, big), progress("next", 1, 2));
    // The count restarts at 1, not 17: the old session is gone and the same id opens a new one.
    EXPECT_EQ(send("held", 16, big, 18, "sign"), progress("held", 1, 18));
    host->closeInput();
    EXPECT_EQ(host->waitExit(), 0);
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

// Uses the ordinary host, since two pieces of 60 MiB would not fit the 64 MiB budget of the
// limited one.
TEST_F(Chunk, PiecesNearTheFrameLimitAreKeptWhole) {
    const std::string big(60u << 20, 'A');
    EXPECT_EQ(send(piece("big", 0, 2, big)), progress("big", 1, 2));
    EXPECT_EQ(send(piece("big", 1, 2, big)), unsupported("big"));
}

}  // namespace
}  // namespace zolvane::test

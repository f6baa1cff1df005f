// Response sessions with a clock the test moves: ids, expiry in memory at 300 and 301 seconds,
// and the session file as the fallback once memory has let a session go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <deque>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "chunking/response_sessions.h"
#include "chunking/session_dir.h"
#include "chunking/session_id.h"
#include "encoding/json_text.h"
#include "session_chunks.h"
#include "test_clock.h"

namespace zolvane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::PrivateTmpdir;
using test::TestClock;

// The result has exactly `size` bytes. The frame around the filler is 26 bytes, so 819201 asks for
// 819175 letters x. `size` must be at least 26, or the unsigned subtraction wraps round. The text
// needs no escaping, so the chunks joined can be compared with it directly.
std::string replyText(std::size_t size) {
    const std::string around = R"({"data":"","success":true})";
    return R"({"data":")" + std::string(size - around.size(), 'x') + R"(","success":true})";
}

json getChunk(const std::string& id, json index) {
    return {{"type", "get-chunk"}, {"response_session_id", id}, {"chunk_index", std::move(index)}};
}

// Sets the file's modification time to `when` on the test's wall clock.
void setModified(const std::string& path, std::chrono::system_clock::time_point when) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // The first entry is the access time, the second the modification time. Both get the same
    // instant, split into whole seconds and the nanoseconds left over.
    const timespec times[2] = {{ns / 1000000000, ns % 1000000000},
                               {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reads in binary, so that two calls compare the exact bytes. A file that can't be opened gives an
// empty string rather than a failure.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ids the test hands out in order; the system's random ones once they are used up, and none at
// all after a null entry.
std::deque<std::optional<std::string>> queuedIds;

// Passed to the sessions as their source of ids, so a test decides which id each attempt gets. A
// null entry is handed on like any other and stands for a source that could give no id.
std::optional<std::string> nextQueuedId() {
    if (queuedIds.empty()) {
        return randomResponseSessionId();
    }
    // The copy has to be made before the pop, which destroys the element that front() refers to.
    std::optional<std::string> id = queuedIds.front();
    queuedIds.pop_front();
    return id;
}

class ResponseSessionsTest : public ::testing::Test {
protected:
    // The queue is a global shared by the tests of this program, so ids left over from an earlier
    // one must not reach the next.
    void SetUp() override { queuedIds.clear(); }

    // Makes a session and returns its id. The default size gives two chunks, 716800 bytes and the
    // remaining 102401, so index 0 is the first chunk and index 1 the last.
    std::string create(std::size_t size = 819201) {
        const json first = sessions.createChunkedResponse(replyText(size));
        return first["response_session_id"];
    }

    PrivateTmpdir tmpdir;
    TestClock clock;
    // Takes the clock declared above it. Members are built in the order of declaration, so the
    // clock has to stay before the sessions.
    ResponseSessions sessions{clock, &nextQueuedId};
};

TEST(ResponseSessionIds, AreRespAnd32HexDigitsThatAllVary) {
    std::set<std::string> ids;
    // Which values each digit took: an id made of a time or a counter keeps its leading digits.
    std::vector<std::set<char>> digits(32);
    for (int i = 0; i < 1000; ++i) {
        // A missing id becomes an empty string, which the pattern below refuses. The test then
        // stops before it indexes into the id.
        const std::string id = randomResponseSessionId().value_or("");
        ASSERT_TRUE(std::regex_match(id, std::regex("resp_[0-9a-f]{32}"))) << id;
        ids.insert(id);
        for (std::size_t d = 0; d < 32; ++d) {
            // The digits begin at position 5, after the five characters of "resp_".
            digits[d].insert(id[5 + d]);
        }
    }
    EXPECT_EQ(ids.size(), 1000u);
    for (std::size_t d = 0; d < 32; ++d) {
        // A random digit would have to come out the same a thousand times in a row to fail this.
        EXPECT_GT(digits[d].size(), 1u) << "digit " << d;
    }
}

TEST_F(ResponseSessionsTest, FirstChunkReplyDescribesWhatIsSent) {
    queuedIds = {"resp_first"};
    const json first = sessions.createChunkedResponse(replyText(819201));
    EXPECT_EQ(first, json({{"success", true},
                           {"chunked_response", true},
                           {"response_session_id", "resp_first"},
                           {"chunk_index", 0},
                           {"chunk_size", 716800},
                           {"total_chunks", 2},
                           {"total_size", 819201},
                           {"data", replyText(819201).substr(0, 716800)}}));
    const ResponseChunkSession& session = sessions.sessions().at("resp_first");
    EXPECT_EQ(session.totalChunks, 2u);
    // What is left of the text after the first chunk: 819201 - 716800 = 102401.
    EXPECT_EQ(session.chunk(1).size(), 102401u);
    EXPECT_EQ(session.lastActivity, clock.steady);
}

TEST_F(ResponseSessionsTest, IdleForExactlyTheLifetimeStaysInMemory) {
    const std::string id = create();
    clock.advance(300s);
    EXPECT_EQ(sessions.handleGetChunk(getChunk(id, 0))["success"], true);
    // Serving a chunk counts as use, so the idle time starts again from the moved clock.
    EXPECT_EQ(sessions.sessions().at(id).lastActivity, clock.steady);
}

// The clock moves but the file keeps the time at which it was really written, so both the memory
// entry and the file are over the limit and the fallback has nothing to serve.
TEST_F(ResponseSessionsTest, IdleForLongerIsDroppedAndItsStaleFileWithIt) {
    const std::string id = create();
    clock.advance(301s);
    EXPECT_EQ(sessions.handleGetChunk(getChunk(id, 0)),
              json({{"success", false}, {"error", "ERR_RESPONSE_SESSION_NOT_FOUND"}}));
    EXPECT_TRUE(sessions.sessions().empty());
    EXPECT_FALSE(std::filesystem::exists(getSessionFilePath(id)));
}

TEST_F(ResponseSessionsTest, DroppedFromMemoryButRewrittenElsewhereIsServedFromTheFile) {
    const std::string id = create();
    clock.advance(301s);
    // Another host process served a chunk of it ten seconds ago.
    setModified(getSessionFilePath(id), clock.wall - 10s);
    const json reply = sessions.handleGetChunk(getChunk(id, 0));
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply["data"].get_ref<const std::string&>().size(), 716800u);
    // The file is read again for every chunk: memory takes nothing of it back.
    EXPECT_FALSE(sessions.sessions().contains(id));
    // Serving touched the file at the real time, which this clock has run ahead of.
    setModified(getSessionFilePath(id), clock.wall);
    const json last = sessions.handleGetChunk(getChunk(id, 1));
    // Chunk 1 is the last of two. Serving it ends the session, which is why the file is gone
    // afterwards.
    EXPECT_EQ(last["last_chunk"], true);
    EXPECT_EQ(reply["data"].get<std::string>() + last["data"].get<std::string>(),
              replyText(819201));
    EXPECT_FALSE(std::filesystem::exists(getSessionFilePath(id)));
}

// With two chunks the indices are 0 and 1, so 2 is the first one out of range. The clock moves ten
// seconds first, so a renewal by the refused request would show up in lastActivity.
TEST_F(ResponseSessionsTest, RefusedIndexLeavesTheSessionAsItWas) {
    const std::string id = create();
    const auto before = sessions.sessions().at(id).lastActivity;
    clock.advance(10s);
    EXPECT_EQ(sessions.handleGetChunk(getChunk(id, 2)),
              json({{"success", false}, {"error", "ERR_INVALID_RESPONSE_CHUNK_INDEX"}}));
    EXPECT_EQ(sessions.sessions().at(id).lastActivity, before);
}

TEST_F(ResponseSessionsTest, AnIdWhoseFileAnotherProcessMadeIsPassedOver) {
    const ResponseChunkSession theirs = test::sessionOfChunks("resp_taken", {"their", "reply"});
    // Saved straight to disk, past the sessions under test, so they can learn that the id is in
    // use only from the existing file.
    ASSERT_EQ(saveResponseSessionToDisk("resp_taken", theirs), SaveOutcome::saved);
    const std::string before = contents(getSessionFilePath("resp_taken"));
    queuedIds = {"resp_taken", "resp_fresh"};
    EXPECT_EQ(create(), "resp_fresh");
    EXPECT_EQ(contents(getSessionFilePath("resp_taken")), before);
    EXPECT_FALSE(sessions.sessions().contains("resp_taken"));
    const json reply = sessions.handleGetChunk(getChunk("resp_fresh", 1));
    // The session made under the second id holds this reply and not the other process's text.
    EXPECT_EQ(reply["data"], replyText(819201).substr(716800));
}

struct NoSessionCase {
    const char* name;
    std::deque<std::optional<std::string>> ids;
};

// Needs no clearing of the queue beforehand, because its test assigns the whole queue before
// asking for a session.
class RepliesWithoutAnId : public ::testing::TestWithParam<NoSessionCase> {
protected:
    PrivateTmpdir tmpdir;
    TestClock clock;
    ResponseSessions sessions{clock, &nextQueuedId};
};

// Covers two ways of ending up without an id: the source gives none, or each id tried already has
// a file. With four taken ids the reply must be refused before a fifth is drawn, since the empty
// queue would then supply a random id and the session would succeed.
TEST_P(RepliesWithoutAnId, AreRefusedAndLeaveNoSession) {
    for (const auto& id : GetParam().ids) {
        if (id) {
            // A session without chunks is enough here, as it is the presence of the file that
            // makes the id taken.
            ResponseChunkSession theirs;
            theirs.responseSessionId = *id;
            saveResponseSessionToDisk(*id, theirs);
        }
    }
    queuedIds = GetParam().ids;
    EXPECT_EQ(sessions.createChunkedResponse(replyText(819201)),
              json({{"success", false}, {"error", "ERR_PARSE_ERROR"}}));
    EXPECT_TRUE(sessions.sessions().empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, RepliesWithoutAnId,
                         ::testing::Values(NoSessionCase{"NoRandomBytes", {std::nullopt}},
                                           NoSessionCase{"EveryIdTaken",
                                                         {"resp_a", "resp_b", "resp_c", "resp_d"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Nobody asks for the idle session again. Making another one is what clears both its memory entry
// and its file.
TEST_F(ResponseSessionsTest, CreatingASessionDropsIdleOnesAndStaleFiles) {
    const std::string idle = create();
    clock.advance(301s);
    const std::string fresh = create();
    EXPECT_FALSE(sessions.sessions().contains(idle));
    EXPECT_FALSE(std::filesystem::exists(getSessionFilePath(idle)));
    EXPECT_TRUE(sessions.sessions().contains(fresh));
}

TEST_F(ResponseSessionsTest, MemoryKeepsTheMostRecentlyUsedSessionsTheOthersComeFromTheirFiles) {
    std::vector<std::string> ids;
    // Four more than memory holds, one second apart, so that ids[0] to ids[3] are pushed out and
    // ids[4] is the least recently used one left.
    for (std::size_t i = 0; i < MAX_RESPONSE_SESSIONS_IN_MEMORY + 4; ++i) {
        ids.push_back(create());
        clock.advance(1s);
    }
    // The first one used again is worth keeping over the second.
    EXPECT_EQ(sessions.handleGetChunk(getChunk(ids[4], 0))["success"], true);
    clock.advance(1s);
    // One session more pushes out one. After the use above the oldest is ids[5], not ids[4].
    ids.push_back(create());
    EXPECT_EQ(sessions.sessions().size(), MAX_RESPONSE_SESSIONS_IN_MEMORY);
    EXPECT_TRUE(sessions.sessions().contains(ids[4]));
    EXPECT_FALSE(sessions.sessions().contains(ids[5]));
    for (const std::string& id : ids) {
        // Index 1 is the last chunk, and its bytes must be the same whether the session is still
        // in memory or is read from its file.
        const json reply = sessions.handleGetChunk(getChunk(id, 1));
        EXPECT_EQ(reply["data"], replyText(819201).substr(716800)) << id;
        EXPECT_LE(sessions.sessions().size(), MAX_RESPONSE_SESSIONS_IN_MEMORY);
    }
}

}  // namespace
}  // namespace zolvane

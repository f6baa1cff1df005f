// Response sessions with a clock the test moves: ids, expiry in memory at 300 and 301 seconds,
// and the session file as the fallback once memory has let a session go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <string>

#include "chunking/response_sessions.h"
#include "chunking/session_dir.h"
#include "encoding/json_text.h"
#include "test_clock.h"

namespace zolvane {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using test::PrivateTmpdir;
using test::TestClock;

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
    const timespec times[2] = {{ns / 1000000000, ns % 1000000000},
                               {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ResponseSessionsTest : public ::testing::Test {
protected:
    std::string create(std::size_t size = 819201) {
        const json first = sessions.createChunkedResponse(replyText(size));
        return first["response_session_id"];
    }

    PrivateTmpdir tmpdir;
    TestClock clock;
    ResponseSessions sessions{clock};
};

TEST_F(ResponseSessionsTest, IdsCarrySteadyMillisecondsAndACounterFromOne) {
    clock.steady = std::chrono::steady_clock::time_point(1234567890123ns);
    EXPECT_EQ(sessions.generateResponseSessionId(), "resp_1234567_1");
    clock.advance(1ms);
    EXPECT_EQ(sessions.generateResponseSessionId(), "resp_1234568_2");
}

TEST_F(ResponseSessionsTest, FirstChunkReplyDescribesWhatIsSent) {
    clock.steady = std::chrono::steady_clock::time_point(5s);
    const json first = sessions.createChunkedResponse(replyText(819201));
    EXPECT_EQ(first, json({{"success", true},
                           {"chunked_response", true},
                           {"response_session_id", "resp_5000_1"},
                           {"chunk_index", 0},
                           {"chunk_size", 716800},
                           {"total_chunks", 2},
                           {"total_size", 819201},
                           {"data", replyText(819201).substr(0, 716800)}}));
    const ResponseChunkSession& session = sessions.sessions().at("resp_5000_1");
    EXPECT_EQ(session.totalChunks, 2u);
    EXPECT_EQ(session.responseChunks.at(1).size(), 102401u);
    EXPECT_EQ(session.lastActivity, clock.steady);
}

TEST_F(ResponseSessionsTest, IdleForExactlyTheLifetimeStaysInMemory) {
    const std::string id = create();
    clock.advance(300s);
    EXPECT_EQ(sessions.handleGetChunk(getChunk(id, 0))["success"], true);
    EXPECT_EQ(sessions.sessions().at(id).lastActivity, clock.steady);
}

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
    EXPECT_EQ(sessions.sessions().at(id).lastActivity, clock.steady);
}

TEST_F(ResponseSessionsTest, RefusedIndexLeavesTheSessionAsItWas) {
    const std::string id = create();
    const auto before = sessions.sessions().at(id).lastActivity;
    clock.advance(10s);
    EXPECT_EQ(sessions.handleGetChunk(getChunk(id, 2)),
              json({{"success", false}, {"error", "ERR_INVALID_RESPONSE_CHUNK_INDEX"}}));
    EXPECT_EQ(sessions.sessions().at(id).lastActivity, before);
}

}  // namespace
}  // namespace zolvane

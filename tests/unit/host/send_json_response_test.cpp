// Framing of replies in-process: what reaches the frame channel for replies that can and
// cannot be serialised.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/frame_channel.h"
#include "host/messaging_loop.h"
#include "io/fd_io.h"

namespace zolvane {
namespace {

// Points the frame output at a pipe for one test. Nothing reads until written() is called, so a
// reply has to fit in the pipe's buffer or the write would block.
class SendJsonResponse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds), 0);
        useFrameOutput(fds[1]);
    }
    void TearDown() override {
        // sendJsonResponse takes no descriptor, so the output must be set back before the pipe's
        // descriptors are closed.
        useFrameOutput(STDOUT_FILENO);
        ::close(fds[0]);
        if (fds[1] >= 0) {
            ::close(fds[1]);
        }
    }
    // Everything written to the channel, once the writer is closed.
    std::string written() {
        ::close(fds[1]);
        // Tells TearDown not to close the same descriptor number twice.
        fds[1] = -1;
        std::string all;
        char buffer[4096];
        // The loop ends at end of file, which a pipe reports only once its write end is closed.
        for (std::size_t n; (n = readFully(fds[0], buffer, sizeof buffer).bytes) > 0;) {
            all.append(buffer, n);
        }
        return all;
    }
    // A frame is a four-byte length in the machine's own byte order, then the text: {} has length
    // 2.
    static std::string frame(const std::string& text) {
        const auto length = static_cast<std::uint32_t>(text.size());
        return std::string(reinterpret_cast<const char*>(&length), 4) + text;
    }
    int fds[2] = {-1, -1};
};

TEST_F(SendJsonResponse, WritesOneCompactFrameWithSortedKeys) {
    nlohmann::json reply = {{"success", true}, {"data", {{"b", 1}, {"a", "\xd0\x81"}}}};
    ASSERT_TRUE(sendJsonResponse(reply));
    EXPECT_EQ(written(), frame("{\"data\":{\"a\":\"\xd0\x81\",\"b\":1},\"success\":true}"));
}

TEST_F(SendJsonResponse, ReplyThatIsNotUtf8BecomesAnErrorFrameNeverAPartialOne) {
    nlohmann::json reply = {{"success", true}, {"data", std::string("ok\xff", 3)}};
    // True even so, because the error frame did reach the channel.
    ASSERT_TRUE(sendJsonResponse(reply));
    EXPECT_EQ(written(), frame(R"({"error":"ERR_INVALID_REPLY_ENCODING","success":false})"));
}

TEST(SendJsonResponseToClosedChannel, ReportsThatTheReaderHasGone) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // By default a write to a pipe without a reader kills the process; with the signal ignored the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    useFrameOutput(fds[1]);
    EXPECT_FALSE(sendJsonResponse({{"success", true}}));
    useFrameOutput(STDOUT_FILENO);
    ::close(fds[1]);
}

}  // namespace
}  // namespace zolvane

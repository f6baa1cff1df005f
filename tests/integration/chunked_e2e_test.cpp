// Documents beyond one message, end to end: zolvane-call sends them to the real host on devcsp
// in "chunk" messages and fetches large replies back with "get-chunk", and the openssl command
// line with its GOST engine checks what comes out. The documents stream to and from files in
// the test's private directory; the test itself never holds one in memory. A lowered message
// limit makes documents of a few megabytes travel in several pieces;
// bench/large_chunked_documents.sh takes the same paths with documents of hundreds of megabytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "integration/signing_checks.h"
#include "support/child_process.h"
#include "support/devcsp_home.h"
#include "support/file_checks.h"
#include "support/host_process.h"
#include "support/run_command.h"

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The longest request message zolvane-call sends whole in these tests: 1 MiB.
constexpr const char* MAX_MESSAGE = "1048576";

// zolvane-call as a child: requests go to its standard input line by line, replies come back
// one line each, its standard error (and the host's) goes to a file. The host it starts gets
// the environment a HostProcess on the same work directory would give it, so devcsp finds the
// test's containers and writes its leak report there.
class CallProcess {
public:
    CallProcess(const fs::path& workDir, std::vector<std::string> args)
        : stderrPath_(workDir / "call-stderr.txt") {
        args.insert(args.begin(), {ZOLVANE_CALL_PATH, "--host", ZOLVANE_HOST_PATH});
        ChildOptions child;
        child.env = hostEnvironment(workDir);
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        child.in = in[0];
        child.out = out[1];
        child.err = ::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (child.err >= 0) pid_ = startChild(args, child);
        for (const int childEnd : {child.in, child.out, child.err}) {
            if (childEnd >= 0) ::close(childEnd);
        }
        toCall_ = in[1];
        fromCall_ = out[0];
    }

    ~CallProcess() { finish(); }
    CallProcess(const CallProcess&) = delete;
    CallProcess& operator=(const CallProcess&) = delete;

    bool writeLine(const std::string& line) {
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (toCall_ >= 0 && done < text.size()) {
            const ssize_t n = ::write(toCall_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return done == text.size();
    }

    // The next line printed, without its line break; empty when the output ended first.
    std::string readLine() {
        std::string line;
        char c = 0;
        while (fromCall_ >= 0) {
            const ssize_t n = ::read(fromCall_, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            line.push_back(c);
        }
        return line;
    }

    // The reply on the next line parsed; a JSON null when there is none or it is not JSON.
    json readReply() {
        const std::string line = readLine();
        json reply = json::parse(line, nullptr, false);
        return reply.is_discarded() ? json() : reply;
    }

    // Ends zolvane-call's input and waits for it: its exit status, or 128 + the signal number.
    int finish() {
        for (int* fd : {&toCall_, &fromCall_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        if (pid_ > 0) {
            status_ = waitChild(pid_);
            pid_ = -1;
        }
        return status_;
    }

    std::string stderrText() const { return contentOf(stderrPath_); }

private:
    fs::path stderrPath_;
    pid_t pid_ = -1;
    int toCall_ = -1;
    int fromCall_ = -1;
    int status_ = -1;
};

// Pseudo-random bytes of every value, streamed to the file a block at a time.
fs::path writeDocument(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint32_t state = 2463534242u;
    for (std::size_t written = 0; written < size;) {
        const std::size_t length = std::min(block.size(), size - written);
        for (std::size_t i = 0; i < length; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            block[i] = static_cast<char>(state);
        }
        out.write(block.data(), static_cast<std::streamsize>(length));
        written += length;
    }
    EXPECT_TRUE(out.flush()) << path;
    return path;
}

// Whether the two files hold the same bytes, compared a block at a time.
bool sameContents(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    std::vector<char> leftBlock(1 << 20);
    std::vector<char> rightBlock(1 << 20);
    while (left && right) {
        left.read(leftBlock.data(), static_cast<std::streamsize>(leftBlock.size()));
        right.read(rightBlock.data(), static_cast<std::streamsize>(rightBlock.size()));
        if (left.gcount() != right.gcount() ||
            !std::equal(leftBlock.begin(), leftBlock.begin() + left.gcount(), rightBlock.begin())) {
            return false;
        }
    }
    return left.eof() && right.eof();
}

class ChunkedEndToEnd : public SigningTest {
protected:
    // What the host left in its response-session directory under the TMPDIR it was given.
    std::vector<fs::path> sessionFiles() {
        std::vector<fs::path> files;
        std::error_code error;
        const fs::path sessions =
            dir.path() / "tmp" / ("zolvane-sessions-" + std::to_string(::getuid()));
        for (const auto& entry : fs::directory_iterator(sessions, error))
            files.push_back(entry.path());
        return files;
    }
};

TEST_F(ChunkedEndToEnd, DocumentHashedThroughChunksGivesOpensslStreebog256) {
    // Four pieces; an odd length, so that the Base64 ends in padding inside the last one.
    const fs::path document = writeDocument(dir.path() / "document.bin", 3'000'001);
    CallProcess call(dir.path(), {"--max-message", MAX_MESSAGE, "--data-file", document.string(),
                                  R"({"type":"hash"})"});
    const json reply = call.readReply();
    EXPECT_EQ(call.finish(), 0) << call.stderrText();
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));

    const CommandResult openssl = runCommand(
        {"openssl", "dgst", "-engine", "gost", "-md_gost12_256", "-r", document.string()},
        dir.path());
    ASSERT_EQ(openssl.status, 0) << openssl.err;
    std::string expected = openssl.out.substr(0, openssl.out.find(' '));
    ASSERT_EQ(expected.size(), 64u) << openssl.out;
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return std::toupper(c); });

    ASSERT_TRUE(reply.is_object()) << call.stderrText();
    const std::string sessionId = reply.value("session_id", "");
    EXPECT_TRUE(sessionId.starts_with("zolvane-call-")) << reply;
    EXPECT_EQ(reply, json({{"chunks_processed", true},
                           {"data", expected},
                           {"session_id", sessionId},
                           {"success", true}}));
}

TEST_F(ChunkedEndToEnd, AttachedSignatureFetchedInChunksVerifiesWithOpenssl) {
    createContainer("signer", {"--pin", "1234"});
    // Three pieces in; out, a reply of four chunks, whose session file takes several writes.
    constexpr std::size_t documentSize = 2'000'000;
    const fs::path document = writeDocument(dir.path() / "document.bin", documentSize);
    const fs::path der = dir.path() / "document.p7s";
    CallProcess call(dir.path(), {"--max-message", MAX_MESSAGE, "--data-file", document.string(),
                                  "--save-data", der.string(),
                                  R"({"type":"attached-sign","container":"signer","pin":"1234"})"});
    const json reply = call.readReply();
    EXPECT_EQ(call.finish(), 0) << call.stderrText();
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));

    // Sent in pieces; the reply, several times the 819,200 bytes one frame of the host may
    // carry, was reassembled by zolvane-call from its chunks.
    ASSERT_TRUE(reply.is_object()) << call.stderrText();
    const std::string sessionId = reply.value("session_id", "");
    EXPECT_EQ(reply,
              json({{"chunks_processed", true}, {"session_id", sessionId}, {"success", true}}));
    EXPECT_GT(fs::file_size(der), documentSize);
    // The last chunk served ends the response session, its file included.
    EXPECT_EQ(sessionFiles(), std::vector<fs::path>());

    const fs::path verified = dir.path() / "verified.bin";
    const CommandResult openssl =
        runCommand({"openssl", "cms", "-verify", "-engine", "gost", "-binary", "-noverify",
                    "-inform", "DER", "-in", der.string(), "-out", verified.string()},
                   dir.path());
    EXPECT_EQ(openssl.status, 0) << openssl.err;
    EXPECT_TRUE(sameContents(verified, document));
}

TEST_F(ChunkedEndToEnd, SignWithoutContainerEndsTheSessionWithItsError) {
    createContainer("signer", {"--pin", "1234"});
    // A limit this low sends the request in a dozen pieces or so.
    CallProcess call(dir.path(), {"--max-message", "300"});
    const json request = {
        {"type", "sign"}, {"pin", "1234"}, {"data", toBase64(std::string(1500, 'd'))}};
    ASSERT_TRUE(call.writeLine(request.dump()));
    const json reply = call.readReply();
    ASSERT_TRUE(reply.is_object()) << call.stderrText();
    const std::string sessionId = reply.value("session_id", "");
    EXPECT_EQ(reply, json({{"chunks_processed", true},
                           {"error", "ERR_MISSING_CONTAINER"},
                           {"session_id", sessionId},
                           {"success", false}}));

    // Pieces under the same id make a new session, with the container its first piece names:
    // the old session, with its pieces and its lack of a container, is gone.
    const json first = {{"type", "chunk"},   {"session_id", sessionId}, {"chunk_index", 0},
                        {"total_chunks", 2}, {"final_type", "sign"},    {"container", "signer"},
                        {"pin", "1234"},     {"data", "QUJD"}};
    ASSERT_TRUE(call.writeLine(first.dump()));
    EXPECT_EQ(call.readReply(), json({{"chunks_received", 1},
                                      {"chunks_remaining", 1},
                                      {"chunks_total", 2},
                                      {"session_id", sessionId},
                                      {"success", true}}));
    const json second = {{"type", "chunk"},   {"session_id", sessionId}, {"chunk_index", 1},
                         {"total_chunks", 2}, {"final_type", "sign"},    {"data", "REVG"}};
    ASSERT_TRUE(call.writeLine(second.dump()));
    const json signature = call.readReply();
    ASSERT_EQ(signature.value("success", false), true) << signature;
    EXPECT_EQ(signature, json({{"chunks_processed", true},
                               {"data", signature["data"]},
                               {"session_id", sessionId},
                               {"success", true}}));
    EXPECT_EQ(opensslVerify(fromBase64(signature["data"]), "ABCDEF"), "ABCDEF");
    EXPECT_EQ(call.finish(), 1) << call.stderrText();
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

}  // namespace
}  // namespace zolvane::test

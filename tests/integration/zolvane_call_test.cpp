// zolvane-call against the real host: plain requests, requests it has to send in chunks, and
// replies it has to fetch in chunks and reassemble, with "data" from and to files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/file_checks.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using CallResult = CommandResult;

// Each test gets a fixture and a directory of its own, so the fixed file names run() uses cannot
// clash between tests. A second run() in the same test overwrites the files of the first.
class ZolvaneCall : public ::testing::Test {
protected:
    // Runs zolvane-call with `args` (the host given explicitly unless `defaultHost`), `input` on
    // its standard input, and TMPDIR inside the test's directory.
    CallResult run(std::vector<std::string> args, const std::string& input = "",
                   bool defaultHost = false) {
        const fs::path in = dir.path() / "in.txt";
        const fs::path out = dir.path() / "out.txt";
        const fs::path err = dir.path() / "err.txt";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is opened for reading below.
        std::ofstream(in, std::ios::binary) << input;
        fs::create_directories(dir.path() / "tmp");
        if (!defaultHost) {
            // Both inserts go to the front, so the child's argv is the program, then --host and
            // its path, then the caller's arguments.
            args.insert(args.begin(), {"--host", ZOLVANE_HOST_PATH});
        }
        args.insert(args.begin(), ZOLVANE_CALL_PATH);
        ChildOptions child;
        // Files rather than pipes carry the streams: the child can write megabytes without the
        // test having to read them meanwhile.
        child.in = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
        child.out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        child.err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        child.env = environmentWith({"TMPDIR=" + (dir.path() / "tmp").string()});
        // The output files are complete only once the child has ended, so they are read after this
        // wait.
        const int status = waitChild(startChild(args, child));
        for (const int fd : {child.in, child.out, child.err}) {
            ::close(fd);
        }
        return {status, contentOf(out), contentOf(err)};
    }

    TempDir dir;
};

TEST_F(ZolvaneCall, PrintsEachReplyOnOneLine) {
    const CallResult r = run({R"({"type":"ping","data":"hello"})", R"({"type":"ping"})"});
    // The expected text is compact JSON with its keys in alphabetical order. A ping without "data"
    // is answered with null, not with the key left out.
    EXPECT_EQ(r.out, "{\"data\":\"hello\",\"success\":true}\n{\"data\":null,\"success\":true}\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ZolvaneCall, ReadsRequestsFromStandardInputAndFindsTheHostItself) {
    // The two escaped bytes are one Cyrillic letter in UTF-8. Of the three input lines the blank
    // one gets no reply, and the refused second request alone makes the exit status 1.
    const CallResult r =
        run({}, "{\"type\":\"ping\",\"data\":\"\xd0\x96\"}\n\n{\"type\":\"nope\"}\n", true);
    EXPECT_EQ(r.out,
              "{\"data\":\"\xd0\x96\",\"success\":true}\n{\"error\":\"ERR_UNKNOWN_TYPE\","
              "\"success\":false}\n");
    EXPECT_EQ(r.status, 1) << r.err;
}

TEST_F(ZolvaneCall, SendsARequestOverTheLimitAsChunks) {
    std::string data;
    // Each round adds a two-byte letter, a quote that JSON escapes, and a number: 1690 bytes in
    // the end, far over the limit of 200. A cut at an arbitrary byte could split a letter or an
    // escape.
    for (int i = 0; i < 300; ++i) {
        data += "\xd0\x96\"" + std::to_string(i);
    }
    const json request = {{"type", "ping"}, {"data", data}, {"pin", "1234"}, {"attached", true}};
    const CallResult r = run({"--max-message", "200", request.dump()});
    const json reply = json::parse(r.out);
    EXPECT_EQ(reply["chunks_processed"], true);
    // The host reports the chunks as processed and still refuses the request, so the exit status
    // is 1 although every piece went through.
    EXPECT_EQ(reply["error"], "ERR_UNSUPPORTED_FINAL_TYPE");
    EXPECT_TRUE(reply["session_id"].get<std::string>().starts_with("zolvane-call-"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\"attached\""), std::string::npos) << r.err;
}

TEST_F(ZolvaneCall, StopsAtAPieceTheHostRefuses) {
    // More pieces than the host accepts in one session.
    const json request = {{"type", "ping"}, {"data", std::string(6000000, 'x')}};
    // Even if each 200-byte message were nothing but data, 6,000,000 bytes would take 30,000 of
    // them.
    const CallResult r = run({"--max-message", "200"}, request.dump() + "\n");
    // parse() throws on anything but whitespace after the first value, so this also checks that a
    // single reply was printed.
    EXPECT_EQ(json::parse(r.out), json({{"error", "ERR_TOO_MANY_CHUNKS"}, {"success", false}}));
    EXPECT_EQ(r.status, 1);
}

TEST_F(ZolvaneCall, ReassemblesAReplySentInChunks) {
    std::string data;
    // Each round adds 9 bytes, three two-byte letters and three characters that JSON escapes, so
    // the loop stops at 2,500,002 bytes. Escaping makes that 12 bytes a round in the reply.
    while (data.size() < 2500000) {
        data += "\xd0\x9f\xd1\x80\xd0\xb8\"\\\n";
    }
    const json request = {{"type", "ping"}, {"data", data}};
    // Too long for an argument; standard input carries it.
    const CallResult r = run({}, request.dump() + "\n");
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of text; it shows the
    // size instead.
    EXPECT_TRUE(r.out == json({{"data", data}, {"success", true}}).dump() + "\n") << r.out.size();
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ZolvaneCall, DataFromAFileAndBackIntoOneBothWaysInChunks) {
    std::string bytes(1500000, '\0');
    // A fixed seed gives the same bytes on every run. They cover the whole byte range, so they are
    // not valid UTF-8 and could not stand in a JSON string as they are.
    std::mt19937 random(8);
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    std::ofstream(dir.path() / "document.bin", std::ios::binary) << bytes;
    const fs::path saved = dir.path() / "saved.bin";
    const CallResult r = run({"--data-file", (dir.path() / "document.bin").string(), "--save-data",
                              saved.string(), R"({"type":"ping"})"});
    // Data saved to a file is left out of the printed reply.
    EXPECT_EQ(r.out, "{\"success\":true}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contentOf(saved), bytes);
}

TEST_F(ZolvaneCall, SavesDataAsText) {
    const fs::path saved = dir.path() / "hash.txt";
    const CallResult r = run({"--save-text", saved.string(), R"({"type":"ping","data":"ABCDEF"})"});
    EXPECT_EQ(r.out, "{\"success\":true}\n");
    // The file holds exactly the six characters, with no newline added.
    EXPECT_EQ(contentOf(saved), "ABCDEF");
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores; the message is a piece of the expected error text, not
// all of it.
struct Failure {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
};

// ZolvaneCall is already a testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ZolvaneCallFailures : public ZolvaneCall, public ::testing::WithParamInterface<Failure> {};

TEST_P(ZolvaneCallFailures, SayWhyOnStandardError) {
    const CallResult r = run(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

// Every row expects status 2, which sets these failures apart from a refusal by the host, where
// the status is 1. run() puts its own --host in front, so the HostMissing row relies on the later
// one taking effect.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ZolvaneCallFailures,
    ::testing::Values(
        Failure{"UnknownOption", {"--frobnicate"}, 2, "unknown option"},
        Failure{"MissingValue", {"--max-message"}, 2, "needs a value"},
        Failure{"LimitNotANumber", {"--max-message", "lots"}, 2, "number of bytes"},
        Failure{"LimitTooSmallForAnyPiece",
                {"--max-message", "20", R"({"type":"ping","data":"abcdefghijklmnopqrstuvwxyz"})"},
                2,
                "no room"},
        Failure{
            "NoDataToChunk", {"--max-message", "5", R"({"type":"ping"})"}, 2, "string \"data\""},
        Failure{"NotJson", {"{type"}, 2, "not a JSON object"},
        Failure{"HostMissing",
                {"--host", "/nonexistent/zolvane-host", R"({"type":"ping"})"},
                2,
                "exited with status 127"},
        Failure{"MissingDataFile",
                {"--data-file", "/nonexistent/file", R"({"type":"ping"})"},
                2,
                "cannot read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZolvaneCall, HelpDescribesTheProtocolAndOptions) {
    // The default host is asked for so that --help is the only argument.
    const CallResult r = run({"--help"}, "", true);
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"Usage:", "--host", "--max-message", "--data-file", "--save-data",
                             "--save-text", "get-chunk", "chunk"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace zolvane::test

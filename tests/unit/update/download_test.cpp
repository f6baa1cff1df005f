// downloadFile against a real HTTP server on 127.0.0.1: the body arrives whole, every failure
// is false, a server that never answers or never stops sending is cut off at its bound, the
// URL is never an option of the tool, and the tool never reads the host's request channel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "update/download.h"
#include "update/scratch_file.h"

namespace zolvane {
namespace {

namespace fs = std::filesystem;

constexpr DownloadLimits generous{10, 120, 1 << 30};

struct Result {
    bool downloaded;
    std::string written;
};

class DownloadFile : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(www); }

    Result download(const std::string& url, const DownloadLimits& limits = generous) {
        const UniqueFd file = createScratchFile((dir.path() / "download-").string());
        EXPECT_TRUE(file);
        const bool downloaded = downloadFile(url, file.get(), limits);
        const Bytes written = readFromStart(file.get());
        return {downloaded, std::string(written.begin(), written.end())};
    }

    test::TempDir dir;
    fs::path www = dir.path() / "www";
    std::optional<test::HttpServer> server{std::in_place, www, dir.path() / "http.log"};
};

TEST_F(DownloadFile, WritesTheBodyByteForByte) {
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 7 % 251);
    }
    std::ofstream(www / "file", std::ios::binary) << body;
    const Result result = download(server->url("/file"));
    EXPECT_TRUE(result.downloaded);
    EXPECT_TRUE(result.written == body);
}

TEST_F(DownloadFile, FailuresAreFalse) {
    std::ofstream(www / "file") << "body";
    EXPECT_FALSE(download(server->url("/absent")).downloaded) << "404";
    const int readOnly = ::open((www / "file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    EXPECT_FALSE(downloadFile(server->url("/file"), readOnly, generous)) << "unwritable output";
    ::close(readOnly);
    EXPECT_FALSE(download("unknownscheme://host/file").downloaded);
    const std::string stopped = server->url("/file");
    server.reset();
    EXPECT_FALSE(download(stopped).downloaded) << "nothing listens any more";
}

struct Bound {
    const char* name;
    const char* marker;
    std::size_t servedBytes;
    DownloadLimits limits;
    bool downloaded;
    // A stand-in for the download tool, put first on PATH: a shell script that ignores its
    // arguments, the tool's own limits among them. Null: the real tool.
    const char* standIn = nullptr;
};

void PrintTo(const Bound& bound, std::ostream* out) { *out << bound.name; }

// A body with its length announced is refused by the tool before it is sent; one without is
// counted by the host as it arrives, and a tool that keeps sending is ended by the host's own
// deadline. The time bound is short only where the time is what is tested, so a size bound
// that failed would show.
const Bound bounds[] = {
    {"BodyOfExactlyTheLimit", nullptr, 4096, {10, 120, 4096}, true},
    {"BodyOneByteOverTheLimit", nullptr, 4097, {10, 120, 4096}, false},
    {"UnsizedBodyOfExactlyTheLimit", ".unsized", 4096, {10, 120, 4096}, true},
    {"UnsizedBodyOneByteOverTheLimit", ".unsized", 4097, {10, 120, 4096}, false},
    {"BodyWithoutEnd", ".endless", 0, {10, 600, 1 << 20}, false},
    {"ServerThatNeverAnswers", ".stall", 0, {10, 2, 1 << 20}, false},
    {"ToolSendingExactlyTheLimit", nullptr, 0, {10, 120, 4096}, true, "head -c 4096 /dev/zero"},
    {"ToolSendingOneByteOverTheLimit",
     nullptr,
     0,
     {10, 120, 4096},
     false,
     "head -c 4097 /dev/zero"},
    // A byte every half second for a minute, then success: only the host's deadline of two
    // seconds makes this a failure.
    {"ToolIgnoringItsTimeLimit",
     nullptr,
     0,
     {10, 2, 1 << 20},
     false,
     "i=0; while [ $i -lt 120 ]; do printf x; sleep 0.5; i=$((i + 1)); done"},
};

class DownloadBounds : public DownloadFile, public ::testing::WithParamInterface<Bound> {
protected:
    void TearDown() override {
        if (!path.empty()) ::setenv("PATH", path.c_str(), 1);
    }

    // Puts a "curl" that runs `script` first on PATH until the test ends.
    void standIn(const std::string& script) {
        const fs::path bin = dir.path() / "bin";
        fs::create_directory(bin);
        std::ofstream(bin / "curl") << "#!/bin/sh\n" << script << "\n";
        fs::permissions(bin / "curl", fs::perms::owner_all);
        path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    }

    std::string path;
};

TEST_P(DownloadBounds, EndTheDownloadInsteadOfHangingOrFillingTheDisk) {
    const Bound& bound = GetParam();
    std::ofstream(www / "file", std::ios::binary) << std::string(bound.servedBytes, 'b');
    if (bound.marker != nullptr) {
        std::ofstream(www / (std::string("file") + bound.marker));
    }
    if (bound.standIn != nullptr) standIn(bound.standIn);
    const Result result = download(server->url("/file"), bound.limits);
    EXPECT_EQ(result.downloaded, bound.downloaded);
    EXPECT_LE(result.written.size(), bound.limits.maxBytes);
    if (bound.downloaded) {
        EXPECT_EQ(result.written.size(), bound.limits.maxBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadBounds, ::testing::ValuesIn(bounds),
                         [](const auto& info) { return std::string(info.param.name); });

// Without "--" curl would read "-V" as its version option and succeed.
TEST_F(DownloadFile, AUrlStartingWithADashIsNotAnOption) {
    const Result result = download("-V");
    EXPECT_FALSE(result.downloaded);
    EXPECT_EQ(result.written, "");
}

TEST_F(DownloadFile, WithoutCurlOnThePathItIsFalse) {
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    std::ofstream(www / "file") << "body";
    ::setenv("PATH", (dir.path() / "empty-bin").c_str(), 1);
    const Result result = download(server->url("/file"));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(result.downloaded);
    EXPECT_EQ(result.written, "");
}

// In the host descriptor 0 carries the browser's requests; the tool gets /dev/null instead.
TEST_F(DownloadFile, TheToolDoesNotReadTheCallersStandardInput) {
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const std::string pending = "the next request frame";
    ASSERT_EQ(::write(channel[1], pending.data(), pending.size()),
              static_cast<ssize_t>(pending.size()));
    ::close(channel[1]);
    const int savedStdin = ::dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ::dup2(channel[0], STDIN_FILENO);
    ::close(channel[0]);

    const Result result = download("file:///dev/stdin");
    std::string left(pending.size() + 1, '\0');
    const ssize_t n = ::read(STDIN_FILENO, left.data(), left.size());
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);

    EXPECT_TRUE(result.downloaded);
    EXPECT_EQ(result.written, "");
    ASSERT_GE(n, 0);
    left.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(left, pending) << "the request bytes must still be there for the host";
}

}  // namespace
}  // namespace zolvane

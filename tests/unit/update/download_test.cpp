// downloadFile against a real HTTP server on 127.0.0.1: the body arrives whole, every failure
// is false, the URL is never an option of the tool, and the tool never reads the host's
// request channel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "update/download.h"

namespace zolvane {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class DownloadFile : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(www); }

    test::TempDir dir;
    fs::path www = dir.path() / "www";
    fs::path out = dir.path() / "out";
    std::optional<test::HttpServer> server{std::in_place, www, dir.path() / "http.log"};
};

TEST_F(DownloadFile, WritesTheBodyByteForByte) {
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>(i * 7 % 251);
    }
    std::ofstream(www / "file", std::ios::binary) << body;
    ASSERT_TRUE(downloadFile(server->url("/file"), out.string()));
    EXPECT_EQ(contentOf(out), body);
}

TEST_F(DownloadFile, FailuresAreFalse) {
    std::ofstream(www / "file") << "body";
    EXPECT_FALSE(downloadFile(server->url("/absent"), out.string())) << "404";
    EXPECT_FALSE(downloadFile(server->url("/file"), (dir.path() / "no-such-dir" / "out").string()))
        << "unwritable output path";
    EXPECT_FALSE(downloadFile("unknownscheme://host/file", out.string()));
    const std::string stopped = server->url("/file");
    server.reset();
    EXPECT_FALSE(downloadFile(stopped, out.string())) << "nothing listens any more";
}

// Without "--" curl would read "-V" as its version option and succeed.
TEST_F(DownloadFile, AUrlStartingWithADashIsNotAnOption) {
    EXPECT_FALSE(downloadFile("-V", out.string()));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(DownloadFile, WithoutCurlOnThePathItIsFalse) {
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    std::ofstream(www / "file") << "body";
    ::setenv("PATH", (dir.path() / "empty-bin").c_str(), 1);
    const bool downloaded = downloadFile(server->url("/file"), out.string());
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(downloaded);
    EXPECT_FALSE(fs::exists(out));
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

    const bool downloaded = downloadFile("file:///dev/stdin", out.string());
    std::string left(pending.size() + 1, '\0');
    const ssize_t n = ::read(STDIN_FILENO, left.data(), left.size());
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);

    EXPECT_TRUE(downloaded);
    EXPECT_EQ(contentOf(out), "");
    ASSERT_GE(n, 0);
    left.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(left, pending) << "the request bytes must still be there for the host";
}

}  // namespace
}  // namespace zolvane

// runUpdate with download bounds small enough to test, against a real HTTP server on
// 127.0.0.1: a server that never answers or never stops sending ends the update with that
// step's download error, and the executable and its directory stay as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "support/file_checks.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/update_signer.h"
#include "update/update.h"

namespace zolvane {
namespace {

namespace fs = std::filesystem;
using test::contentOf;
using test::namesIn;

constexpr const char* fileKey = "linux/x64/host";
// The second number is the time bound and the third the size bound, here 1 << 20 = 1048576 bytes.
// Both are far above what the small files of these tests need.
constexpr DownloadLimits generous{10, 120, 1 << 20};

class RunUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::builtWithTestKey()) {
            GTEST_SKIP() << test::testKeyConfigureHint();
        }
        fs::create_directories(appDir);
        // An ofstream makes no directories, so without these serve("linux/x64/host", ...) would
        // write nothing and report nothing.
        fs::create_directories(site / "linux" / "x64");
        std::ofstream(exe, std::ios::binary) << oldHost;
        fs::permissions(exe, fs::perms(0755));
        server.emplace(dir.path() / "www", dir.path() / "http.log");
    }

    void serve(const std::string& name, const std::string& content) const {
        std::ofstream(site / name, std::ios::binary) << content;
    }
    // Publishes the manifest alone. The file it names is left to the test, which can serve it or
    // put a marker in its place.
    void serveRelease() const {
        serve("manifest.json",
              test::signedManifest(test::TestSigner::testKey(), "1.0.3", {{fileKey, newHost}})
                  .dump());
    }

    UpdateOutcome update(const DownloadLimits& manifestLimits, const DownloadLimits& fileLimits) {
        return runUpdate({server->url("/host"), exe.string(), "1.0.2", manifestLimits, fileLimits});
    }

    test::TempDir dir;
    fs::path site = dir.path() / "www" / "host";
    fs::path appDir = dir.path() / "app";
    fs::path exe = appDir / "zolvane-host";
    std::string oldHost = std::string("\x7F") + "ELF old host";
    std::string newHost = std::string("\x7F") + "ELF new host";
    // Optional because the server is started at the end of SetUp, once its directories exist, and
    // not at all when the test is skipped. It is declared after dir and so destroyed before it:
    // the server is gone before its directory is.
    std::optional<test::HttpServer> server;
};

// The control for the bounded cases below: with ample limits the same fixture completes an update,
// so their failures come from the limits and markers.
TEST_F(RunUpdate, InstallsANewerReleaseAtTheGivenPath) {
    serveRelease();
    serve(fileKey, newHost);
    const UpdateOutcome outcome = update(generous, generous);
    EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::Updated);
    EXPECT_EQ(outcome.version, "1.0.3");
    EXPECT_EQ(outcome.previousVersion, "1.0.2");
    EXPECT_EQ(contentOf(exe), newHost);
    EXPECT_EQ(namesIn(appDir), std::set<std::string>{"zolvane-host"});
}

// One download that cannot finish. releasePublished is false where the manifest download is the
// one under test, and true where the update must get past a good manifest to reach the file. The
// error names the step that has to fail.
struct Bounded {
    const char* name;
    bool releasePublished;
    const char* marker;
    DownloadLimits manifestLimits;
    DownloadLimits fileLimits;
    const char* error;
};

// Only the bound under test is small: the time where a server stalls, the size where it
// sends without end, so a size bound that failed cannot hide behind a short time.
const Bounded boundedCases[] = {
    {"ManifestNeverAnswers",
     false,
     "manifest.json.stall",
     {10, 2, 1 << 20},
     generous,
     "ERR_MANIFEST_DOWNLOAD_FAILED"},
    {"ManifestWithoutEnd",
     false,
     "manifest.json.endless",
     {10, 600, 64 << 10},
     generous,
     "ERR_MANIFEST_DOWNLOAD_FAILED"},
    {"FileNeverAnswers",
     true,
     "linux/x64/host.stall",
     generous,
     {10, 2, 1 << 20},
     "ERR_DOWNLOAD_FAILED"},
    {"FileWithoutEnd",
     true,
     "linux/x64/host.endless",
     generous,
     {10, 600, 1 << 20},
     "ERR_DOWNLOAD_FAILED"},
};

// RunUpdate is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in Test a second time.
class BoundedDownloads : public RunUpdate, public ::testing::WithParamInterface<Bounded> {};

TEST_P(BoundedDownloads, FailWithTheirStepsCodeAndLeaveNothing) {
    const Bounded& bounded = GetParam();
    if (bounded.releasePublished) {
        serveRelease();
    }
    // The marker is an empty file: its name tells the cases apart, not its content. The real name
    // is never served, neither "manifest.json" in the first two cases nor the host file in the
    // last two.
    serve(bounded.marker, "");
    const UpdateOutcome outcome = update(bounded.manifestLimits, bounded.fileLimits);
    EXPECT_EQ(outcome.kind, UpdateOutcome::Kind::Failed);
    // An outcome without an error becomes the empty string, which equals none of the expected
    // codes, so the test fails cleanly instead of reading an empty optional.
    EXPECT_EQ(outcome.error ? errorText(*outcome.error) : "", bounded.error);
    EXPECT_EQ(contentOf(exe), oldHost);
    // The directory listing catches what the content check cannot: a download file left beside an
    // unchanged executable.
    EXPECT_EQ(namesIn(appDir), std::set<std::string>{"zolvane-host"});
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundedDownloads, ::testing::ValuesIn(boundedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane

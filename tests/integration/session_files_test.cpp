// Session files through the real host: a chunked reply started by one host process and
// finished by another, the session directory's rules, and the deletion of stale files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t THRESHOLD = 819200;

json largePing() { return {{"type", "ping"}, {"data", std::string(2000000, 'x')}}; }

json getChunk(const std::string& id, int index) {
    return {{"type", "get-chunk"}, {"response_session_id", id}, {"chunk_index", index}};
}

const json NOT_FOUND = {{"error", "ERR_RESPONSE_SESSION_NOT_FOUND"}, {"success", false}};

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

void age(const fs::path& path, std::chrono::seconds by) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec -= by.count();
    const timespec times[2] = {now, now};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class SessionFiles : public ::testing::Test {
protected:
    fs::path sessionDir() const {
        return dir.path() / "tmp" / ("zolvane-sessions-" + std::to_string(::getuid()));
    }
    fs::path fileOf(const std::string& id) const {
        return sessionDir() / ("chunked_session_" + id + ".json");
    }

    TempDir dir;
};

TEST_F(SessionFiles, AnotherHostProcessServesTheRestFromTheFileThenFromItsMemory) {
    std::string id;
    std::string expected;
    {
        HostProcess first(ZOLVANE_HOST_PATH, dir.path());
        const json reply = first.call(largePing());
        id = reply["response_session_id"];
        expected = reply["data"];
    }
    ASSERT_TRUE(fs::exists(fileOf(id)));
    EXPECT_EQ(modeOf(fileOf(id)), static_cast<mode_t>(0600));
    EXPECT_EQ(modeOf(sessionDir()), static_cast<mode_t>(0700));

    HostProcess second(ZOLVANE_HOST_PATH, dir.path());
    json reply = second.call(getChunk(id, 1));
    EXPECT_EQ(reply["chunk_index"], 1);
    expected += reply["data"].get<std::string>();
    // The file went: what follows can only come from the second process's memory.
    fs::remove(fileOf(id));
    reply = second.call(getChunk(id, 0));
    EXPECT_EQ(reply["chunk_index"], 0);
    reply = second.call(getChunk(id, 2));
    EXPECT_EQ(reply["last_chunk"], true);
    expected += reply["data"].get<std::string>();
    EXPECT_EQ(json::parse(expected), json({{"data", largePing()["data"]}, {"success", true}}));
}

TEST_F(SessionFiles, AnIdThatOnlyMatchesTheFileNameIsServedWithinTheThreshold) {
    std::string id;
    {
        HostProcess first(ZOLVANE_HOST_PATH, dir.path());
        id = first.call(largePing())["response_session_id"];
    }
    // Every "_" becomes a control character, which JSON writes in six bytes.
    std::string lookalike = id;
    std::replace(lookalike.begin(), lookalike.end(), '_', '\x01');
    HostProcess second(ZOLVANE_HOST_PATH, dir.path());
    second.send({{"type", "get-chunk"}, {"response_session_id", lookalike}, {"chunk_index", 0}});
    const std::string text = second.readFrame().value_or("");
    EXPECT_LE(text.size(), THRESHOLD);
    const json reply = json::parse(text);
    EXPECT_EQ(reply["response_session_id"], lookalike);
    EXPECT_EQ(reply["chunk_size"], 716800);
}

TEST_F(SessionFiles, TmpdirWithATrailingSlashAndAnExistingOpenDirectory) {
    fs::create_directories(sessionDir());
    fs::permissions(sessionDir(), static_cast<fs::perms>(0755));
    HostOptions options;
    options.env = {{"TMPDIR", (dir.path() / "tmp").string() + "/"}};
    HostProcess host(ZOLVANE_HOST_PATH, dir.path(), options);
    const std::string id = host.call(largePing())["response_session_id"];
    EXPECT_TRUE(fs::exists(fileOf(id)));
    EXPECT_EQ(modeOf(sessionDir()), static_cast<mode_t>(0700));
}

TEST_F(SessionFiles, LinkedDirectoryIsNeverWrittenAndSessionsLiveInMemoryOnly) {
    fs::create_directories(dir.path() / "tmp" / "elsewhere");
    fs::create_directory_symlink(dir.path() / "tmp" / "elsewhere", sessionDir());
    HostProcess first(ZOLVANE_HOST_PATH, dir.path());
    const std::string id = first.call(largePing())["response_session_id"];
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp" / "elsewhere"));
    {
        HostProcess second(ZOLVANE_HOST_PATH, dir.path());
        EXPECT_EQ(second.call(getChunk(id, 1)), NOT_FOUND);
    }
    EXPECT_EQ(first.call(getChunk(id, 1))["chunk_index"], 1);
}

TEST_F(SessionFiles, FileOthersMayReadIsNotServed) {
    std::string id;
    {
        HostProcess first(ZOLVANE_HOST_PATH, dir.path());
        id = first.call(largePing())["response_session_id"];
    }
    fs::permissions(fileOf(id), static_cast<fs::perms>(0640));
    HostProcess second(ZOLVANE_HOST_PATH, dir.path());
    EXPECT_EQ(second.call(getChunk(id, 1)), NOT_FOUND);
}

struct CleanupTrigger {
    const char* name;
    json request;
};

class StaleFiles : public ::testing::TestWithParam<CleanupTrigger> {
protected:
    TempDir dir;
};

TEST_P(StaleFiles, GoAtTheNextChunkMessageOthersStay) {
    const fs::path sessions =
        dir.path() / "tmp" / ("zolvane-sessions-" + std::to_string(::getuid()));
    fs::create_directories(sessions);
    for (const char* name :
         {"chunked_session_old.json", "chunked_session_new.json", "other.json"}) {
        std::ofstream(sessions / name) << "{}";
    }
    age(sessions / "chunked_session_old.json", 301s);
    age(sessions / "chunked_session_new.json", 200s);
    age(sessions / "other.json", 3600s);
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    EXPECT_EQ(host.call({{"type", "ping"}}), json({{"data", nullptr}, {"success", true}}));
    EXPECT_TRUE(fs::exists(sessions / "chunked_session_old.json"));
    EXPECT_EQ(host.call(GetParam().request)["success"], false);
    EXPECT_FALSE(fs::exists(sessions / "chunked_session_old.json"));
    EXPECT_TRUE(fs::exists(sessions / "chunked_session_new.json"));
    EXPECT_TRUE(fs::exists(sessions / "other.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, StaleFiles,
    ::testing::Values(CleanupTrigger{"MalformedChunk", json({{"type", "chunk"}})},
                      CleanupTrigger{"MalformedGetChunk", json({{"type", "get-chunk"}})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane::test

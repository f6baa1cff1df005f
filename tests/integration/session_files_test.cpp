// Session files through the real host: a chunked reply started by one host process and
// finished by another, the session directory's rules, and the deletion of stale files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Upper bound, in bytes, on one serialized reply frame. It exceeds the 716800-byte chunk size by
// 102400 bytes, which leaves room for the members around the chunk and for JSON escaping.
constexpr std::size_t THRESHOLD = 819200;

// The compact reply is the 2000000 letters plus 26 bytes of JSON around them, 2000026 bytes in
// all. Cut at 716800 it makes three chunks of 716800, 716800 and 566426 bytes, so the valid
// indexes are 0 to 2 and index 2 is the last.
json largePing() { return {{"type", "ping"}, {"data", std::string(2000000, 'x')}}; }

json getChunk(const std::string& id, int index) {
    return {{"type", "get-chunk"}, {"response_session_id", id}, {"chunk_index", index}};
}

// Compared as a whole object, so a reply with an additional member, such as a message, does not
// match.
const json NOT_FOUND = {{"error", "ERR_RESPONSE_SESSION_NOT_FOUND"}, {"success", false}};

// The host's compact form of a reply.
std::string compact(const json& reply) {
    // No indentation and no escaping of non-ASCII characters; invalid UTF-8 throws instead of
    // being replaced. Object keys come out sorted, so "data" precedes "success" and joined chunks
    // can be compared byte for byte with this text.
    return reply.dump(-1, ' ', false, json::error_handler_t::strict);
}

mode_t modeOf(const fs::path& path) {
    // lstat reports on a link itself and not on its target. The mask drops the file type and keeps
    // the permission, set-id and sticky bits, so a result can be compared directly with 0600 or
    // 0700. If the call fails, the zeroed status makes the mode 0.
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Moves both the access and the modification time into the past. File times follow the wall clock,
// hence CLOCK_REALTIME. A failing ASSERT leaves only this function, and the calling test carries
// on.
void age(const fs::path& path, std::chrono::seconds by) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec -= by.count();
    const timespec times[2] = {now, now};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class SessionFiles : public ::testing::Test {
protected:
    // The name holds the user's numeric id, so the path has to be built at run time. Tests also
    // use it to prepare the directory, or a link in its place, before a host starts.
    fs::path sessionDir() const {
        return dir.path() / "tmp" / ("zolvane-sessions-" + std::to_string(::getuid()));
    }
    fs::path fileOf(const std::string& id) const {
        return sessionDir() / ("chunked_session_" + id + ".json");
    }

    // Each test gets a fresh fixture and so its own directory. Hosts started with the same path
    // share their session files, which is how one can finish another's reply. Being a fixture
    // member, it outlives the host objects local to a test body.
    TempDir dir;
};

TEST_F(SessionFiles, AnotherHostProcessServesTheRestFromTheFileEachTime) {
    std::string id;
    std::string expected;
    {
        // The inner scope destroys this host before the second one starts, so what the second
        // serves can come only from the file.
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
    // The text is joined in index order: chunk 0 came with the first reply, then 1 here and 2
    // below. The repeated fetch of chunk 0 in between is checked but not appended.
    expected += reply["data"].get<std::string>();
    // Every chunk is read from the file again; serving one renews it, the last removes it.
    age(fileOf(id), 60s);
    reply = second.call(getChunk(id, 0));
    EXPECT_EQ(reply["chunk_index"], 0);
    // The file was set back 60 seconds, so a time within the last 30 shows that serving chunk 0
    // updated it. The margin tolerates a slow run.
    EXPECT_GT(fs::last_write_time(fileOf(id)), fs::file_time_type::clock::now() - 30s);
    reply = second.call(getChunk(id, 2));
    EXPECT_EQ(reply["last_chunk"], true);
    expected += reply["data"].get<std::string>();
    EXPECT_FALSE(fs::exists(fileOf(id)));
    // This process served the same index a moment ago; not finding it now shows that it kept no
    // copy once the last chunk was gone.
    EXPECT_EQ(second.call(getChunk(id, 1)), NOT_FOUND);
    EXPECT_EQ(json::parse(expected), json({{"data", largePing()["data"]}, {"success", true}}));
}

TEST_F(SessionFiles, HostsChunkingAtOnceEachGetTheirOwnReplyBackThroughAnother) {
    constexpr int HOSTS = 8;
    constexpr int REPLIES = 10;
    // Each text is unique through its tag, and the fill letter differs by host, so a mixed-up
    // reply shows. For host 3, reply 7 the tag has 14 characters and the compact reply 850040
    // bytes: one chunk of 716800 and a last one of 133240.
    const auto dataOf = [](int host, int reply) {
        const std::string tag = "host " + std::to_string(host) + " reply " + std::to_string(reply);
        return tag + std::string(850000, static_cast<char>('a' + host));
    };
    std::vector<std::unique_ptr<HostProcess>> hosts;
    for (int h = 0; h < HOSTS; ++h) {
        hosts.push_back(std::make_unique<HostProcess>(ZOLVANE_HOST_PATH, dir.path()));
    }
    // What each host sent first, by host and reply.
    std::vector<std::vector<json>> firsts(HOSTS, std::vector<json>(REPLIES));
    // Runs the work once per host, each on its own thread, and returns after all have finished. A
    // HostProcess is therefore used by one thread at a time, and the first phase has filled every
    // slot before the second reads them.
    const auto inParallel = [&](auto work) {
        std::vector<std::thread> threads;
        for (int h = 0; h < HOSTS; ++h) {
            threads.emplace_back(work, h);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    };
    inParallel([&](int h) {
        for (int r = 0; r < REPLIES; ++r) {
            // The vectors were sized beforehand and each thread writes only its own row, so no
            // lock is needed.
            firsts[h][r] = hosts[h]->call({{"type", "ping"}, {"data", dataOf(h, r)}});
        }
    });
    // Each host finishes the replies of the next one.
    std::vector<std::vector<json>> rests(HOSTS, std::vector<json>(REPLIES));
    inParallel([&](int h) {
        // Host 0 finishes the replies of host 1, and host 7 wraps round to host 0. Every host gets
        // a different owner, so the rows written in this phase do not overlap either.
        const int owner = (h + 1) % HOSTS;
        for (int r = 0; r < REPLIES; ++r) {
            rests[owner][r] =
                hosts[h]->call(getChunk(firsts[owner][r].value("response_session_id", ""), 1));
        }
    });
    for (int h = 0; h < HOSTS; ++h) {
        for (int r = 0; r < REPLIES; ++r) {
            // Checked after the threads have joined, so that an ASSERT ends the test itself and
            // not merely one thread's function. Two chunks in total means that index 1, fetched
            // above, is the last.
            ASSERT_EQ(firsts[h][r].value("total_chunks", 0), 2) << h << " " << r;
            ASSERT_EQ(rests[h][r].value("last_chunk", false), true) << h << " " << r;
            EXPECT_EQ(
                firsts[h][r]["data"].get<std::string>() + rests[h][r]["data"].get<std::string>(),
                compact({{"data", dataOf(h, r)}, {"success", true}}))
                << h << " " << r;
        }
    }
}

TEST_F(SessionFiles, AProcessGuessingIdsFindsNoReplyOfAnother) {
    HostProcess victim(ZOLVANE_HOST_PATH, dir.path());
    // The readings before and after the call bracket the moment the reply was made, which bounds
    // the time-based guesses to a few milliseconds' worth of values.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const json theirs = victim.call(largePing());
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    HostProcess guesser(ZOLVANE_HOST_PATH, dir.path());
    const std::string own = guesser.call(largePing())["response_session_id"];
    std::vector<std::string> guesses;
    // Ids made of the time and a count, in the window the other reply was made in.
    for (auto ms = before; ms <= after; ++ms) {
        for (int count = 1; count <= 3; ++count) {
            guesses.push_back("resp_" + std::to_string(ms) + "_" + std::to_string(count));
        }
    }
    // Its own id with any one character changed.
    for (std::size_t i = 5; i < own.size(); ++i) {
        // The outer loop starts at 5 to leave the "resp_" prefix intact. Iterating a std::string
        // instead of the bare literal keeps the terminating null out of the candidates.
        for (const char c : std::string("0123456789abcdef")) {
            // Skipping the character already there keeps the guesser's own valid id out of the
            // list; that one would be served.
            if (c != own[i]) {
                std::string near = own;
                near[i] = c;
                guesses.push_back(near);
            }
        }
    }
    for (const std::string& guess : guesses) {
        ASSERT_EQ(guesser.call(getChunk(guess, 0)), NOT_FOUND) << guess;
    }
    EXPECT_NE(theirs["response_session_id"], own);
    // The other reply must still be complete after all the guesses: a wrong id may neither reveal
    // a session nor remove one.
    EXPECT_EQ(victim.call(getChunk(theirs["response_session_id"], 2))["last_chunk"], true);
}

TEST_F(SessionFiles, AFileOfTheOldIdFormIsStillServed) {
    const std::string text = compact({{"data", largePing()["data"]}, {"success", true}});
    // Cut by hand at the size the host uses, so the file looks like one written by a host: 716800,
    // 716800 and 566426 bytes.
    const std::vector<std::string> chunks = {text.substr(0, 716800), text.substr(716800, 716800),
                                             text.substr(2 * 716800)};
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    fs::create_directories(sessionDir());
    fs::permissions(sessionDir(), static_cast<fs::perms>(0700));
    const fs::path file = fileOf("resp_5234123_1");
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the permissions are set and the host starts.
    std::ofstream(file, std::ios::binary) << compact({{"lastActivity", now},
                                                      {"responseChunks", chunks},
                                                      {"responseSessionId", "resp_5234123_1"},
                                                      {"totalChunks", 3}});
    // The mode matters: a file that the group may read is answered as not found, as a later test
    // shows.
    fs::permissions(file, static_cast<fs::perms>(0600));
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    std::string joined;
    for (int i = 0; i < 3; ++i) {
        const json reply = host.call(getChunk("resp_5234123_1", i));
        ASSERT_EQ(reply["chunk_index"], i) << reply.dump().substr(0, 200);
        joined += reply["data"].get<std::string>();
    }
    EXPECT_EQ(joined, text);
    // Fetching index 2, the last, removes a file of this form too.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SessionFiles, RepliesNeverFetchedStayWithinTheMemoryOfTheProcess) {
#ifdef ZOLVANE_SANITIZED
    // Skipping returns from the test at once, so nothing below runs in such a build.
    GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit allows";
#endif
    constexpr int REPLIES = 40;
    // Less than the replies together, comfortably more than the few kept in memory.
    HostOptions options;
    // 33554432 bytes, while the 40 replies hold over 40000000 bytes of data. A host that kept them
    // all in memory would run out before the loop ends.
    options.addressSpaceLimit = 32ull << 20;
    HostProcess host(ZOLVANE_HOST_PATH, dir.path(), options);
    const auto dataOf = [](int reply) { return std::to_string(reply) + std::string(1000000, 'x'); };
    std::vector<json> firsts;
    for (int r = 0; r < REPLIES; ++r) {
        firsts.push_back(host.call({{"type", "ping"}, {"data", dataOf(r)}}));
        ASSERT_EQ(firsts.back().value("total_chunks", 0), 2) << r;
    }
    for (int r = 0; r < REPLIES; ++r) {
        // Each reply has two chunks, so index 1 completes it. The oldest is fetched first, the one
        // least likely to be still in memory.
        const json last = host.call(getChunk(firsts[r]["response_session_id"], 1));
        ASSERT_EQ(last.value("last_chunk", false), true) << r;
        EXPECT_EQ(firsts[r]["data"].get<std::string>() + last["data"].get<std::string>(),
                  compact({{"data", dataOf(r)}, {"success", true}}))
            << r;
    }
    // Every session has been finished, so no file may be left behind.
    EXPECT_TRUE(fs::is_empty(sessionDir()));
}

TEST_F(SessionFiles, AnIdThatOnlyMatchesTheFileNameIsServedWithinTheThreshold) {
    std::string id;
    {
        HostProcess first(ZOLVANE_HOST_PATH, dir.path());
        // Only the file remains of this session once the inner scope ends.
        id = first.call(largePing())["response_session_id"];
    }
    // Every "_" becomes a control character, which JSON writes in six bytes.
    std::string lookalike = id;
    std::replace(lookalike.begin(), lookalike.end(), '_', '\x01');
    HostProcess second(ZOLVANE_HOST_PATH, dir.path());
    // Sent and read as a raw frame so that the size of the serialized reply can be measured before
    // parsing.
    second.send({{"type", "get-chunk"}, {"response_session_id", lookalike}, {"chunk_index", 0}});
    // A missing frame becomes empty text, which passes the size check but then makes the parse
    // throw, so the test still fails.
    const std::string text = second.readFrame().value_or("");
    EXPECT_LE(text.size(), THRESHOLD);
    const json reply = json::parse(text);
    EXPECT_EQ(reply["response_session_id"], lookalike);
    // The longer escaped id must fit beside a chunk of full size, not be paid for with a smaller
    // one.
    EXPECT_EQ(reply["chunk_size"], 716800);
}

TEST_F(SessionFiles, TmpdirWithATrailingSlashAndAnExistingOpenDirectory) {
    fs::create_directories(sessionDir());
    // The directory exists before the host does, readable by everyone; the check at the end
    // expects the host to have narrowed it to 0700.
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
    // The session path itself is the link. Following it would create files in "elsewhere", which
    // is why that directory is inspected afterwards.
    fs::create_directory_symlink(dir.path() / "tmp" / "elsewhere", sessionDir());
    HostProcess first(ZOLVANE_HOST_PATH, dir.path());
    const std::string id = first.call(largePing())["response_session_id"];
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp" / "elsewhere"));
    {
        HostProcess second(ZOLVANE_HOST_PATH, dir.path());
        // A second process cannot see what the first holds in memory.
        EXPECT_EQ(second.call(getChunk(id, 1)), NOT_FOUND);
    }
    // The first host has to be still running here: with no file written, its memory is the only
    // place the reply exists.
    EXPECT_EQ(first.call(getChunk(id, 1))["chunk_index"], 1);
}

TEST_F(SessionFiles, FileOthersMayReadIsNotServed) {
    std::string id;
    {
        HostProcess first(ZOLVANE_HOST_PATH, dir.path());
        id = first.call(largePing())["response_session_id"];
    }
    // Adding the group's read bit is the only change to a file that would otherwise yield chunk 1.
    fs::permissions(fileOf(id), static_cast<fs::perms>(0640));
    HostProcess second(ZOLVANE_HOST_PATH, dir.path());
    EXPECT_EQ(second.call(getChunk(id, 1)), NOT_FOUND);
}

// One request that should set off the deletion, with the "success" value its own reply carries.
// Deletion is expected even where the request is refused.
struct CleanupTrigger {
    const char* name;
    json request;
    bool success;
};

class StaleFiles : public ::testing::TestWithParam<CleanupTrigger> {
protected:
    TempDir dir;
};

TEST_P(StaleFiles, GoAtTheNextChunkMessageOrChunkedReplyOthersStay) {
    const fs::path sessions =
        dir.path() / "tmp" / ("zolvane-sessions-" + std::to_string(::getuid()));
    fs::create_directories(sessions);
    for (const char* name :
         {"chunked_session_old.json", "chunked_session_new.json", "other.json"}) {
        // The stream closes before the ages are set below; a later write would reset the
        // modification time. The content is no valid session, so only name and age can decide.
        std::ofstream(sessions / name) << "{}";
    }
    // The two ages lie on either side of the limit: 301 seconds must go and 200 must stay. The
    // third file is far older, but its name lacks the session prefix and it must stay as well.
    age(sessions / "chunked_session_old.json", 301s);
    age(sessions / "chunked_session_new.json", 200s);
    age(sessions / "other.json", 3600s);
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    // Neither starting the host nor answering a small request may delete anything, which the next
    // check confirms. The deletion seen afterwards therefore belongs to the parameter's request.
    EXPECT_EQ(host.call({{"type", "ping"}}), json({{"data", nullptr}, {"success", true}}));
    EXPECT_TRUE(fs::exists(sessions / "chunked_session_old.json"));
    EXPECT_EQ(host.call(GetParam().request)["success"], GetParam().success);
    EXPECT_FALSE(fs::exists(sessions / "chunked_session_old.json"));
    EXPECT_TRUE(fs::exists(sessions / "chunked_session_new.json"));
    EXPECT_TRUE(fs::exists(sessions / "other.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, StaleFiles,
    ::testing::Values(CleanupTrigger{"MalformedChunk", json({{"type", "chunk"}}), false},
                      CleanupTrigger{"MalformedGetChunk", json({{"type", "get-chunk"}}), false},
                      CleanupTrigger{"ChunkedReply", largePing(), true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane::test

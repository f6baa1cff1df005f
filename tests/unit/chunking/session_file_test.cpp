// The session directory and session files on a real file system in a private TMPDIR: where
// they go, who may own them, their exact format, what loading refuses, and which files the
// cleanup deletes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "chunking/session_dir.h"
#include "chunking/session_file.h"
#include "chunking/session_file_expiry.h"
#include "chunking/session_scan.h"
#include "chunking/session_text.h"
#include "encoding/json_text.h"
#include "scan_in_pieces.h"
#include "session_chunks.h"
#include "support/file_checks.h"
#include "test_clock.h"

namespace zolvane {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using test::chunksFromDisk;
using test::chunksOf;
using test::contentOf;
using test::PrivateTmpdir;
using test::scanInPieces;
using test::sessionOfChunks;
using test::TestClock;

// The session directory's name ends in the numeric user id, so the expected paths are built with
// it.
const std::string UID = std::to_string(::getuid());

// Uses lstat, so a link is reported as itself and not as its target. The mask drops the file type
// and keeps the permission bits along with set-user-id, set-group-id and sticky.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is changed.
    std::ofstream(path, std::ios::binary) << text;
    // Set explicitly, because the mode a new file gets depends on the umask of whoever runs the
    // tests.
    fs::permissions(path, static_cast<fs::perms>(mode));
}

void setModified(const fs::path& path, std::chrono::system_clock::time_point when) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // Access and modification time get the same instant, as whole seconds and leftover
    // nanoseconds.
    const timespec times[2] = {{ns / 1000000000, ns % 1000000000},
                               {ns / 1000000000, ns % 1000000000}};
    // Without AT_SYMLINK_NOFOLLOW: the time of a link is its target's.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Joined, the three make one JSON reply, cut where the chunks meet. The first holds quotes and
// backslashes, which must be escaped once more in the file, and the second holds characters of two
// bytes each.
const std::vector<std::string> SAMPLE_CHUNKS = {R"({"data":"\u0001\")", "\xd0\x96\xd0\xb8\xd0\xb2",
                                                R"(","success":true})"};

ResponseChunkSession sampleSession() {
    ResponseChunkSession session = sessionOfChunks("resp_1234567_1", SAMPLE_CHUNKS);
    // This is 1234567.890123 milliseconds. The file keeps whole milliseconds, so 1234567 is what
    // the saved text must show.
    session.lastActivity = std::chrono::steady_clock::time_point(1234567890123ns);
    return session;
}

struct TmpdirCase {
    const char* name;
    std::string suffix;    // appended to the private directory to make TMPDIR
    std::string expected;  // appended to the private directory to make the session directory
};

class SessionDirFromTmpdir : public ::testing::TestWithParam<TmpdirCase> {
protected:
    PrivateTmpdir tmpdir;
};

// One slash is removed from the end of TMPDIR and one is put before the directory name. With the
// suffix "//" one slash is left over, which gives the double slash in the expected path. Asking
// for the path also creates the directory, as the mode check shows.
TEST_P(SessionDirFromTmpdir, DropsOneTrailingSlashAndMakesThePrivateDirectory) {
    const std::string base = tmpdir.path().string();
    ::setenv("TMPDIR", (base + GetParam().suffix).c_str(), 1);
    const std::string expected = base + GetParam().expected + UID;
    EXPECT_EQ(getSessionDir(), expected);
    EXPECT_EQ(modeOf(expected), static_cast<mode_t>(0700));
}

INSTANTIATE_TEST_SUITE_P(Paths, SessionDirFromTmpdir,
                         ::testing::Values(TmpdirCase{"Plain", "", "/zolvane-sessions-"},
                                           TmpdirCase{"TrailingSlash", "/", "/zolvane-sessions-"},
                                           TmpdirCase{"OnlyOneSlashGoes", "//",
                                                      "//zolvane-sessions-"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionDirWithoutTmpdir, IsUnderSlashTmp) {
    PrivateTmpdir tmpdir;
    // An empty TMPDIR has to count as an unset one. Taken literally, it would put the directory at
    // the root of the file system.
    for (const bool empty : {false, true}) {
        if (empty) {
            ::setenv("TMPDIR", "", 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        EXPECT_EQ(getSessionDir(), "/tmp/zolvane-sessions-" + UID);
    }
}

class SessionFiles : public ::testing::Test {
protected:
    // Builds the paths by hand instead of asking the code under test, so the names are checked
    // independently. Nothing is created here: a test that writes files itself must first make the
    // directory, for instance through getSessionDir().
    fs::path dir() const { return tmpdir.path() / ("zolvane-sessions-" + UID); }
    fs::path file(const std::string& name) const {
        return dir() / ("chunked_session_" + name + ".json");
    }

    PrivateTmpdir tmpdir;
};

// A directory of the user's own that is already there is accepted, but its looser mode is
// tightened rather than kept.
TEST_F(SessionFiles, ExistingDirectoryGetsItsModeResetTo0700) {
    fs::create_directory(dir());
    fs::permissions(dir(), static_cast<fs::perms>(0755));
    EXPECT_EQ(getSessionDir(), dir().string());
    EXPECT_EQ(modeOf(dir()), static_cast<mode_t>(0700));
}

// The link leads to a proper directory of the same user and is refused all the same. The refusal
// shows as an empty string, which the file path passes on, and saving must then write nothing
// through the link.
TEST_F(SessionFiles, LinkOrFileInPlaceOfTheDirectoryIsRefused) {
    fs::create_directory(tmpdir.path() / "real");
    fs::create_directory_symlink(tmpdir.path() / "real", dir());
    EXPECT_EQ(getSessionDir(), "");
    EXPECT_EQ(getSessionFilePath("x"), "");
    saveResponseSessionToDisk("x", sampleSession());
    EXPECT_TRUE(fs::is_empty(tmpdir.path() / "real"));
    // Removes the link itself and leaves its target, which frees the name for the plain file of
    // the second half.
    fs::remove(dir());
    writeFile(dir(), "");
    EXPECT_EQ(getSessionDir(), "");
}

TEST_F(SessionFiles, DirectoryOfAnotherUserIsRefused) {
    fs::create_directory(dir());
    // Only a privileged process may give a directory to another user, so an ordinary run skips the
    // rest.
    if (::chown(dir().c_str(), 4242, 4242) != 0) {
        GTEST_SKIP() << "giving a directory away needs root";
    }
    EXPECT_EQ(getSessionDir(), "");
    // With the directory refused, reading reports no file instead of looking inside it.
    EXPECT_EQ(readChunkFromDisk("x", 0), std::nullopt);
}

struct NameCase {
    const char* name;
    std::string id;
    std::string file;
};

class SessionFileNames : public ::testing::TestWithParam<NameCase> {
protected:
    PrivateTmpdir tmpdir;
};

// The comparison takes the directory from getSessionDir(), so only the file name is under test
// here.
TEST_P(SessionFileNames, KeepOnlyLettersDigitsDashAndUnderscore) {
    EXPECT_EQ(getSessionFilePath(GetParam().id), getSessionDir() + "/" + GetParam().file);
}

// Each byte outside the set becomes one underscore: "../a b" turns into "___a_b", and a letter of
// two bytes into two underscores. An empty id becomes a single underscore. The mapping is not
// reversible, as "a.b" and "a/b" share a file, so a file name alone doesn't tell the id.
INSTANTIATE_TEST_SUITE_P(
    Ids, SessionFileNames,
    ::testing::Values(NameCase{"Plain", "resp_123_4", "chunked_session_resp_123_4.json"},
                      NameCase{"Everything", "AZaz09-_", "chunked_session_AZaz09-_.json"},
                      NameCase{"PathAndSpace", "../a b", "chunked_session____a_b.json"},
                      NameCase{"Empty", "", "chunked_session__.json"},
                      NameCase{"CyrillicLetterIsTwoBytes", "\xd0\x96", "chunked_session___.json"},
                      NameCase{"DotAndSlashMeet", "a.b", "chunked_session_a_b.json"},
                      NameCase{"SlashAndDotMeet", "a/b", "chunked_session_a_b.json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionFiles, SavedFileIsTheCompactObjectWithMode0600) {
    const ResponseChunkSession session = sampleSession();
    EXPECT_EQ(saveResponseSessionToDisk("resp_1234567_1", session), SaveOutcome::saved);
    // The keys are in alphabetical order, which is also the order in which nlohmann writes an
    // object, so the comparison below is byte for byte. The time is the sample's, cut down to
    // whole milliseconds.
    const json expected = {{"lastActivity", 1234567},
                           {"responseChunks", SAMPLE_CHUNKS},
                           {"responseSessionId", "resp_1234567_1"},
                           {"totalChunks", 3}};
    EXPECT_EQ(contentOf(file("resp_1234567_1")), *toCompactJson(expected));
    EXPECT_EQ(modeOf(file("resp_1234567_1")), static_cast<mode_t>(0600));

    // Reads the file back one index at a time and also asks for the index after the last.
    EXPECT_EQ(chunksFromDisk("resp_1234567_1"), SAMPLE_CHUNKS);

    removeResponseSessionFromDisk("resp_1234567_1");
    EXPECT_FALSE(fs::exists(file("resp_1234567_1")));
}

struct Occupant {
    const char* name;
    bool link;  // a link to a file outside, else another process's session file
};

class OccupiedSessionPaths : public ::testing::TestWithParam<Occupant> {
protected:
    PrivateTmpdir tmpdir;
};

// Saving may only create a file, so whatever holds the name already gives `taken`. For a link,
// both the link and the content of its target must survive.
TEST_P(OccupiedSessionPaths, AreNeverReplacedOrFollowed) {
    const std::string path = getSessionFilePath("s");
    const fs::path victim = tmpdir.path() / "victim";
    if (GetParam().link) {
        writeFile(victim, "keep");
        fs::create_symlink(victim, path);
    } else {
        writeFile(path, "another process's session");
    }
    EXPECT_EQ(saveResponseSessionToDisk("s", sampleSession()), SaveOutcome::taken);
    EXPECT_EQ(fs::is_symlink(path), GetParam().link);
    EXPECT_EQ(contentOf(GetParam().link ? victim : fs::path(path)),
              GetParam().link ? "keep" : "another process's session");
}

INSTANTIATE_TEST_SUITE_P(Occupants, OccupiedSessionPaths,
                         ::testing::Values(Occupant{"AnotherProcessesFile", false},
                                           Occupant{"PlantedLink", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes through three states of the path in turn: the file is there, it is gone, and a link stands
// in its place. Each part starts from what the one before left behind.
TEST_F(SessionFiles, RenewingTouchesTheFileRemakesOneThatIsGoneAndLeavesALink) {
    const ResponseChunkSession session = sampleSession();
    saveResponseSessionToDisk("s", session);
    const std::string saved = contentOf(file("s"));
    const auto now = std::chrono::system_clock::now();
    // An hour back, while the check below draws the line at 3000 seconds. The distance on both
    // sides keeps the result independent of how long the test takes.
    setModified(file("s"), now - 3600s);
    ResponseChunkSession later = session;
    // Ten seconds on from the sample would be stored as 1244567 instead of 1234567, so a rewrite
    // of the file would change its content and be noticed.
    later.lastActivity += 10s;
    renewResponseSessionOnDisk("s", later);
    // The content stays; only the file's time says it is in use.
    EXPECT_EQ(contentOf(file("s")), saved);
    EXPECT_GT(fs::last_write_time(file("s")), fs::file_time_type::clock::now() - 3000s);

    fs::remove(file("s"));
    // With the file gone there is nothing to touch, so the whole session is written again from
    // memory.
    renewResponseSessionOnDisk("s", later);
    const std::optional<ResponseChunkSession> remade =
        parseSessionTextStrictly(contentOf(file("s")));
    ASSERT_TRUE(remade.has_value());
    // The remade file carries the later time, again without the part below a millisecond, so the
    // expected value is truncated the same way.
    EXPECT_EQ(remade->lastActivity,
              std::chrono::time_point_cast<std::chrono::milliseconds>(later.lastActivity));
    EXPECT_EQ(chunksFromDisk("s"), SAMPLE_CHUNKS);

    fs::remove(file("s"));
    writeFile(tmpdir.path() / "target", "{}");
    setModified(tmpdir.path() / "target", now - 3600s);
    fs::create_symlink(tmpdir.path() / "target", file("s"));
    // Neither the content nor the time of the target may change. Its hour-old time shows whether
    // the renewal went through the link.
    renewResponseSessionOnDisk("s", later);
    EXPECT_TRUE(fs::is_symlink(file("s")));
    EXPECT_EQ(contentOf(tmpdir.path() / "target"), "{}");
    EXPECT_LT(fs::last_write_time(tmpdir.path() / "target"),
              fs::file_time_type::clock::now() - 3000s);
}

TEST_F(SessionFiles, FailedWriteLeavesNoFile) {
    // Makes the directory before the limit is lowered, so that writing the file is the step that
    // fails.
    getSessionDir();
    ResponseChunkSession big = sessionOfChunks("s", {std::string(1 << 20, 'x')});
    // A file size limit stands in for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the limit again
    // afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is kept and checked only after the limit and the signal are restored, so a
    // failing check doesn't leave them changed for later tests.
    const SaveOutcome outcome = saveResponseSessionToDisk("s", big);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(outcome, SaveOutcome::failed);
    EXPECT_FALSE(fs::exists(file("s")));
}

// The middle chunk is the first byte of a two-byte character, and the quote after it in the joined
// text can't complete it. The valid first chunk must not leave a partial file behind.
TEST_F(SessionFiles, TextThatIsNotUtf8WritesNothing) {
    const ResponseChunkSession broken =
        sessionOfChunks("s", {SAMPLE_CHUNKS[0], "\xd0", SAMPLE_CHUNKS[2]});
    EXPECT_EQ(saveResponseSessionToDisk("s", broken), SaveOutcome::failed);
    EXPECT_FALSE(fs::exists(file("s")));
}

// A proper file, then one change to it; loading must refuse the result.
struct Corruption {
    const char* name;
    std::string content;  // empty: the proper content
    mode_t mode;
};

class RefusedSessionFiles : public ::testing::TestWithParam<Corruption> {
protected:
    PrivateTmpdir tmpdir;
};

// Checks each case twice: through the file, where mode and content both count, and through the
// quick reader alone, fed in pieces of each size from one byte to the whole text.
TEST_P(RefusedSessionFiles, LoadNothing) {
    saveResponseSessionToDisk("s", sampleSession());
    const std::string path = getSessionFilePath("s");
    // An empty content field means the bytes just saved, so only the mode differs. That is why the
    // case named Empty holds a single space.
    const std::string content = GetParam().content.empty() ? contentOf(path) : GetParam().content;
    fs::remove(path);
    writeFile(path, content, GetParam().mode);
    EXPECT_EQ(chunksFromDisk("s"), std::nullopt);
    // A file refused for its mode alone holds a proper text.
    for (std::size_t piece = 1; GetParam().mode == 0600 && piece <= content.size(); ++piece) {
        // A reader keeps its progress between blocks, so each piece size needs a new one.
        SessionScan scan(0);
        EXPECT_NE(scanInPieces(scan, content, piece), ScanOutcome::accepted) << piece;
    }
}

// The proper remainder of a file after lastActivity: two chunks and a matching total. A case that
// uses it is faulty only in what it puts before or after.
const std::string GOOD_TAIL =
    R"("responseChunks":["a","b"],"responseSessionId":"s","totalChunks":2})";

// The two time limits differ in kind: 1e300 is far out of range, while 9223372036855 milliseconds
// is the first whole value whose nanoseconds exceed a signed 64-bit count, which ends at
// 9223372036854775807. The total must equal the number of stored chunks, so both one too many and
// one too few are listed. The cut texts end inside an escape, inside a character and between two
// members, where a reader working in blocks might wait for more.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedSessionFiles,
    ::testing::Values(
        Corruption{"GroupReadable", "", 0640}, Corruption{"OthersWritable", "", 0602},
        Corruption{"Empty", " ", 0600},
        Corruption{"Truncated", R"({"lastActivity":1,"responseChunks":["a","b"],"respon)", 0600},
        Corruption{"TrailingText", R"({"lastActivity":1,)" + GOOD_TAIL + "x", 0600},
        Corruption{"Comment", R"({"lastActivity":1,)" + GOOD_TAIL + "/* c */", 0600},
        Corruption{"NotAnObject", R"(["lastActivity",1])", 0600},
        Corruption{
            "TotalAsString",
            R"({"lastActivity":1,"responseChunks":["a"],"responseSessionId":"s","totalChunks":"1"})",
            0600},
        Corruption{"NoLastActivity", "{" + GOOD_TAIL, 0600},
        Corruption{"LastActivityAsString", R"({"lastActivity":"1",)" + GOOD_TAIL, 0600},
        Corruption{"LastActivityBeyondNanoseconds", R"({"lastActivity":1e300,)" + GOOD_TAIL, 0600},
        Corruption{"LastActivityBeyondSignedNanoseconds",
                   R"({"lastActivity":9223372036855,)" + GOOD_TAIL, 0600},
        Corruption{
            "IdNotAString",
            R"({"lastActivity":1,"responseChunks":["a"],"responseSessionId":1,"totalChunks":1})",
            0600},
        Corruption{
            "ChunkNotAString",
            R"({"lastActivity":1,"responseChunks":["a",2],"responseSessionId":"s","totalChunks":2})",
            0600},
        Corruption{
            "MoreChunksAnnouncedThanStored",
            R"({"lastActivity":1,"responseChunks":["a"],"responseSessionId":"s","totalChunks":2})",
            0600},
        Corruption{
            "FewerChunksAnnouncedThanStored",
            R"({"lastActivity":1,"responseChunks":["a","b"],"responseSessionId":"s","totalChunks":1})",
            0600},
        Corruption{"LeadingZero", R"({"lastActivity":01,)" + GOOD_TAIL, 0600},
        Corruption{"RawControlCharacter",
                   R"({"lastActivity":1,"responseChunks":["a)"
                   "\x01"
                   R"("],"responseSessionId":"s",)"
                   R"("totalChunks":1})",
                   0600},
        Corruption{"InvalidUtf8",
                   R"({"lastActivity":1,"responseChunks":[")"
                   "\xc0\x80"
                   R"("],"responseSessionId":"s",)"
                   R"("totalChunks":1})",
                   0600},
        Corruption{"CutInsideAnEscape", R"({"lastActivity":1,"responseChunks":["a\u00)", 0600},
        Corruption{"CutInsideACharacter",
                   R"({"lastActivity":1,"responseChunks":["a)"
                   "\xd0",
                   0600},
        Corruption{"CutAfterTheLastChunk", R"({"lastActivity":1,"responseChunks":["a"])", 0600},
        Corruption{"LoneSurrogate",
                   R"({"lastActivity":1,"responseChunks":["\ud83d"],"responseSessionId":"s",)"
                   R"("totalChunks":1})",
                   0600},
        Corruption{
            "NegativeTotal",
            R"({"lastActivity":1,"responseChunks":[],"responseSessionId":"s","totalChunks":-1})",
            0600}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts of the host's own form and of others: loading reads every one as the strict parser
// does, the quick reader taking only the host's form, whether the text comes in one block or
// in pieces of any size.
struct FormCase {
    const char* name;
    std::string text;
    // Whether the quick reader must accept the text. If false, it has to turn it down, and loading
    // must still succeed.
    bool quick;
};

class SessionTextForms : public ::testing::TestWithParam<FormCase> {
protected:
    PrivateTmpdir tmpdir;
};

// The strict parser sets the standard. The chunks read from the file must equal its chunks for
// each form, while the quick reader is also checked on its own and may give values only for the
// texts it accepts.
TEST_P(SessionTextForms, LoadAsTheStrictParserReadsThem) {
    writeFile(getSessionFilePath("s"), GetParam().text);
    const std::optional<ResponseChunkSession> strict = parseSessionTextStrictly(GetParam().text);
    ASSERT_TRUE(strict.has_value());
    EXPECT_EQ(chunksFromDisk("s"), chunksOf(*strict));
    for (std::size_t piece = 1; piece <= GetParam().text.size(); ++piece) {
        // Goes one index past the last chunk. The text must be accepted there too, but with no
        // wanted chunk found.
        for (std::uint64_t index = 0; index <= strict->chunkCount(); ++index) {
            SessionScan scan(index);
            EXPECT_EQ(scanInPieces(scan, GetParam().text, piece) == ScanOutcome::accepted,
                      GetParam().quick)
                << piece;
            if (GetParam().quick) {
                // The total is known whichever index was asked for, so a caller can tell an index
                // out of range from a refused file.
                EXPECT_EQ(scan.totalChunks(), strict->totalChunks);
                EXPECT_EQ(scan.hasWanted(), index < strict->chunkCount());
                if (scan.hasWanted()) {
                    EXPECT_EQ(scan.takeWanted(), strict->chunk(index)) << piece << " " << index;
                }
            }
        }
    }
}

// The first chunk decodes to a brace, a quoted letter, a backslash and a control character. The
// second is two code points, U+00D0 and U+0096, and not the one Cyrillic letter whose UTF-8 bytes
// have those values. The third is empty and still counts towards the total of 3.
const std::string CANONICAL =
    R"({"lastActivity":5,"responseChunks":["{\"a\\\u0001","\u00d0\u0096",""],)"
    R"("responseSessionId":"s","totalChunks":3})";

// LargestTime is the accepted neighbour of the refused 9223372036855: one millisecond less still
// fits in signed nanoseconds. In Fractions the total 1.5 is cut to 1 and so matches its single
// chunk. The forms marked false are valid JSON in another shape, such as spaces, reordered or
// additional keys and surrogate pairs, and are left to the strict parser.
INSTANTIATE_TEST_SUITE_P(
    Texts, SessionTextForms,
    ::testing::Values(
        FormCase{"HostsFormWithEscapes", CANONICAL, true},
        FormCase{"RawUtf8",
                 R"({"lastActivity":5,"responseChunks":[")"
                 "\xd0\x96"
                 R"("],"responseSessionId":"s",)"
                 R"("totalChunks":1})",
                 true},
        FormCase{
            "NegativeTimeAndNoChunks",
            R"({"lastActivity":-5,"responseChunks":[],"responseSessionId":"","totalChunks":0})",
            true},
        FormCase{"LargestTime", R"({"lastActivity":9223372036854,)" + GOOD_TAIL, true},
        FormCase{"WhiteSpace", R"({ "lastActivity" : 5 ,)" + GOOD_TAIL + "\n", false},
        FormCase{"KeysInAnotherOrder",
                 R"({"responseChunks":["a"],"lastActivity":5,"responseSessionId":"s",)"
                 R"("totalChunks":1})",
                 false},
        FormCase{"OneMoreKey", R"({"extra":[1,{"x":null}],"lastActivity":5,)" + GOOD_TAIL, false},
        FormCase{"Fractions",
                 R"({"lastActivity":2.9,"responseChunks":["a"],"responseSessionId":"s",)"
                 R"("totalChunks":1.5})",
                 false},
        FormCase{"SurrogatePair",
                 R"({"lastActivity":5,"responseChunks":["\ud83d\ude00"],"responseSessionId":"s",)"
                 R"("totalChunks":1})",
                 false},
        FormCase{"ByteOrderMark", "\xef\xbb\xbf" + CANONICAL, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same text is read under its own name and refused through the link, so it is the link that
// decides and not the content.
TEST_F(SessionFiles, LinkToAProperFileIsRefused) {
    saveResponseSessionToDisk("real", sampleSession());
    fs::create_symlink(file("real"), file("link"));
    EXPECT_EQ(chunksFromDisk("link"), std::nullopt);
    EXPECT_EQ(chunksFromDisk("real"), SAMPLE_CHUNKS);
}

TEST_F(SessionFiles, FileOfAnotherUserIsRefused) {
    saveResponseSessionToDisk("s", sampleSession());
    // Giving a file away needs privileges, so without them this test is skipped like the one for
    // the directory.
    if (::chown(file("s").c_str(), 4242, 4242) != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    EXPECT_EQ(chunksFromDisk("s"), std::nullopt);
}

// Both numbers lose their fraction: 2.9 becomes 2 milliseconds and 1.5 becomes a total of 1, which
// fits the one chunk. The id inside the file differs from the one in its name, and that is no
// reason to refuse it.
TEST_F(SessionFiles, LoadTakesFractionalNumbersAndTheStoredIdAsTheyStand) {
    getSessionDir();
    const std::string text =
        R"({"lastActivity":2.9,"responseChunks":["a"],"responseSessionId":"other","totalChunks":1.5})";
    writeFile(file("s"), text);
    EXPECT_EQ(chunksFromDisk("s"), std::vector<std::string>{"a"});
    const std::optional<ResponseChunkSession> strict = parseSessionTextStrictly(text);
    ASSERT_TRUE(strict.has_value());
    EXPECT_EQ(strict->responseSessionId, "other");
    EXPECT_EQ(strict->totalChunks, 1u);
    EXPECT_EQ(strict->lastActivity, std::chrono::steady_clock::time_point(2ms));
}

// Sets up files on both sides of each condition: age, name, kind, and place inside or outside the
// directory. The times are set after the writing, since writing would renew them.
TEST_F(SessionFiles, CleanupDeletesOnlyStaleSessionFiles) {
    TestClock clock;
    getSessionDir();
    const fs::path outside = tmpdir.path() / "outside.json";
    for (const fs::path& path : {file("kept"), file("stale"), dir() / "chunked_session_x.tmp",
                                 dir() / "other.json", outside, file("fresh-target")}) {
        writeFile(path, "{}");
    }
    // Has the prefix of a session file and is old enough, but is a directory, so the cleanup must
    // pass it over.
    fs::create_directory(dir() / "chunked_session_dir");
    fs::create_symlink(outside, file("link"));
    fs::create_symlink(file("fresh-target"), file("fresh-link"));
    // Exactly 300 seconds is still kept, and one second more is stale, the same limit as for
    // sessions in memory.
    setModified(file("kept"), clock.wall - 300s);
    setModified(file("stale"), clock.wall - 301s);
    // The prefix decides and not the ending: this .tmp file goes, while other.json stays although
    // it is older.
    setModified(dir() / "chunked_session_x.tmp", clock.wall - 301s);
    setModified(dir() / "other.json", clock.wall - 3600s);
    setModified(dir() / "chunked_session_dir", clock.wall - 3600s);
    setModified(outside, clock.wall - 3600s);
    setModified(file("fresh-target"), clock.wall);

    cleanupExpiredSessionFiles(clock);

    EXPECT_TRUE(fs::exists(file("kept")));
    EXPECT_FALSE(fs::exists(file("stale")));
    EXPECT_FALSE(fs::exists(dir() / "chunked_session_x.tmp"));
    EXPECT_TRUE(fs::exists(dir() / "other.json"));
    EXPECT_TRUE(fs::is_directory(dir() / "chunked_session_dir"));
    // A link is judged by its target and deleted itself.
    EXPECT_FALSE(fs::is_symlink(file("link")));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(file("fresh-link")));
}

}  // namespace
}  // namespace zolvane

// The host's frame loop as the browser sees it: the real binary over pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <fstream>
#include <string>

#include "support/host_process.h"
#include "support/temp_dir.h"

namespace zolvane::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The four bytes of a frame's length prefix, in the byte order of the machine: on a little-endian
// one lengthBytes(10) is 0A 00 00 00. Tests use it to announce a length that the bytes after it do
// not honour.
std::string lengthBytes(std::uint32_t length) {
    return std::string(reinterpret_cast<const char*>(&length), sizeof length);
}

class MessageLoop : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so no two tests here share a
    // directory.
    TempDir dir;
};

// Input that ends before the first byte of a length is an ordinary end, so no error frame is due.
// The framing failures below differ only in that some bytes did arrive.
TEST_F(MessageLoop, EmptyInputGivesNoOutputAndStatusZero) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    host.closeInput();
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
}

// One truncated input and the single reply it must bring. The input is the raw bytes of the pipe,
// prefix included, and is a std::string because the prefixes contain NUL bytes.
struct FramingFailure {
    const char* name;
    std::string input;
    const char* reply;
};

class FramingFailures : public ::testing::TestWithParam<FramingFailure> {
protected:
    TempDir dir;
};

// Closing the input is what turns the missing bytes into an error; with the pipe open the host
// could only wait for them. One frame is read, and then the output must end, so a second reply
// would fail the test.
TEST_P(FramingFailures, AnswerOnceAndEndWithStatusZero) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    ASSERT_TRUE(host.writeRaw(GetParam().input));
    host.closeInput();
    EXPECT_EQ(host.readFrame().value_or("<none>"), GetParam().reply);
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
}

// The first two inputs give their size explicitly because a string built from the bare literal
// would stop at its first NUL: "\x05\x00" would shrink to one byte. ShortBody announces 10 bytes
// and brings 5; LengthWithoutBody announces 1 and brings none.
INSTANTIATE_TEST_SUITE_P(
    Input, FramingFailures,
    ::testing::Values(FramingFailure{"TwoBytesOfLength", std::string("\x05\x00", 2),
                                     R"({"error":"ERR_READ_LENGTH","success":false})"},
                      FramingFailure{"ThreeBytesOfLength", std::string("\x05\x00\x00", 3),
                                     R"({"error":"ERR_READ_LENGTH","success":false})"},
                      FramingFailure{"ShortBody", lengthBytes(10) + "12345",
                                     R"({"error":"ERR_READ_MESSAGE","success":false})"},
                      FramingFailure{"LengthWithoutBody", lengthBytes(1),
                                     R"({"error":"ERR_READ_MESSAGE","success":false})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both frames go out in one write, so the host already has the broken one waiting when it answers
// the ping. The second frame announces 3 bytes and holds 1. Its error must neither replace the
// good reply nor overtake it.
TEST_F(MessageLoop, ShortBodyAfterAGoodFrameIsReportedAfterItsReply) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    host.writeRaw(frameOf(R"({"type":"ping"})") + lengthBytes(3) + "{");
    host.closeInput();
    EXPECT_EQ(host.readFrame().value_or(""), R"({"data":null,"success":true})");
    EXPECT_EQ(host.readFrame().value_or(""), R"({"error":"ERR_READ_MESSAGE","success":false})");
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
}

// 67108865 is one byte over the 64 MiB limit (64 * 1024 * 1024 = 67108864). The host has to end by
// itself here: the test never closes the input before it checks the exit status.
TEST_F(MessageLoop, OversizedLengthIsAnsweredWithoutReadingTheBody) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    host.writeRaw(lengthBytes(67108865));
    // Input stays open: the host must not wait for the 64 MiB body.
    EXPECT_EQ(host.readFrame(10s).value_or("<none>"),
              R"({"error":"ERR_MESSAGE_TOO_LARGE","success":false})");
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
}

// The other side of the limit: exactly 67108864 bytes is still a legal frame.
TEST_F(MessageLoop, LargestLengthIsAcceptedAndItsBodyAwaited) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    const std::string request = R"({"type":"ping"})";
    // JSON allows white space after a value, so the 15-byte ping is padded with 67108849 spaces to
    // the full length and stays a valid request.
    std::string body = request + std::string(67108864 - request.size(), ' ');
    host.writeRaw(lengthBytes(67108864));
    // The length goes out alone first. A refused length is answered at once, as the test above
    // shows, so silence here means that the host took it and is waiting for the body.
    EXPECT_TRUE(host.staysSilentFor(300ms));
    ASSERT_TRUE(host.writeRaw(body));
    // A long wait: the whole frame is read and parsed, slow in a sanitizer build on a busy machine.
    EXPECT_EQ(host.readFrame(std::chrono::minutes(3)).value_or("<none>"),
              R"({"data":null,"success":true})");
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
}

// An empty body is not JSON, so it fails in the parser and not in the framing. The host still
// knows where the next frame starts, which is why the loop can go on, unlike after a truncated
// frame.
TEST_F(MessageLoop, ZeroLengthFrameIsAParseErrorAndTheLoopGoesOn) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    host.sendMessage("");
    EXPECT_EQ(host.readFrame().value_or(""), R"({"error":"ERR_PARSE_ERROR","success":false})");
    EXPECT_EQ(host.call({{"type", "ping"}, {"data", "next"}}),
              json({{"data", "next"}, {"success", true}}));
}

// One message body and the exact text of its reply. The length prefix is not part of the request;
// sendMessage frames it. The reply is compared as text, so the order of its members and the
// absence of spaces count too.
struct ReplyCase {
    const char* name;
    std::string request;
    std::string reply;
};

class Replies : public ::testing::TestWithParam<ReplyCase> {
protected:
    TempDir dir;
};

// The second ping separates errors in a request, which leave the loop running, from errors in the
// framing, which end it. The clean end of the output afterwards shows that each of the two
// messages got just one reply.
TEST_P(Replies, AreExactAndTheLoopGoesOn) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    host.sendMessage(GetParam().request);
    EXPECT_EQ(host.readFrame().value_or("<none>"), GetParam().reply);
    // Whatever the request was, the next one is served.
    host.sendMessage(R"({"type":"ping","data":"after"})");
    EXPECT_EQ(host.readFrame().value_or("<none>"), R"({"data":"after","success":true})");
    host.closeInput();
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
}

// The exact error reply for a code, with its members in the order the host writes them. The code
// is pasted in without JSON escaping, so it must hold no quotes or backslashes.
std::string error(const std::string& code) {
    return R"({"error":")" + code + R"(","success":false})";
}

// A ping with a member that nests so that the request is `depth` containers deep.
std::string pingWithNesting(std::size_t depth) {
    // The outer object is one level, so only depth - 1 arrays are added: a depth of 512 gives 511
    // opening and 511 closing brackets. The depth must be at least 1, since 0 would wrap around to
    // a huge count.
    return R"({"type":"ping","nested":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
}

// Members are checked before the type is looked up, so a bad pin beats an unknown type, and
// "no-such-type" answered with ERR_UNKNOWN_TYPE proves that the member checks passed. The checks
// do not follow the order of the text: with pin before data and both bad, data is reported.
// Explicit sizes keep NUL bytes in the request: 15 for the ping, 1 for the NUL and 7 for the
// second object make 23.
INSTANTIATE_TEST_SUITE_P(
    Requests, Replies,
    ::testing::Values(
        ReplyCase{"Ping", R"({"type":"ping"})", R"({"data":null,"success":true})"},
        ReplyCase{"PingEchoesData", R"({"type":"ping","data":"abc"})",
                  R"({"data":"abc","success":true})"},
        ReplyCase{"PingWithWhiteSpaceAround", " \r\n\t{ \"type\" : \"ping\" } \n",
                  R"({"data":null,"success":true})"},
        ReplyCase{"PingEscapesRoundTrip", R"({"type":"ping","data":"a\"b\\c\u0001\n"})",
                  R"({"data":"a\"b\\c\u0001\n","success":true})"},
        ReplyCase{"PingKeepsOtherMembersOut", R"({"type":"ping","zzz":[1,2],"data":"x"})",
                  R"({"data":"x","success":true})"},
        ReplyCase{"NotJson", "ping", error("ERR_PARSE_ERROR")},
        ReplyCase{"TrailingText", R"({"type":"ping"} x)", error("ERR_PARSE_ERROR")},
        ReplyCase{"TwoValues", R"({"type":"ping"}{"type":"ping"})", error("ERR_PARSE_ERROR")},
        ReplyCase{"Comment", R"({"type":"ping"} /* c */)", error("ERR_PARSE_ERROR")},
        ReplyCase{"InvalidUtf8", "{\"type\":\"ping\",\"data\":\"\xC3\x28\"}",
                  error("ERR_PARSE_ERROR")},
        ReplyCase{"NulAfterRequest", std::string("{\"type\":\"ping\"}\0{\"x\":1}", 23),
                  error("ERR_PARSE_ERROR")},
        ReplyCase{"NulAtTheEnd", std::string("{\"type\":\"ping\"}\0", 16),
                  error("ERR_PARSE_ERROR")},
        ReplyCase{"NulInsideData", std::string("{\"type\":\"ping\",\"data\":\"a\0b\"}", 29),
                  error("ERR_PARSE_ERROR")},
        ReplyCase{"DeepestNestingIsRead", pingWithNesting(512), R"({"data":null,"success":true})"},
        ReplyCase{"DeeperNestingIsRefused", pingWithNesting(513), error("ERR_PARSE_ERROR")},
        ReplyCase{"Array", R"([{"type":"ping"}])", error("ERR_MISSING_TYPE")},
        ReplyCase{"EmptyObject", "{}", error("ERR_MISSING_TYPE")},
        ReplyCase{"BareString", R"("ping")", error("ERR_MISSING_TYPE")},
        ReplyCase{"TypeIsNumber", R"({"type":5})", error("ERR_INVALID_TYPE_FORMAT")},
        ReplyCase{"TypeIsNull", R"({"type":null})", error("ERR_INVALID_TYPE_FORMAT")},
        ReplyCase{"UnknownType", R"({"type":"no-such-type"})", error("ERR_UNKNOWN_TYPE")},
        ReplyCase{"TypeInCapitals", R"({"type":"PING"})", error("ERR_UNKNOWN_TYPE")},
        ReplyCase{"UnknownTypeWithBadMember", R"({"type":"no-such-type","pin":1})",
                  error("ERR_INVALID_PIN_FORMAT")},
        ReplyCase{"FirstBadMemberWins", R"({"type":"ping","pin":1,"data":1})",
                  error("ERR_INVALID_DATA_FORMAT")},
        ReplyCase{"NullIsNotAString", R"({"type":"ping","data":null})",
                  error("ERR_INVALID_DATA_FORMAT")},
        ReplyCase{"Pin", R"({"type":"ping","pin":true})", error("ERR_INVALID_PIN_FORMAT")},
        ReplyCase{"Container", R"({"type":"ping","container":[]})",
                  error("ERR_INVALID_CONTAINER_FORMAT")},
        ReplyCase{"Attached", R"({"type":"sign","attached":"yes"})",
                  error("ERR_INVALID_ATTACHED_FORMAT")},
        ReplyCase{"Signature", R"({"type":"ping","signature":{}})",
                  error("ERR_INVALID_SIGNATURE_FORMAT")},
        ReplyCase{"Certificate", R"({"type":"ping","certificate":1.5})",
                  error("ERR_INVALID_CERTIFICATE_FORMAT")},
        ReplyCase{"SessionId", R"({"type":"ping","session_id":7})",
                  error("ERR_INVALID_SESSION_ID_FORMAT")},
        ReplyCase{"ChunkIndex", R"({"type":"ping","chunk_index":"1"})",
                  error("ERR_INVALID_CHUNK_INDEX_FORMAT")},
        ReplyCase{"TotalChunks", R"({"type":"ping","total_chunks":null})",
                  error("ERR_INVALID_TOTAL_CHUNKS_FORMAT")},
        ReplyCase{"FinalType", R"({"type":"ping","final_type":false})",
                  error("ERR_INVALID_FINAL_TYPE_FORMAT")},
        ReplyCase{"ResponseSessionId", R"({"type":"ping","response_session_id":0})",
                  error("ERR_INVALID_RESPONSE_SESSION_ID_FORMAT")},
        ReplyCase{"LastCheckStillRunsBeforeDispatch",
                  R"({"type":"no-such-type","response_session_id":-1})",
                  error("ERR_INVALID_RESPONSE_SESSION_ID_FORMAT")},
        ReplyCase{"NumbersOfEveryKindAreNumbers",
                  R"({"type":"no-such-type","chunk_index":1.5,"total_chunks":-3,"attached":false})",
                  error("ERR_UNKNOWN_TYPE")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageLoop, CyrillicIsSentAsRawUtf8AndTheLengthCountsBytes) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    host.sendMessage(
        "{\"type\":\"ping\",\"data\":\"\\u041f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\"}");
    const std::string reply = host.readFrame().value_or("");
    // The text is compared, not the parsed JSON, because a parser would treat the escaped and the
    // raw form as equal.
    EXPECT_EQ(reply,
              "{\"data\":\"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\",\"success\":true}");
    // 26 ASCII bytes around the word, 12 bytes for its 6 letters.
    EXPECT_EQ(reply.size(), 38u);
}

// Each ping carries its own number, so a lost, doubled or swapped reply is caught at its index.
// The burst is only some 6 KB, far below the 64 KiB a Linux pipe holds by default, so writing all
// of it before reading any reply does not stall.
TEST_F(MessageLoop, BurstOfRequestsIsAnsweredInOrder) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    std::string burst;
    for (int i = 0; i < 200; ++i) {
        burst += frameOf(json({{"type", "ping"}, {"data", std::to_string(i)}}).dump());
    }
    // A failing request at the end must keep its place in the queue as well.
    burst += frameOf(R"({"type":"nope"})");
    ASSERT_TRUE(host.writeRaw(burst));
    host.closeInput();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(host.readReply(), json({{"data", std::to_string(i)}, {"success", true}})) << i;
    }
    EXPECT_EQ(host.readFrame().value_or(""), error("ERR_UNKNOWN_TYPE"));
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
}

// With 48 MiB of address space the host can run, which the first ping proves, but cannot get a
// buffer for a 64 MiB body. The length is legal, so the reply must name memory and not size. No
// body is sent, so the error has to come from the attempt to allocate.
TEST_F(MessageLoop, BufferThatCannotBeAllocatedEndsTheLoop) {
#ifdef ZOLVANE_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit allows";
#endif
    HostOptions options;
    options.addressSpaceLimit = 48ull << 20;
    HostProcess host(ZOLVANE_HOST_PATH, dir.path(), options);
    EXPECT_EQ(host.call({{"type", "ping"}}), json({{"data", nullptr}, {"success", true}}));
    host.writeRaw(lengthBytes(67108864));
    EXPECT_EQ(host.readFrame().value_or("<none>"), error("ERR_OUT_OF_MEMORY"));
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string all;
    // Reserving the full size avoids regrowing and copying a string that reaches 60 million bytes
    // in the test below.
    all.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        all += piece;
    }
    return all;
}

// Nesting is refused as soon as it passes the limit, so a frame of brackets costs little
// more than the frame itself; the host answers and serves the next request.
TEST_F(MessageLoop, HostileNestingIsRefusedWithinALittleMoreMemoryThanTheFrame) {
#ifdef ZOLVANE_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit allows";
#endif
    HostOptions options;
    // 256 MiB is four times the largest frame, so there is room for the frame itself but not for a
    // tree with a node for each of tens of millions of brackets.
    options.addressSpaceLimit = 256ull << 20;
    HostProcess host(ZOLVANE_HOST_PATH, dir.path(), options);
    // Twice 31 million is 62 million bytes, below the 67108864 limit. The brackets of this input
    // balance, so it is valid JSON and only its depth can be the reason for the refusal.
    const std::size_t depth = 31'000'000;
    // One host takes all three inputs in turn, so memory it failed to give back after one would
    // count against the limit during the next. The third nests objects instead of arrays: 12
    // million pieces of 5 bytes.
    for (const std::string& hostile :
         {std::string(67108864, '['), std::string(depth, '[') + std::string(depth, ']'),
          repeated(R"({"a":)", 12'000'000)}) {
        ASSERT_TRUE(host.sendMessage(hostile));
        EXPECT_EQ(host.readFrame(60s).value_or("<none>"), error("ERR_PARSE_ERROR"));
        EXPECT_EQ(host.call({{"type", "ping"}}), json({{"data", nullptr}, {"success", true}}));
    }
    host.closeInput();
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
}

// The size this process is granted for a new pipe of its own (what the host, started by the
// same user, can have as well), or 0 when that is no more than a pipe has anyway.
int grantablePipeSize() {
    std::ifstream limit("/proc/sys/fs/pipe-max-size");
    int size = 0;
    limit >> size;
    int fds[2];
    // When the limit cannot be read, size stays 0 and no pipe is made, so this early return leaves
    // no descriptor open.
    if (size <= 0 || ::pipe(fds) != 0) {
        return 0;
    }
    // Both steps must hold: the pipe starts out smaller than the limit, and the system agrees to
    // enlarge it. With a limit of 1048576 and a pipe of 65536 the result is 1048576; with a limit
    // of 65536 it is 0.
    const int granted =
        ::fcntl(fds[0], F_GETPIPE_SZ) < size && ::fcntl(fds[0], F_SETPIPE_SZ, size) >= 0 ? size : 0;
    ::close(fds[0]);
    ::close(fds[1]);
    return granted;
}

TEST_F(MessageLoop, FramePipesAreEnlargedToTheSystemsLargestSize) {
    const int largest = grantablePipeSize();
    // Without a size that differs from the default, an enlarged pipe could not be told from an
    // untouched one.
    if (largest == 0) {
        GTEST_SKIP() << "this user may not enlarge a pipe here";
    }
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    // The answered ping shows that the host is up and serving before its pipes are measured;
    // measuring right after the start could come too early.
    ASSERT_EQ(host.call({{"type", "ping"}}), json({{"data", nullptr}, {"success", true}}));
    EXPECT_EQ(host.pipeSizes(), std::make_pair(largest, largest));
}

// The preloaded library prints inside the host process. Stray output between frames would be read
// as a length and ruin the stream, so the replies must stay exact while the noise turns up on
// standard error.
TEST_F(MessageLoop, PrintingOnDescriptorOneNeverReachesTheFrames) {
    HostOptions options;
    options.env = {{"LD_PRELOAD", NOISY_PRELOAD_PATH},
                   // The preloaded library comes ahead of the sanitizer runtime on purpose.
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    HostProcess host(ZOLVANE_HOST_PATH, dir.path(), options);
    EXPECT_EQ(host.call({{"type", "ping"}, {"data", "clean"}}),
              json({{"data", "clean"}, {"success", true}}));
    host.closeInput();
    EXPECT_TRUE(host.outputEndsCleanly());
    EXPECT_EQ(host.waitExit(), 0);
    const std::string err = host.stderrText();
    // Finding both marks also proves that the library was really loaded; otherwise the clean
    // frames would prove nothing.
    EXPECT_NE(err.find("NOISE-ON-FD1"), std::string::npos) << err;
    EXPECT_NE(err.find("NOISE-FROM-STDIO"), std::string::npos) << err;
}

// The reading end is closed before the request is sent, so the reply has nowhere to go. A write to
// such a pipe raises SIGPIPE, which by default kills the process; status 0 requires that the host
// survives it and ends normally.
TEST_F(MessageLoop, BrowserGoneEndsTheHostWithStatusZero) {
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    host.closeOutput();
    host.send({{"type", "ping"}});
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
}

}  // namespace
}  // namespace zolvane::test

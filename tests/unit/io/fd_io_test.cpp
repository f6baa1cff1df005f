// Exact reads and writes and the frame's length, on real pipes and files: short transfers,
// interrupted calls, the end of the input and failures must each come out as what they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "io/fd_io.h"
#include "io/frame.h"
#include "io/unique_fd.h"

namespace zolvane {
namespace {

// The tests push bytes through kernel pipes, or try to read an open directory, and check both what
// was delivered and how the call says it ended. `Pipe` owns both descriptors, and closing the
// write end is what makes the reader see the end of the input. Where a transfer must block or
// arrive in pieces, a second thread works the other end and is joined before its results are
// compared. `lengthBytes` copies a FrameSize as it lies in memory, so the expected frame headers
// follow the machine's byte order.
struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            readEnd = UniqueFd(fds[0]);
            writeEnd = UniqueFd(fds[1]);
        }
    }
};

// A pipe whose writer sent `bytes` and is closed.
UniqueFd inputOf(const std::string& bytes) {
    // Nobody reads yet while this writes, so `bytes` has to fit in the pipe's buffer; a longer
    // input would block here for good.
    Pipe pipe;
    EXPECT_TRUE(writeFully(pipe.writeEnd.get(), bytes.data(), bytes.size()));
    return std::move(pipe.readEnd);
}

std::string lengthBytes(FrameSize length) {
    return std::string(reinterpret_cast<const char*>(&length), sizeof length);
}

TEST(ReadFully, GathersPiecesUntilTheSizeAndStopsThere) {
    Pipe pipe;
    std::thread writer([&] {
        // The pieces make 2 + 1 + 4 + 3 = 10 bytes: the first three fill the 7-byte buffer exactly
        // and "hij" is left over. The pauses let the reader meet them one at a time.
        for (const char* piece : {"ab", "c", "defg", "hij"}) {
            ASSERT_TRUE(writeFully(pipe.writeEnd.get(), piece, std::strlen(piece)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The second read asks for 7 bytes and only 3 remain, so it can return only once the write
        // end is closed.
        pipe.writeEnd.close();
    });
    char buffer[7];
    const ReadCount first = readFully(pipe.readEnd.get(), buffer, sizeof buffer);
    EXPECT_EQ(first.bytes, 7u);
    EXPECT_FALSE(first.failed);
    EXPECT_EQ(std::string(buffer, 7), "abcdefg");
    // Nothing past the size was taken: the rest is still there, then the end.
    const ReadCount rest = readFully(pipe.readEnd.get(), buffer, sizeof buffer);
    writer.join();
    EXPECT_EQ(std::string(buffer, rest.bytes), "hij");
    EXPECT_FALSE(rest.failed);
}

TEST(ReadFully, TellsAFailureFromTheEnd) {
    // A directory opens for reading, but read(2) on it fails, which gives a real error without any
    // mock.
    const UniqueFd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory);
    char buffer[4];
    const ReadCount got = readFully(directory.get(), buffer, sizeof buffer);
    EXPECT_TRUE(got.failed);
    EXPECT_EQ(got.bytes, 0u);

    // The byte count is 0 here as well, so `failed` alone separates the two outcomes.
    const UniqueFd empty = inputOf("");
    const ReadCount ended = readFully(empty.get(), buffer, sizeof buffer);
    EXPECT_FALSE(ended.failed);
    EXPECT_EQ(ended.bytes, 0u);
}

void ignoreSignal(int) {}

// A signal that lands while the call is blocked makes read(2) fail with EINTR; the loop must
// carry on and still deliver every byte.
TEST(ReadFully, CarriesOnAfterAnInterruptedRead) {
    struct sigaction action {};
    action.sa_handler = &ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked read is interrupted
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    Pipe pipe;
    // The signal is aimed at this thread; one sent to the whole process could be handled by the
    // writer and leave the read undisturbed.
    const pthread_t reader = ::pthread_self();
    std::thread writer([&] {
        ASSERT_TRUE(writeFully(pipe.writeEnd.get(), "12", 2));
        // By now the reader should have taken "12" and be blocked waiting for two more bytes. "34"
        // follows the signal only after another pause, so the read has to be resumed to get it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(writeFully(pipe.writeEnd.get(), "34", 2));
    });
    char buffer[4];
    const ReadCount got = readFully(pipe.readEnd.get(), buffer, sizeof buffer);
    // Join before the old handler returns: SIGUSR1 under its default action would end the process.
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_FALSE(got.failed);
    EXPECT_EQ(std::string(buffer, got.bytes), "1234");
}

TEST(WriteFully, RefusesWhenTheReaderHasGone) {
    // By default SIGPIPE would kill the test program; ignored, it leaves write(2) to fail with
    // EPIPE.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.readEnd.close();
    EXPECT_FALSE(writeFully(pipe.writeEnd.get(), "x", 1));
    std::signal(SIGPIPE, previous);
}

TEST(WriteFully, WritesMoreThanThePipeHoldsAtOnce) {
    Pipe pipe;
    const std::string big(1 << 20, 'q');
    std::string received;
    std::thread reader([&] {
        readToEnd(pipe.readEnd.get(),
                  [&](const char* bytes, std::size_t count) { received.append(bytes, count); });
    });
    EXPECT_TRUE(writeFully(pipe.writeEnd.get(), big.data(), big.size()));
    // `readToEnd` returns only at the end of the input, so joining before this close would
    // deadlock.
    pipe.writeEnd.close();
    reader.join();
    EXPECT_EQ(received, big);
}

TEST(ReadToEnd, ReportsAFailedRead) {
    const UniqueFd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory);
    std::size_t consumed = 0;
    EXPECT_FALSE(
        readToEnd(directory.get(), [&](const char*, std::size_t count) { consumed += count; }));
    EXPECT_EQ(consumed, 0u);
}

struct LengthCase {
    const char* name;
    std::string input;
    LengthRead outcome;
    FrameSize length;
};

class FrameLengthOf : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLengthOf, Input) {
    const UniqueFd input = inputOf(GetParam().input);
    // No case expects 12345, so a successful read that forgot to store the length would show, even
    // for "Zero".
    FrameSize length = 12345;
    EXPECT_EQ(readFrameLength(input.get(), length), GetParam().outcome);
    if (GetParam().outcome == LengthRead::read) {
        EXPECT_EQ(length, GetParam().length);
    }
}

// No byte at all is `ended`, while one to three bytes of a length are `cut`. "ThreeBytes" passes
// its size because the zeros would otherwise end the string. "Largest" is far above
// MAX_INCOMING_FRAME and is still `read`: the limit is not applied at this step.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FrameLengthOf,
    ::testing::Values(LengthCase{"Nothing", "", LengthRead::ended, 0},
                      LengthCase{"OneByte", "\x01", LengthRead::cut, 0},
                      LengthCase{"ThreeBytes", std::string("\x01\x00\x00", 3), LengthRead::cut, 0},
                      LengthCase{"Zero", lengthBytes(0), LengthRead::read, 0},
                      LengthCase{"TheLimit", lengthBytes(MAX_INCOMING_FRAME) + "more",
                                 LengthRead::read, 67108864},
                      LengthCase{"Largest", lengthBytes(0xFFFFFFFFu), LengthRead::read,
                                 0xFFFFFFFFu}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteFrame, IsTheNativeLengthThenTheMessage) {
    Pipe pipe;
    ASSERT_TRUE(writeFrame(pipe.writeEnd.get(), "{\"a\":1}"));
    ASSERT_TRUE(writeFrame(pipe.writeEnd.get(), ""));
    pipe.writeEnd.close();
    std::string all;
    readToEnd(pipe.readEnd.get(),
              [&](const char* bytes, std::size_t count) { all.append(bytes, count); });
    // The first message is 7 bytes long; the empty one still gets its header, a zero length with
    // nothing after it.
    EXPECT_EQ(all, lengthBytes(7) + "{\"a\":1}" + lengthBytes(0));
}

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
    Pipe pipe;
    const int fd = pipe.readEnd.get();
    UniqueFd moved(std::move(pipe.readEnd));
    EXPECT_FALSE(pipe.readEnd);
    EXPECT_EQ(moved.get(), fd);
    EXPECT_EQ(moved.close(), 0);
    EXPECT_FALSE(moved);
    // A repeated close has nothing left to close and reports success.
    EXPECT_EQ(moved.close(), 0);
    // fcntl fails on a number that is no longer open, which shows that the first close reached the
    // kernel.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_FALSE(UniqueFd(-1));
}

}  // namespace
}  // namespace zolvane

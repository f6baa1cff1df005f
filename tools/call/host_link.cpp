/*
 * Runs a host program as a child process and exchanges length-prefixed messages with it over two
 * pipes, one to its standard input and one from its standard output. The constructor starts the
 * child; sending and receiving then use the pipe ends kept here. finish() closes both ends and
 * collects the exit status, and the destructor calls it too, so destruction waits for the child.
 */
#include "call/host_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "io/fd_io.h"
#include "io/frame.h"

namespace zolvane::call {

HostLink::HostLink(const std::string& path) {
    // A host that exits early must show as a failed write, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    // Close-on-exec keeps the original descriptors out of the host; the dup2 copies lose the flag
    // and survive exec.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0) {
            ::_exit(126);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    pid_ = pid;
    toHost_ = UniqueFd(in[1]);
    fromHost_ = UniqueFd(out[0]);
}

HostLink::~HostLink() { finish(); }

bool HostLink::send(std::string_view message) {
    return toHost_ && writeFrame(toHost_.get(), message);
}

std::optional<std::string> HostLink::receive() {
    FrameSize length = 0;
    if (!fromHost_ || readFrameLength(fromHost_.get(), length) != LengthRead::read) {
        return std::nullopt;
    }
    std::string message(length, '\0');
    if (readFully(fromHost_.get(), message.data(), length).bytes != length) {
        return std::nullopt;
    }
    return message;
}

namespace {

// Reads exactly `size` bytes unless `deadline` passes (`late`) or the input ends first.
bool readBy(int fd, char* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline,
            bool& late) {
    std::size_t got = 0;
    while (got < size) {
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        // Only a timeout is late; a poll error or the end of input fails with `late` false.
        late = polled == 0;
        if (polled <= 0) return false;
        const ssize_t n = readSome(fd, buffer + got, size - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<std::string> HostLink::receiveBy(std::chrono::steady_clock::time_point deadline,
                                               FrameSize maxLength, bool& late) {
    late = false;
    char prefix[sizeof(FrameSize)];
    if (!fromHost_ || !readBy(fromHost_.get(), prefix, sizeof prefix, deadline, late)) {
        return std::nullopt;
    }
    FrameSize length = 0;
    std::memcpy(&length, prefix, sizeof length);
    // Checked before the buffer is allocated, so the prefix cannot demand more memory than the
    // caller allows.
    if (length > maxLength) return std::nullopt;
    std::string message(length, '\0');
    if (!readBy(fromHost_.get(), message.data(), length, deadline, late)) return std::nullopt;
    return message;
}

int HostLink::kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    return finish();
}

int HostLink::finish() {
    // Closed before the wait: a host that reads until end of input would otherwise never exit, and
    // waitpid would block.
    toHost_.close();
    fromHost_.close();
    if (pid_ <= 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            pid_ = -1;
            return -1;
        }
    }
    pid_ = -1;
    // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137. With pid_
    // reset, a second call returns -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zolvane::call

/*
 * Forks the host, runs it with two pipes as its standard input and output, and keeps the parent's
 * ends in toHost_ and fromHost_. send() and receive() move one frame each, and finish() ends the
 * talk and collects the exit status. A failed constructor leaves pid_ at -1.
 */
#include "call/host_link.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "io/fd_io.h"
#include "io/frame.h"

namespace zolvane::call {

HostLink::HostLink(const std::string& path) {
    // A host that exits early must show as a failed write, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    // A failed exec still counts as started: it shows later as the end of the host's output and
    // status 127.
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

int HostLink::finish() {
    // Closing comes before waiting: a host reading its input until the end would otherwise never
    // exit, and waitpid would block forever.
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
    // Makes a second call, such as the destructor's, return -1 without waiting again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zolvane::call

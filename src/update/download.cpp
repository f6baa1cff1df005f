#include "update/download.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "io/fd_io.h"
#include "io/unique_fd.h"

namespace zolvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int EXIT_CANNOT_RUN = 127;

struct CurlArguments {
    std::string connectSeconds;
    std::string totalSeconds;
    std::string maxBytes;
};

// Runs in the forked child: only async-signal-safe calls until the image is replaced.
[[noreturn]] void runCurl(const char* url, int bodyPipe, const CurlArguments& arguments) {
    // Descriptor 0 is the browser's request channel: the tool must not read from it. The reply
    // channel is close-on-exec; descriptor 1 becomes the pipe the body goes to.
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(bodyPipe, STDOUT_FILENO) < 0) {
        ::_exit(EXIT_CANNOT_RUN);
    }
    // "--" ends the options: a URL that begins with "-" stays a URL. The tool's own limits end
    // it with a message on standard error; the parent enforces them in any case.
    ::execlp("curl", "curl", "-fsSL", "--connect-timeout", arguments.connectSeconds.c_str(),
             "--max-time", arguments.totalSeconds.c_str(), "--max-filesize",
             arguments.maxBytes.c_str(), "--", url, static_cast<char*>(nullptr));
    ::_exit(EXIT_CANNOT_RUN);
}

// Copies the body from the pipe to `output` until the tool closes the pipe. False as soon as
// the deadline passes or the body grows past the limit.
bool receiveBody(int bodyPipe, int output, std::uint64_t maxBytes, Clock::time_point deadline) {
    std::uint64_t received = 0;
    char block[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd ready{bodyPipe, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return false;
        }
        const ssize_t n = readSome(bodyPipe, block, sizeof block);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        received += static_cast<std::uint64_t>(n);
        if (received > maxBytes || !writeFully(output, block, static_cast<std::size_t>(n))) {
            return false;
        }
    }
}

}  // namespace

bool downloadFile(const std::string& url, int output, const DownloadLimits& limits) {
    const auto deadline = Clock::now() + std::chrono::seconds(limits.totalSeconds);
    const CurlArguments arguments{std::to_string(limits.connectSeconds),
                                  std::to_string(limits.totalSeconds),
                                  std::to_string(limits.maxBytes)};
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        runCurl(url.c_str(), writeEnd.get(), arguments);
    }
    writeEnd.close();
    const bool received = receiveBody(readEnd.get(), output, limits.maxBytes, deadline);
    if (!received) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return received && waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zolvane

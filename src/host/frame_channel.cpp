#include "host/frame_channel.h"

#include <fcntl.h>
#include <unistd.h>
#include <charconv>

#include "io/fd_io.h"
#include "io/unique_fd.h"

namespace zolvane {
namespace {

int frameFd = STDOUT_FILENO;

// The largest pipe an unprivileged process may ask for; 0 when it cannot be read. Read without
// a stream: the first stream of a process sets up the C++ locales, a cost paid at every start.
int pipeMaxSize() {
    const UniqueFd limit(::open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC));
    char text[32];
    const ssize_t length = limit ? readSome(limit.get(), text, sizeof text) : -1;
    int size = 0;
    if (length <= 0 || std::from_chars(text, text + length, size).ec != std::errc{}) {
        return 0;
    }
    return size;
}

// A user past the system's budget of pipe memory is refused the maximum but may still get
// a smaller size, so the size halves until one is granted or no gain is left.
void enlargePipe(int fd, int size) {
    const int current = ::fcntl(fd, F_GETPIPE_SZ);
    for (; current > 0 && size > current; size /= 2) {
        if (::fcntl(fd, F_SETPIPE_SZ, size) >= 0) {
            return;
        }
    }
}

}  // namespace

void protectFrameChannel() {
    // Close-on-exec: a child (the download tool) must never reach the browser's channel.
    const int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (channel < 0) {
        return;
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0) {
            // Descriptor 1 still reaches the browser; keep writing frames there.
            if (devNull >= 0) {
                ::close(devNull);
            }
            ::close(channel);
            return;
        }
        ::close(devNull);
    }
    frameFd = channel;
}

void enlargeFramePipes() {
    const int size = pipeMaxSize();
    enlargePipe(STDIN_FILENO, size);
    enlargePipe(frameFd, size);
}

int frameOutputFd() { return frameFd; }

void useFrameOutput(int fd) { frameFd = fd; }

}  // namespace zolvane

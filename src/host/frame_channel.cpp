#include "host/frame_channel.h"

#include <fcntl.h>
#include <unistd.h>

namespace zolvane {
namespace {

int frameFd = STDOUT_FILENO;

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

int frameOutputFd() { return frameFd; }

void useFrameOutput(int fd) { frameFd = fd; }

}  // namespace zolvane

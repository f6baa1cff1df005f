#include "update/download.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

namespace zolvane {
namespace {

constexpr int EXIT_CANNOT_RUN = 127;

// Runs in the forked child: only async-signal-safe calls until the image is replaced.
[[noreturn]] void runCurl(const char* url, const char* outputPath) {
    // Descriptor 0 is the browser's request channel: the tool must not read from it. The reply
    // channel is close-on-exec, and descriptor 1 already leads to standard error.
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) < 0) {
        ::_exit(EXIT_CANNOT_RUN);
    }
    if (devNull != STDIN_FILENO) {
        ::close(devNull);
    }
    // "--" ends the options: a URL that begins with "-" stays a URL.
    ::execlp("curl", "curl", "-fsSL", "-o", outputPath, "--", url, static_cast<char*>(nullptr));
    ::_exit(EXIT_CANNOT_RUN);
}

}  // namespace

bool downloadFile(const std::string& url, const std::string& outputPath) {
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        runCurl(url.c_str(), outputPath.c_str());
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zolvane

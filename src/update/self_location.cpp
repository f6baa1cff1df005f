#include "update/self_location.h"

#include <unistd.h>

namespace zolvane {
namespace {

std::string readExecutableLink() {
    char buffer[1024];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Read once: after an update has replaced the file, the kernel names the old image
// "<path> (deleted)", which is not where the browser starts the host.
const std::string& executablePathAtFirstUse() {
    static const std::string path = readExecutableLink();
    return path;
}

}  // namespace

void rememberExecutablePath() { executablePathAtFirstUse(); }

std::string getCurrentExecutablePath() { return executablePathAtFirstUse(); }

std::pair<std::string, std::string> getPlatformAndArch() { return {"linux", "x64"}; }

}  // namespace zolvane

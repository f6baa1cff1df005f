#include "update/self_location.h"

#include <unistd.h>

namespace zolvane {

std::string getCurrentExecutablePath() {
    char buffer[1024];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::pair<std::string, std::string> getPlatformAndArch() { return {"linux", "x64"}; }

}  // namespace zolvane

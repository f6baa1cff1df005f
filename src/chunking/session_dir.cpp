/*
 * Builds a session's path by vetting the per-user directory first and only then appending the
 * cleaned id; an empty string carries a failure to the caller.
 */
#include "chunking/session_dir.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

namespace zolvane {
namespace {

std::string sessionDirPath() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    // With uid 1000, "/var/tmp/" gives "/var/tmp/zolvane-sessions-1000"; a lone "/" leaves an
    // empty base, and the path is still absolute.
    if (base.back() == '/') {
        base.pop_back();
    }
    return base + "/zolvane-sessions-" + std::to_string(::getuid());
}

bool keptInFileName(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

std::string getSessionDir() {
    std::string path = sessionDirPath();
    struct stat status {};
    // lstat reports a link itself, where stat would report its target.
    if (::lstat(path.c_str(), &status) != 0) {
        return ::mkdir(path.c_str(), 0700) == 0 ? path : std::string();
    }
    // A link is refused even when it leads to a directory of the user: whoever could plant it
    // could point it elsewhere later.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
        return {};
    }
    ::chmod(path.c_str(), 0700);
    return path;
}

std::string getSessionFilePath(std::string_view sessionId) {
    std::string dir = getSessionDir();
    if (dir.empty()) {
        return {};
    }
    std::string name = sessionId.empty() ? "_" : std::string(sessionId);
    for (char& c : name) {
        // Dots and slashes are replaced too: "../a" becomes "___a", a single name inside the
        // directory.
        if (!keptInFileName(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return dir + "/chunked_session_" + name + ".json";
}

}  // namespace zolvane

/*
 * Walks the session directory once and deletes prefixed regular files whose modification time lies
 * more than SESSION_LIFETIME before the wall clock. No failure is reported: a file that cannot be
 * examined or removed is simply left in place.
 */
#include "chunking/session_file_expiry.h"

#include <sys/stat.h>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "chunking/session_dir.h"

namespace zolvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view SESSION_FILE_PREFIX = "chunked_session_";

std::chrono::system_clock::time_point modificationTime(const struct stat& status) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

}  // namespace

void cleanupExpiredSessionFiles(const Clock& clock) {
    const std::string dir = getSessionDir();
    if (dir.empty()) {
        return;
    }
    // Read once, so one moment judges every file; a file touched during the walk gets a negative
    // age and stays.
    const auto now = clock.wallNow();
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from `error`, which ends the loop, so trouble with one file does not stop the
        // walk.
        std::error_code ignored;
        if (!it->is_regular_file(ignored) ||
            !it->path().filename().native().starts_with(SESSION_FILE_PREFIX)) {
            continue;
        }
        struct stat status {};
        if (::stat(it->path().c_str(), &status) == 0 &&
            now - modificationTime(status) > SESSION_LIFETIME) {
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace zolvane

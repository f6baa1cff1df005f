/*
 * Reads files and directories for the tests; an unreadable file and a failed stat() give an empty
 * or zero result, while listing a missing directory throws.
 */
#include "support/file_checks.h"

#include <sys/stat.h>
#include <fstream>
#include <sstream>

namespace zolvane::test {

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> namesIn(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat status {};
    // The mask drops the file type: 0100600 becomes 0600.
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

}  // namespace zolvane::test

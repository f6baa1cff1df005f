/*
 * Reads whole files and writes files and directories so that they appear under their final name
 * only when complete. Both kinds of write fill a hidden temporary beside the target and then
 * rename it, which needs the two on one file system. createDirectoryWhole combines the other
 * helpers: staging directory, files written into it, then publication.
 */
#include "devcsp/common/file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "io/fd_io.h"

namespace devcsp {
namespace {

namespace fs = std::filesystem;

std::string describe(const fs::path& path, int err) {
    return path.string() + ": " + std::strerror(err);
}

// mkstemp/mkdtemp want a writable template ending in XXXXXX.
std::vector<char> tempTemplate(const fs::path& dir, const std::string& stem) {
    const std::string text = (dir / ("." + stem + "-XXXXXX")).string();
    // The range takes in the terminating NUL, which mkstemp and mkdtemp need.
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

}  // namespace

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // An empty file gives an empty string, which callers can tell from the nullopt of a file that
    // would not open.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return data;
}

bool makePrivateDirs(const fs::path& dir, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
        return true;
    }
    // Parents are made first, by recursion. The comparison with dir stops it at the root, whose
    // parent path is itself.
    if (dir.has_parent_path() && dir.parent_path() != dir &&
        !makePrivateDirs(dir.parent_path(), error)) {
        return false;
    }
    // EEXIST is accepted because another process may create the directory after the test above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = describe(dir, errno);
        return false;
    }
    return true;
}

std::optional<fs::path> makeStagingDir(const fs::path& parent, std::string& error) {
    std::vector<char> temp = tempTemplate(parent, "new");
    if (::mkdtemp(temp.data()) == nullptr) {
        error = describe(parent, errno);
        return std::nullopt;
    }
    return fs::path(temp.data());
}

bool publishStagingDir(const fs::path& staging, const fs::path& target, bool& taken,
                       std::string& error) {
    taken = false;
    if (::rename(staging.c_str(), target.c_str()) == 0) {
        return true;
    }
    // errno is read before remove_all, which may overwrite it.
    taken = errno == EEXIST || errno == ENOTEMPTY;
    error = describe(target, errno);
    std::error_code ec;
    fs::remove_all(staging, ec);
    return false;
}

bool writeFileAtomic(const fs::path& path, std::string_view data, mode_t mode, std::string& error) {
    std::vector<char> temp = tempTemplate(path.parent_path(), path.filename().string());
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = describe(path, errno);
        return false;
    }
    // Holds the first failure, so a later close cannot hide its cause. Mode and fsync come before
    // the rename, so the final name does not show a file with the wrong mode or with data not yet
    // flushed.
    int err = 0;
    if (::fchmod(fd, mode) != 0 || !zolvane::writeFully(fd, data.data(), data.size()) ||
        ::fsync(fd) != 0) {
        err = errno;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err == 0 && ::rename(temp.data(), path.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        error = describe(path, err);
        ::unlink(temp.data());
        return false;
    }
    return true;
}

bool createDirectoryWhole(const std::filesystem::path& parent, const std::filesystem::path& target,
                          const std::vector<NewFile>& files, const std::string& takenMessage,
                          std::string& error) {
    std::error_code ec;
    // This early test only saves work; a target created later is caught by the rename in
    // publishStagingDir.
    if (std::filesystem::exists(target, ec)) {
        error = takenMessage;
        return false;
    }
    const auto staging = makeStagingDir(parent, error);
    if (!staging) {
        return false;
    }
    for (const NewFile& file : files) {
        if (!writeFileAtomic(*staging / file.name, file.data, file.mode, error)) {
            // Before publication the cleanup is done here; afterwards publishStagingDir removes
            // the staging directory itself when it fails.
            std::filesystem::remove_all(*staging, ec);
            return false;
        }
    }
    bool taken = false;
    if (!publishStagingDir(*staging, target, taken, error)) {
        if (taken) {
            error = takenMessage;
        }
        return false;
    }
    return true;
}

}  // namespace devcsp

#include "update/install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <exception>
#include <utility>

#include "io/fd_io.h"
#include "io/unique_fd.h"

namespace zolvane {
namespace {

constexpr mode_t EXECUTABLE_MODE = 0755;

// Removes a file of the install (the new program, the backup) unless it is kept.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

// Makes the rename durable; the content itself was synced before it.
void syncDirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    const UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

// Each failed attempt means that another host updating at this moment has gone a step further;
// a handful of hosts at once needs a few attempts at most.
constexpr int BACKUP_LINK_ATTEMPTS = 16;

// The backup is a second name of the old program, so the program never leaves its path. A
// backup that an interrupted run left, or that another host updating at this moment just made,
// is replaced. Another host may also rename its new program over the executable and remove its
// backup between the look-up of the executable's path and the link: the program looked up has
// then lost its last name and the link fails with ENOENT, so it is tried again with what the
// path names now. Only an executable that is really gone ends the install.
bool linkBackup(const std::string& executablePath, const std::string& backupPath) {
    for (int attempt = 0; attempt < BACKUP_LINK_ATTEMPTS; ++attempt) {
        if (::unlink(backupPath.c_str()) != 0 && errno != ENOENT) {
            return false;
        }
        if (::link(executablePath.c_str(), backupPath.c_str()) == 0) {
            return true;
        }
        if (errno == ENOENT) {
            struct stat status {};
            if (::lstat(executablePath.c_str(), &status) != 0) {
                return false;
            }
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool install(const Bytes& content, const std::string& executablePath) {
    std::string pattern = executablePath + ".install-XXXXXX";
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        return false;
    }
    TemporaryFile temporary(std::move(pattern));
    if (!writeFully(fd.get(), content.data(), content.size()) ||
        ::fchmod(fd.get(), EXECUTABLE_MODE) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0) {
        return false;
    }
    const std::string backupPath = executablePath + ".backup";
    if (!linkBackup(executablePath, backupPath)) {
        return false;
    }
    const TemporaryFile backup(backupPath);
    // One step from the old program to the new one: the path never names nothing.
    if (::rename(temporary.path().c_str(), executablePath.c_str()) != 0) {
        return false;
    }
    temporary.keep();
    syncDirectoryOf(executablePath);
    return true;
}

}  // namespace

bool installVerifiedData(const Bytes& content, const std::string& executablePath) {
    try {
        return install(content, executablePath);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace zolvane

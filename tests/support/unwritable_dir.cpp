/*
 * Blocks changes in a directory by the immutable attribute for root and by mode 0555 for other
 * users, then tries to create a file and counts as active only if that is refused. What was
 * changed is remembered in immutable_ and oldMode_, so the destructor undoes just that, even if
 * the probe showed no effect.
 */
#include "support/unwritable_dir.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace zolvane::test {
namespace {

// Reads the flags first and changes a single bit, so the directory's other attributes survive.
bool setImmutable(const std::filesystem::path& dir, bool on, std::string& why) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot open the directory: ") + std::strerror(errno);
        return false;
    }
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!done) {
        // The message is built before close(), which could change errno.
        why = std::string("the immutable attribute cannot be set here: ") + std::strerror(errno);
    }
    ::close(fd);
    return done;
}

// The technique must be seen to work: a file that can still be created proves it did not.
bool refusesNewFiles(const std::filesystem::path& dir) {
    const std::string probe = (dir / ".write-probe").string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return true;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
}

}  // namespace

UnwritableDir::UnwritableDir(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::geteuid() == 0) {
        immutable_ = setImmutable(dir_, true, whyNot_);
        if (!immutable_) {
            return;
        }
    } else {
        struct stat status {};
        if (::stat(dir_.c_str(), &status) != 0 || ::chmod(dir_.c_str(), 0555) != 0) {
            whyNot_ = std::string("chmod failed: ") + std::strerror(errno);
            return;
        }
        // Set only after chmod succeeded; empty means there is no mode to restore. The mask drops
        // the file type bits.
        oldMode_ = status.st_mode & 07777;
    }
    active_ = refusesNewFiles(dir_);
    if (!active_) {
        whyNot_ = immutable_ ? "the directory still takes new files although it is immutable"
                             : "the directory still takes new files although it has mode 0555";
    }
}

UnwritableDir::~UnwritableDir() {
    std::string ignored;
    if (immutable_) {
        // An immutable directory cannot be deleted, so this object must be destroyed before a
        // TempDir that holds the directory.
        setImmutable(dir_, false, ignored);
    }
    if (oldMode_) {
        ::chmod(dir_.c_str(), *oldMode_);
    }
}

}  // namespace zolvane::test

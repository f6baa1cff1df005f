/*
 * Runs a program on two pipes, moves length-prefixed frames over them and reads the program's
 * costs from /proc. A caller writes to in() and reads from out() with the helpers here, which loop
 * over short transfers and interrupted calls until the whole length is through or the descriptor
 * ends or fails. The /proc figures have to be taken before finish(), which reaps the process and
 * sets pid_ to -1.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace bench {
namespace {

// The first number after `key` in a /proc file of "key value" lines, or 0.
std::uint64_t procField(const std::string& path, std::string_view key) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // The callers' keys include the colon, so a longer field name cannot match. std::stoull
        // skips the blanks and stops at the unit: "VmHWM:  2048 kB" gives 2048.
        if (line.compare(0, key.size(), key) == 0) {
            return std::stoull(line.substr(key.size()));
        }
    }
    return 0;
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) { return writeAllv(fd, {bytes}); }

bool writeAllv(int fd, const std::vector<std::string_view>& parts) {
    std::vector<iovec> vectors;
    for (std::string_view part : parts) {
        // Empty parts are dropped because a writev of nothing but empty parts returns 0, which the
        // loop below takes for a failure.
        if (!part.empty()) vectors.push_back({const_cast<char*>(part.data()), part.size()});
    }
    std::size_t first = 0;
    while (first < vectors.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(vectors.size() - first, IOV_MAX));
        const ssize_t put = ::writev(fd, vectors.data() + first, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        auto left = static_cast<std::size_t>(put);
        // Skips the parts written whole, then trims the one cut short. With parts of 4, 100 and 50
        // bytes and 60 written, the first is passed, 56 are left, and the second resumes at byte
        // 56 with 44 to go.
        while (first < vectors.size() && left >= vectors[first].iov_len) {
            left -= vectors[first].iov_len;
            ++first;
        }
        if (left > 0) {
            vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
            vectors[first].iov_len -= left;
        }
    }
    return true;
}

bool readAll(int fd, char* buffer, std::size_t length) {
    while (length > 0) {
        const ssize_t got = ::read(fd, buffer, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        buffer += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool readFrame(int fd, std::string& body, std::uint32_t limit) {
    std::uint32_t length = 0;
    // The limit is checked before the resize, so an oversized length allocates nothing and leaves
    // body as it was.
    if (!readAll(fd, reinterpret_cast<char*>(&length), sizeof length) || length > limit) {
        return false;
    }
    body.resize(length);
    return readAll(fd, body.data(), length);
}

std::string frameHeader(std::size_t length) {
    const auto value = static_cast<std::uint32_t>(length);
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

Child::Child(const std::string& program) {
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the original pipe ends out of the new program; dup2's copies on 0 and 1
    // lack the flag and survive. A child still holding the write end of its own input would not
    // see that input end.
    if (::pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::dup2(null, 2);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
}

Child::~Child() { finish(); }

double Child::cpuSeconds() const {
    // schedstat counts nanoseconds on the CPU, where the tick counts of /proc/<pid>/stat are
    // too coarse for the small documents.
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    // Each entry is one thread, and the sum covers the threads listed at this moment.
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    std::uint64_t nanoseconds = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream file(tasks + "/" + entry->d_name + "/schedstat");
        std::uint64_t onCpu = 0;
        if (file >> onCpu) nanoseconds += onCpu;
    }
    ::closedir(dir);
    return static_cast<double>(nanoseconds) / 1e9;
}

std::uint64_t Child::peakResident() const {
    return procField("/proc/" + std::to_string(pid_) + "/status", "VmHWM:") * 1024;
}

std::uint64_t Child::bytesWritten() const {
    return procField("/proc/" + std::to_string(pid_) + "/io", "wchar:");
}

std::uint64_t Child::resident() const {
    return procField("/proc/" + std::to_string(pid_) + "/status", "VmRSS:") * 1024;
}

std::size_t Child::openDescriptors() const {
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // The descriptor opendir uses belongs to this process, so it does not add to the child's
        // count.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

void Child::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

// Input is closed first, so a program that reads to the end of its input can leave and the wait
// can return. The output pipe stays open until then, letting last writes through. A second call,
// such as the destructor's, returns -1 at once.
int Child::finish() {
    if (pid_ < 0) return -1;
    closeInput();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace bench

// A file descriptor owned by one scope: closed on every path out of it, so nothing leaks a
// descriptor into a child process or the next request. It can be moved, never copied.
#pragma once

#include <unistd.h>

#include <utility>

namespace zolvane {

class UniqueFd {
public:
    UniqueFd() = default;
    // Takes over `fd`; a negative value (a failed open) leaves the owner empty.
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { close(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // The result of close(2): a writer must see a failure that only shows at close.
    int close() noexcept { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

private:
    int fd_ = -1;
};

}  // namespace zolvane

// Makes a directory in which nothing can be created, renamed or removed, even by root, and
// gives it back when destroyed. As root a mode without write permission does not stop
// writes, so there the directory is made immutable (the ext4/tmpfs "i" attribute) instead.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

namespace zolvane::test {

class UnwritableDir {
public:
    explicit UnwritableDir(std::filesystem::path dir);
    ~UnwritableDir();
    UnwritableDir(const UnwritableDir&) = delete;
    UnwritableDir& operator=(const UnwritableDir&) = delete;

    // False when no technique worked here; whyNot() says why, and the test should skip.
    bool active() const { return active_; }
    const std::string& whyNot() const { return whyNot_; }

private:
    std::filesystem::path dir_;
    bool immutable_ = false;
    std::optional<mode_t> oldMode_;
    bool active_ = false;
    std::string whyNot_;
};

}  // namespace zolvane::test

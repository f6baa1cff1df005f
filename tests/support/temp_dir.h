// A private temporary directory (mode 0700) removed with everything in it at the end of a test.
#pragma once

#include <filesystem>

namespace zolvane::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace zolvane::test

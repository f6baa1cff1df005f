// A clock the tests move by hand, and a private TMPDIR for the session directory, so that no
// test waits for time to pass or touches the session files of the user running it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "chunking/clock.h"
#include "support/temp_dir.h"

namespace zolvane::test {

class TestClock final : public Clock {
public:
    std::chrono::steady_clock::time_point steadyNow() const override { return steady; }
    std::chrono::system_clock::time_point wallNow() const override { return wall; }

    void advance(std::chrono::nanoseconds by) {
        steady += by;
        wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }

    std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
};

// Points TMPDIR at a fresh directory for the lifetime of the object.
class PrivateTmpdir {
public:
    PrivateTmpdir() {
        if (const char* old = std::getenv("TMPDIR")) {
            saved_ = old;
        }
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~PrivateTmpdir() {
        if (saved_) {
            ::setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    PrivateTmpdir(const PrivateTmpdir&) = delete;
    PrivateTmpdir& operator=(const PrivateTmpdir&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> saved_;
};

}  // namespace zolvane::test

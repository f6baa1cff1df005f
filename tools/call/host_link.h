// A host started as a child process, spoken to in frames over two pipes: a 4-byte
// native-endian length, then the message. The host's standard error is the caller's.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

#include "io/unique_fd.h"

namespace zolvane::call {

class HostLink {
public:
    // Starts the executable at `path` with no arguments; check started() afterwards.
    explicit HostLink(const std::string& path);
    ~HostLink();
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    bool started() const { return pid_ > 0; }
    // False when the host no longer reads.
    bool send(std::string_view message);
    // The next reply's text; nothing when the host's output ended first.
    std::optional<std::string> receive();
    // Ends the host's input and waits for it: its exit status, or 128 + the signal number.
    int finish();

private:
    pid_t pid_ = -1;
    UniqueFd toHost_;
    UniqueFd fromHost_;
};

}  // namespace zolvane::call

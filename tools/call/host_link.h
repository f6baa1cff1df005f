// A host started as a child process, spoken to in frames over two pipes: a 4-byte
// native-endian length, then the message. The host's standard error is the caller's.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "io/frame.h"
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
    // The same for a host that may never answer: nothing once `deadline` passes before the
    // whole reply arrived (`late` tells that case apart), or when the reply is longer than
    // `maxLength`.
    std::optional<std::string> receiveBy(std::chrono::steady_clock::time_point deadline,
                                         FrameSize maxLength, bool& late);
    // Kills the host at once (SIGKILL) and waits for it; finish() for one that stopped answering.
    int kill();
    // Ends the host's input and waits for it: its exit status, or 128 + the signal number.
    int finish();

private:
    pid_t pid_ = -1;
    UniqueFd toHost_;
    UniqueFd fromHost_;
};

}  // namespace zolvane::call

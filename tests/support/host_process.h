// Runs a real host binary as a child with a private environment, talks frames to it over
// pipes, and collects its standard error and exit status. Integration tests build on it.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolvane::test {

struct HostOptions {
    // Set or override environment variables of the child.
    std::vector<std::pair<std::string, std::string>> env;
    // RLIMIT_AS for the child, in bytes.
    std::optional<std::uint64_t> addressSpaceLimit;
};

// A frame's 4-byte native-endian length followed by the message.
std::string frameOf(std::string_view message);

// The environment of a program the tests start on `workDir`, as "NAME=value" texts: HOME,
// TMPDIR, DEVCSP_HOME and DEVCSP_LEAKS inside it (the directories made), the test run's PATH and
// sanitizer settings, then `overrides`.
std::vector<std::string> hostEnvironment(
    const std::filesystem::path& workDir,
    const std::vector<std::pair<std::string, std::string>>& overrides = {});

class HostProcess {
public:
    // The child's HOME, TMPDIR, DEVCSP_HOME and DEVCSP_LEAKS all lie inside `workDir`.
    HostProcess(const std::filesystem::path& binary, const std::filesystem::path& workDir,
                const HostOptions& options = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // False when the host no longer reads its input.
    bool writeRaw(std::string_view bytes);
    bool sendMessage(std::string_view message) { return writeRaw(frameOf(message)); }
    bool send(const nlohmann::json& request) { return sendMessage(request.dump()); }
    void closeInput();
    // Stops reading the host's output: its next write fails.
    void closeOutput();

    // The next frame's message, or nothing when none arrived in time or the output ended.
    std::optional<std::string> readFrame(
        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The next reply parsed; a JSON null when there was none.
    nlohmann::json readReply(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    nlohmann::json call(const nlohmann::json& request);

    // True when the output ended and no bytes beyond the frames already read were written.
    bool outputEndsCleanly(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // True when no byte arrives within `window` (the host is waiting for more input).
    bool staysSilentFor(std::chrono::milliseconds window);

    // The exit status, or 128 + signal number; -1 when the child is still running after `timeout`.
    int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string stderrText() const;
    const std::filesystem::path& workDir() const { return workDir_; }
    // The capacities of the pipes to and from the host, as the kernel reports them.
    std::pair<int, int> pipeSizes() const;

private:
    // Appends what arrives before the deadline; false on timeout, sets outputEnded_ at EOF.
    bool fill(std::chrono::steady_clock::time_point deadline);

    std::filesystem::path workDir_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int exitStatus_ = -1;
    bool outputEnded_ = false;
    std::string pending_;
};

}  // namespace zolvane::test

// The development provider's side of a test: its admin tool, run on a devcsp home such as the
// one a HostProcess gives the host (DEVCSP_HOME inside the work dir), and the leak report
// devcsp writes when the host exits (DEVCSP_LEAKS).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/run_command.h"

namespace zolvane::test {

// A devcsp home directory and the admin tool run on it, for every test that prepares the
// development provider's state: the directory is the tool's to make.
class DevcspHome {
public:
    explicit DevcspHome(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // Runs `devcsp --home <path> args...`.
    CommandResult tool(const std::vector<std::string>& args) const;
    // Runs the tool and fails the calling test when it does not succeed; returns its output.
    std::string mustRun(const std::vector<std::string>& args) const;

private:
    std::filesystem::path path_;
};

// The devcsp home a HostProcess on `workDir` uses.
std::filesystem::path devcspHome(const std::filesystem::path& workDir);

// Runs the tool on the devcsp home of `workDir`, made first when missing.
CommandResult runDevcsp(const std::filesystem::path& workDir, const std::vector<std::string>& args);

// The same, failing the calling test when the tool does not succeed; returns its output.
std::string mustRunDevcsp(const std::filesystem::path& workDir,
                          const std::vector<std::string>& args);

// Count per kind ("contexts", "keys", ..., "buffers"); empty when no report was written.
std::map<std::string, long> readLeakReport(const std::filesystem::path& workDir);

// Success when the host on `workDir` has exited and devcsp reported every object given back.
::testing::AssertionResult providerObjectsAllReleased(const std::filesystem::path& workDir);

}  // namespace zolvane::test

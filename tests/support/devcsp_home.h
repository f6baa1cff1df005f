// The development provider's side of an integration test: its admin tool, run on the home
// directory a HostProcess gives the host (DEVCSP_HOME inside the work dir), and the leak
// report devcsp writes when the host exits (DEVCSP_LEAKS).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zolvane::test {

struct ToolRun {
    int status = -1;  // exit status; -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

// The devcsp home a HostProcess on `workDir` uses.
std::filesystem::path devcspHome(const std::filesystem::path& workDir);

// Runs `devcsp --home <devcsp home of workDir> args...`.
ToolRun runDevcsp(const std::filesystem::path& workDir, const std::vector<std::string>& args);

// Runs the tool and fails the calling test when it does not succeed; returns its output.
std::string mustRunDevcsp(const std::filesystem::path& workDir,
                          const std::vector<std::string>& args);

// Count per kind ("contexts", "keys", ..., "buffers"); empty when no report was written.
std::map<std::string, long> readLeakReport(const std::filesystem::path& workDir);

// Success when the host on `workDir` has exited and devcsp reported every object given back.
::testing::AssertionResult providerObjectsAllReleased(const std::filesystem::path& workDir);

}  // namespace zolvane::test

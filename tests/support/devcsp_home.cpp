/*
 * Runs the devcsp tool on a home directory and judges the leak report. The functions taking a work
 * directory make its devcsp home and then go through DevcspHome, while the report is read from
 * leaks.txt beside that home. Both places must match what hostEnvironment() tells the host.
 */
#include "support/devcsp_home.h"

#include <array>
#include <fstream>

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;

// Every kind devcsp counts; a report missing one of them is not a clean report.
constexpr std::array<const char*, 9> kLeakKinds = {
    "contexts",     "keys",   "hashes",  "messages",      "stores",
    "certificates", "chains", "buffers", "verifications",
};

}  // namespace

CommandResult DevcspHome::tool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{ZOLVANE_DEVCSP_TOOL_PATH, "--home", path_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, fs::current_path());
}

// EXPECT_EQ records the failure without stopping the test, so the output is returned even then.
std::string DevcspHome::mustRun(const std::vector<std::string>& args) const {
    const CommandResult run = tool(args);
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    EXPECT_EQ(run.status, 0) << "devcsp" << command << ": " << run.err;
    return run.out;
}

fs::path devcspHome(const fs::path& workDir) { return workDir / "devcsp"; }

CommandResult runDevcsp(const fs::path& workDir, const std::vector<std::string>& args) {
    // Does nothing when the directory exists, so repeated calls work on the same state.
    fs::create_directories(devcspHome(workDir));
    return DevcspHome(devcspHome(workDir)).tool(args);
}

std::string mustRunDevcsp(const fs::path& workDir, const std::vector<std::string>& args) {
    fs::create_directories(devcspHome(workDir));
    return DevcspHome(devcspHome(workDir)).mustRun(args);
}

// Reads pairs of a word and a number until one does not parse. A missing file gives an empty map,
// and a kind listed twice keeps its last count.
std::map<std::string, long> readLeakReport(const fs::path& workDir) {
    std::map<std::string, long> counts;
    std::ifstream report(workDir / "leaks.txt");
    std::string kind;
    long count = 0;
    while (report >> kind >> count) counts[kind] = count;
    return counts;
}

::testing::AssertionResult providerObjectsAllReleased(const fs::path& workDir) {
    const auto counts = readLeakReport(workDir);
    // No report proves nothing about the objects, so it counts as a failure.
    if (counts.empty()) {
        return ::testing::AssertionFailure() << "devcsp wrote no leak report";
    }
    std::string left;
    for (const char* kind : kLeakKinds) {
        // A report with "keys 2" and zero for the other kinds gives "still alive: 2 keys". Kinds
        // outside kLeakKinds are not looked at.
        const auto found = counts.find(kind);
        if (found == counts.end()) {
            left += std::string(" ") + kind + " (not reported)";
        } else if (found->second != 0) {
            left += " " + std::to_string(found->second) + " " + kind;
        }
    }
    if (!left.empty()) return ::testing::AssertionFailure() << "still alive:" << left;
    return ::testing::AssertionSuccess();
}

}  // namespace zolvane::test

// Runs a program to completion with /dev/null as its input and collects what it prints and
// its exit status: for tests of command-line tools and of commands quoted in documentation.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zolvane::test {

struct CommandResult {
    // The exit status, or 128 + signal number.
    int status = -1;
    std::string out;
    std::string err;
};

// argv[0] is looked up through PATH when it has no "/". Runs in `workDir`, with the test's
// environment and `extraEnv` ("NAME=value" each) added or overriding.
CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                         const std::vector<std::string>& extraEnv = {});

}  // namespace zolvane::test

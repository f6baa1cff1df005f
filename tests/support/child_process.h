// Starts a program as a child of the test with the standard streams, environment and working
// directory the test gives it, and collects its exit status: the one way tests run programs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zolvane::test {

struct ChildOptions {
    // Descriptors the child gets as its standard input, output and error; -1 keeps the test's.
    int in = -1;
    int out = -1;
    int err = -1;
    // The child's whole environment, "NAME=value" each; the test's own when absent.
    std::optional<std::vector<std::string>> env;
    // Where the child runs; the test's working directory when empty.
    std::filesystem::path workDir;
    // RLIMIT_AS for the child, in bytes.
    std::optional<std::uint64_t> addressSpaceLimit;
};

// Starts `argv` (argv[0] is looked up through PATH when it has no "/") with SIGPIPE at its
// default, whatever the test ignores. A child that cannot set up its streams or directory
// exits with 126, one that cannot run the program with 127. Throws when it cannot fork.
pid_t startChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Waits for the child to end: its exit status, or 128 + the number of the signal that ended it.
int waitChild(pid_t pid);

// The test's environment with `extra` ("NAME=value" each) added or overriding.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra);

}  // namespace zolvane::test

// Runs another program for the doctor and takes what it prints, without a shell and without
// waiting on it for ever.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zolvane::doctor {

struct ProgramResult {
    int status = -1;
    // Standard output and standard error together.
    std::string output;
};

// Runs `path` with `args`, input from /dev/null; nothing when it cannot be started or does
// not end within `limit` (it is then killed).
std::optional<ProgramResult> runProgram(const std::string& path,
                                        const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit);

// The first executable `name` in a PATH-like list of directories; empty when there is none.
std::string findProgram(const std::string& name, const std::string& searchPath);

}  // namespace zolvane::doctor

// What a test looks at in a directory: a file's bytes, the names a directory holds, a file's
// permission bits.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <set>
#include <string>

namespace zolvane::test {

// The whole content; empty when the file cannot be read.
std::string contentOf(const std::filesystem::path& path);

std::set<std::string> namesIn(const std::filesystem::path& dir);

// The permission bits (07777) of what the path names after links; 0 when it names nothing.
mode_t modeOf(const std::filesystem::path& path);

}  // namespace zolvane::test

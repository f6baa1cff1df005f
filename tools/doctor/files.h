// Small questions about paths that every check asks.
#pragma once

#include <optional>
#include <string>

namespace zolvane::doctor {

bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// A regular file this user may run.
bool isExecutableFile(const std::string& path);
// The whole file; nothing when it cannot be read.
std::optional<std::string> readText(const std::string& path);
std::string parentOf(const std::string& path);

}  // namespace zolvane::doctor

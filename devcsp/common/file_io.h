// Whole-file reads, atomic file replacement (a temporary beside the file, then rename) and
// private directories, for the state directory's readers and writers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devcsp {

// The file's bytes; nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Creates dir and any missing parents with mode 0700. Failures give false and a message.
bool makePrivateDirs(const std::filesystem::path& dir, std::string& error);

// A new empty directory, mode 0700, hidden (readers skip names starting with a dot) in
// parent; renamed into place once filled. Nothing on failure.
std::optional<std::filesystem::path> makeStagingDir(const std::filesystem::path& parent,
                                                    std::string& error);

// Renames the filled staging directory to target, which must not exist yet: rename(2) will
// not replace a non-empty directory, so a concurrent creator of target is never overwritten.
// On failure the staging directory is removed and `taken` says whether target existed.
bool publishStagingDir(const std::filesystem::path& staging, const std::filesystem::path& target,
                       bool& taken, std::string& error);

struct NewFile {
    std::string name;
    std::string_view data;
    mode_t mode;
};

// Creates target, a new directory in parent, holding `files`: it appears whole or not at all.
// When target exists already, or another writer makes it meanwhile, the error is takenMessage.
bool createDirectoryWhole(const std::filesystem::path& parent, const std::filesystem::path& target,
                          const std::vector<NewFile>& files, const std::string& takenMessage,
                          std::string& error);

// Replaces path with data; the file has mode `mode` before it becomes visible.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode,
                     std::string& error);

}  // namespace devcsp

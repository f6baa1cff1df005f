// The admin tool's commands. Each takes the words after its command name, writes its result
// to standard output and its complaint to standard error, and returns the exit status.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace devcsp::tool {

int runCa(const std::filesystem::path& home, std::span<char*> args);
int runContainer(const std::filesystem::path& home, std::span<char*> args);
int runRevoke(const std::filesystem::path& home, std::span<char*> args);
int runCrl(const std::filesystem::path& home, std::span<char*> args);
int runCert(const std::filesystem::path& home, std::span<char*> args);
int runList(const std::filesystem::path& home, std::span<char*> args);
int runTsa(const std::filesystem::path& home, std::span<char*> args);
int runOcsp(const std::filesystem::path& home, std::span<char*> args);

// Prints "devcsp: <message>" to standard error and returns 1.
int fail(const std::string& message);
// As fail, with the reason OpenSSL gave, if any.
int failOpenssl(const std::string& message);

}  // namespace devcsp::tool

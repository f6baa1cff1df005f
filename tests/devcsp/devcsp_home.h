// A private devcsp home for one test: a fresh temporary directory that DEVCSP_HOME points at
// while the test runs, filled by running the real admin tool; removed afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "provider/cryptoapi.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

class DevcspHome {
public:
    DevcspHome();
    DevcspHome(const DevcspHome&) = delete;
    DevcspHome& operator=(const DevcspHome&) = delete;
    ~DevcspHome();

    const std::filesystem::path& path() const { return dir_.path(); }

    // Runs `devcsp --home <dir> args...`; false (with the tool's output in `output`) when it fails.
    bool tool(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // The container's certificate as the tool prints it, decoded.
    std::vector<BYTE> certificate(const std::string& container) const;

private:
    zolvane::test::TempDir dir_;
};

// Runs a program with extra environment variables; its exit status (or 128 + signal) and
// standard output.
struct ProgramResult {
    int status = -1;
    std::string output;
};
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment);

// Text conversions done by the tests themselves, independently of the library.
std::string toCp1251(const std::string& utf8);
std::string fromCp1251(const std::string& cp1251);
std::vector<BYTE> fromBase64(const std::string& text);
using zolvane::test::contentOf;

// Test support for the admin tool: a private temporary home, the tool and the openssl
// command run as child processes, and certificate inspection through OpenSSL.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "devcsp/common/home.h"
#include "devcsp/common/ossl_ptr.h"
#include "support/file_checks.h"
#include "support/run_command.h"

namespace devcsp::test {

using RunResult = zolvane::test::CommandResult;
using zolvane::test::contentOf;

// Runs program with args; extraEnv is added to this process's environment.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& extraEnv = {});

void writeBytes(const std::filesystem::path& path, const std::string& bytes);

X509Ptr parseDer(const std::string& der);
// Dotted form of an object identifier.
std::string oidText(const ASN1_OBJECT* object);
// Seconds from now to the time; negative in the past.
long secondsFromNow(const ASN1_TIME* time);

class AdminTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts over with an empty home and scratch directory, for tables of cases.
    void resetHome();

    // The tool with --home pointing at the private home.
    RunResult devcsp(const std::vector<std::string>& args) const;
    // The tool, expected to succeed; failures are reported against the caller.
    void mustRun(const std::vector<std::string>& args) const;
    RunResult openssl(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}) const;
    // An OpenSSL configuration that loads the GOST engine for commands without -engine.
    std::map<std::string, std::string> gostConfigEnv() const;

    // Writes der as PEM (a certificate unless label says otherwise) into the scratch
    // directory; returns its path.
    std::string pemFile(const std::string& fileName, const std::string& der,
                        const char* label = "CERTIFICATE") const;

    ContainerRecord container(const std::string& name) const;
    // The single certificate of a store (fails the test when there is not exactly one).
    std::string onlyCertificate(Store store) const;
    // Every regular file under home, by path.
    std::vector<std::filesystem::path> filesInHome() const;

    std::filesystem::path root_;     // private temporary directory
    std::filesystem::path home_;     // the tool's home, inside root_
    std::filesystem::path scratch_;  // PEM files and configuration for openssl
};

}  // namespace devcsp::test

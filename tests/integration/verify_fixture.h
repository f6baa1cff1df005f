// What the verification tests share: a private work dir with a devcsp home filled by the admin
// tool, hosts started on it whose leak report is checked when they stop, the container files
// that openssl signs with independently of the host, and small byte helpers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "encoding/base64.h"
#include "support/devcsp_home.h"
#include "support/file_checks.h"
#include "support/host_process.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace zolvane::test {

class VerifyTest : public ::testing::Test {
protected:
    using json = nlohmann::json;

    // A host on this test's devcsp home; DEVCSP_FAULTS is set when `faults` is not empty.
    std::unique_ptr<HostProcess> startHost(const std::string& faults = "") {
        HostOptions options;
        if (!faults.empty()) options.env.emplace_back("DEVCSP_FAULTS", faults);
        return std::make_unique<HostProcess>(ZOLVANE_HOST_PATH, dir.path(), options);
    }

    // Ends the host's input, waits for it and checks that devcsp saw every object given back.
    void stopHost(HostProcess& host) {
        host.closeInput();
        EXPECT_EQ(host.waitExit(), 0) << host.stderrText();
        EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
    }

    // One request to a fresh host, stopped and checked for leaks afterwards.
    json askOnce(const json& request, const std::string& faults = "") {
        const auto host = startHost(faults);
        json reply = host->call(request);
        stopHost(*host);
        return reply;
    }

    void devcsp(const std::vector<std::string>& args) { mustRunDevcsp(dir.path(), args); }

    void createContainer(const std::string& name, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args{"container", "create", name};
        args.insert(args.end(), options.begin(), options.end());
        devcsp(args);
    }

    // The certificate bound to the container's key, Base64 DER without a line end.
    std::string certificateOf(const std::string& name) {
        std::string text = mustRunDevcsp(dir.path(), {"cert", name});
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }

    // The container's directory in the devcsp home, found by its name file.
    std::filesystem::path containerDir(const std::string& name) {
        for (const auto& entry :
             std::filesystem::directory_iterator(devcspHome(dir.path()) / "containers")) {
            if (contentOf(entry.path() / "name") == name) return entry.path();
        }
        ADD_FAILURE() << "no container " << name;
        return {};
    }

    // The container's certificate as a PEM file, for openssl's -signer.
    std::filesystem::path certificatePem(const std::string& name) {
        const std::filesystem::path pem = dir.path() / (name + "-cert.pem");
        openssl({"x509", "-inform", "DER", "-in", (containerDir(name) / "cert.der").string(),
                 "-out", pem.string()});
        return pem;
    }

    std::filesystem::path keyPem(const std::string& name) { return containerDir(name) / "key.pem"; }

    // Runs openssl with the GOST engine loaded where the command takes one; fails the test when
    // it does not succeed.
    CommandResult openssl(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        CommandResult result = runCommand(argv, dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
        return result;
    }

    std::filesystem::path writeFile(const std::string& fileName, const std::string& bytes) {
        const std::filesystem::path path = dir.path() / fileName;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    static std::string b64(const std::string& bytes) {
        return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }

    static std::string reversed(std::string bytes) {
        std::reverse(bytes.begin(), bytes.end());
        return bytes;
    }

    // The same bytes with one bit of the byte at `at` flipped.
    static std::string flipped(std::string bytes, std::size_t at) {
        bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
        return bytes;
    }

    // A provider text for an error reply or a signer: present, and one devcsp really has.
    static ::testing::AssertionResult hasProviderText(const json& object) {
        const auto message = object.find("message");
        if (message == object.end() || !message->is_string()) {
            return ::testing::AssertionFailure() << "no message in " << object.dump();
        }
        const std::string& text = message->get_ref<const std::string&>();
        if (text.empty() || text == "Error")
            return ::testing::AssertionFailure() << "message " << text;
        return ::testing::AssertionSuccess();
    }

    TempDir dir;
};

}  // namespace zolvane::test

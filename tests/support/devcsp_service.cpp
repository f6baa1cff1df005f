/*
 * Starts the admin tool as a child process and learns its address through a file. The constructor
 * launches the tool, then polls the URL file until a line appears, which becomes the object's URL.
 * The destructor ends that same child and checks its status.
 */
#include "support/devcsp_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/devcsp_home.h"

namespace zolvane::test {

namespace fs = std::filesystem;

DevcspService::DevcspService(const fs::path& workDir, const std::vector<std::string>& args)
    : DevcspService(devcspHome(workDir), workDir, args) {}

DevcspService::DevcspService(const fs::path& home, const fs::path& scratch,
                             const std::vector<std::string>& args) {
    // The process id and object address in the name keep services that are alive together in one
    // scratch directory from reading each other's URL.
    const fs::path urlFile =
        scratch / ("service-" + std::to_string(::getpid()) + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".url");
    std::vector<std::string> argv{ZOLVANE_DEVCSP_TOOL_PATH, "--home", home.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--url-file", urlFile.string()});
    ChildOptions options;
    options.in = -1;
    pid_ = startChild(argv, options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(urlFile);
        // A missing or still empty file just means another try 20 ms later.
        if (std::getline(file, url_) && !url_.empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    // The destructor does not run when a constructor throws, so the child is reaped here.
    waitChild(pid_);
    throw std::runtime_error("the devcsp service did not come up");
}

DevcspService::~DevcspService() {
    ::kill(pid_, SIGTERM);
    // Death by the signal itself would give 128 + 15 = 143 and fail the test.
    EXPECT_EQ(waitChild(pid_), 0) << "the devcsp service did not stop cleanly";
}

std::string unreachableUrl() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Port 0 lets the kernel choose; getsockname then reads the choice back.
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(probe);
    if (!bound) throw std::runtime_error("no free port on 127.0.0.1");
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

}  // namespace zolvane::test

#include "support/devcsp_home.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <stdexcept>

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;

// Every kind devcsp counts; a report missing one of them is not a clean report.
constexpr std::array<const char*, 9> kLeakKinds = {
    "contexts",     "keys",   "hashes",  "messages",      "stores",
    "certificates", "chains", "buffers", "verifications",
};

// Reads both pipes to their end together, so a chatty child never blocks on a full pipe.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            sinks[i]->append(buffer, static_cast<std::size_t>(n));
        }
    }
}

}  // namespace

fs::path devcspHome(const fs::path& workDir) { return workDir / "devcsp"; }

ToolRun runDevcsp(const fs::path& workDir, const std::vector<std::string>& args) {
    const fs::path home = devcspHome(workDir);
    fs::create_directories(home);
    std::vector<std::string> argvText{ZOLVANE_DEVCSP_TOOL_PATH, "--home", home.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ToolRun run;
    drain(out[0], err[0], run.out, run.err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string mustRunDevcsp(const fs::path& workDir, const std::vector<std::string>& args) {
    const ToolRun run = runDevcsp(workDir, args);
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    EXPECT_EQ(run.status, 0) << "devcsp" << command << ": " << run.err;
    return run.out;
}

std::map<std::string, long> readLeakReport(const fs::path& workDir) {
    std::map<std::string, long> counts;
    std::ifstream report(workDir / "leaks.txt");
    std::string kind;
    long count = 0;
    while (report >> kind >> count) counts[kind] = count;
    return counts;
}

::testing::AssertionResult providerObjectsAllReleased(const fs::path& workDir) {
    const auto counts = readLeakReport(workDir);
    if (counts.empty()) {
        return ::testing::AssertionFailure() << "devcsp wrote no leak report";
    }
    std::string left;
    for (const char* kind : kLeakKinds) {
        const auto found = counts.find(kind);
        if (found == counts.end()) {
            left += std::string(" ") + kind + " (not reported)";
        } else if (found->second != 0) {
            left += " " + std::to_string(found->second) + " " + kind;
        }
    }
    if (!left.empty()) return ::testing::AssertionFailure() << "still alive:" << left;
    return ::testing::AssertionSuccess();
}

}  // namespace zolvane::test

/*
 * Runs a program under a time limit and collects what it prints, and finds programs in a PATH-like
 * list. runProgram forks a child whose output and errors share one pipe, reads until that pipe
 * ends or time runs out, and leaves the waiting or killing to reapBy. One deadline covers both
 * stages.
 */
#include "doctor/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <sstream>

#include "doctor/files.h"
#include "io/fd_io.h"
#include "io/unique_fd.h"

namespace zolvane::doctor {
namespace {

// What the doctor asks for is a line or two; more is not read.
constexpr std::size_t MAX_OUTPUT = 1 << 16;

// An exit with 3 gives 3; death by signal 9 gives 137.
int exitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The program's status once it ends before `deadline`; killed and nothing otherwise (one
// that closed its output may still run).
std::optional<int> reapBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
        // Asked before the clock is read, so a program that has already ended yields its status
        // even when the deadline is past.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return exitStatus(status);
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) break;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return std::nullopt;
}

}  // namespace

std::optional<ProgramResult> runProgram(const std::string& path,
                                        const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit) {
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program; the copies dup2 makes
    // stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd reader(out[0]);
    UniqueFd writer(out[1]);
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        const int input = ::open("/dev/null", O_RDONLY);
        if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0 ||
            ::dup2(out[1], STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    // While the parent holds a write end, the reader would never see the end of the output.
    writer.close();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ProgramResult result;
    bool ended = false;
    while (!ended) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{reader.get(), POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char block[4096];
        const ssize_t n = readSome(reader.get(), block, sizeof block);
        if (n <= 0) {
            ended = true;
        } else if (result.output.size() < MAX_OUTPUT) {
            // Once the limit is reached, blocks are still read but dropped, so the program does
            // not stall on a full pipe.
            result.output.append(block, static_cast<std::size_t>(n));
        }
    }
    const std::optional<int> status =
        reapBy(pid, ended ? deadline : std::chrono::steady_clock::now());
    // 126 and 127 are the child's own signs that setup or execv failed; a program exiting with
    // either is treated alike.
    if (!status || *status == 126 || *status == 127) return std::nullopt;
    result.status = *status;
    return result;
}

std::string findProgram(const std::string& name, const std::string& searchPath) {
    std::istringstream dirs(searchPath);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // The first match in list order wins; empty parts are skipped.
        if (!dir.empty() && isExecutableFile(dir + "/" + name)) return dir + "/" + name;
    }
    return {};
}

}  // namespace zolvane::doctor

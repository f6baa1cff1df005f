/*
 * Forks a child, gives it the streams, directory, limit and environment asked for, and runs a
 * program in it. startChild() returns the process id without waiting, and the caller hands it to
 * waitChild() to collect the status. After the fork a failure in the child cannot be thrown to the
 * caller, so a stream, directory or exec failure shows only as an exit status.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

extern char** environ;

namespace zolvane::test {
namespace {

// The pointers lead into `texts`, which must stay alive and unchanged until exec; the null at the
// end is how exec finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Without a "=" find() gives npos and the whole entry is the name.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

pid_t startChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<std::string> args = argv;
    std::vector<char*> argPointers = pointersTo(args);
    std::vector<std::string> env = options.env.value_or(std::vector<std::string>{});
    std::vector<char*> envPointers = pointersTo(env);
    const std::string dir = options.workDir.string();

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid > 0) return pid;

    const int streams[] = {options.in, options.out, options.err};
    for (int target = 0; target < 3; ++target) {
        // dup2 does not copy the close-on-exec flag, so the copy survives exec while an original
        // opened with O_CLOEXEC goes away.
        if (streams[target] >= 0 && ::dup2(streams[target], target) < 0) ::_exit(126);
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    if (options.addressSpaceLimit) {
        const rlimit limit{*options.addressSpaceLimit, *options.addressSpaceLimit};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    ::signal(SIGPIPE, SIG_DFL);
    // In both branches a name without "/" is looked up through the test's PATH, not the one in
    // options.env.
    if (options.env) {
        ::execvpe(argPointers[0], argPointers.data(), envPointers.data());
    } else {
        ::execvp(argPointers[0], argPointers.data());
    }
    ::_exit(127);
}

int waitChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool overridden = false;
        // Names are compared, not whole entries: "TMPDIR=/a" is dropped when `extra` has
        // "TMPDIR=/b", so the child never sees both.
        for (const std::string& setting : extra) overridden |= nameOf(setting) == nameOf(text);
        if (!overridden) env.push_back(text);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace zolvane::test

#include "support/run_command.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zolvane::test {
namespace {

// Output goes to files rather than pipes, so a chatty program can never block on a full pipe.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::filesystem::path& workDir) {
    const std::string base = (std::filesystem::temp_directory_path() / "zolvane-command-").string();
    std::string outTemplate = base + "out-XXXXXX";
    std::string errTemplate = base + "err-XXXXXX";
    const int outFd = ::mkostemp(outTemplate.data(), O_CLOEXEC);
    const int errFd = ::mkostemp(errTemplate.data(), O_CLOEXEC);
    if (outFd < 0 || errFd < 0) {
        throw std::runtime_error("mkostemp failed");
    }
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    const std::string dir = workDir.string();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 ||
            ::chdir(dir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvp(pointers[0], pointers.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    ::close(outFd);
    ::close(errFd);
    CommandResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outTemplate);
    result.err = slurp(errTemplate);
    ::unlink(outTemplate.c_str());
    ::unlink(errTemplate.c_str());
    return result;
}

}  // namespace zolvane::test

/*
 * Sets up a temporary directory with the environment pointing into it, and runs the admin tool as
 * a child process, waiting for it to end. Child processes inherit the environment, so a WorkDir
 * must exist before the hosts start and outlive them.
 */
#include "work_dir.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace bench {

namespace fs = std::filesystem;

WorkDir::WorkDir() {
    std::string pattern = (fs::temp_directory_path() / "zolvane-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern, so path_ is taken from it only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    fs::create_directories(path_ / "tmp");
    fs::create_directories(path_ / "home");
    ::setenv("DEVCSP_HOME", devcspHome().c_str(), 1);
    ::setenv("TMPDIR", (path_ / "tmp").c_str(), 1);
    ::setenv("HOME", (path_ / "home").c_str(), 1);
}

WorkDir::~WorkDir() {
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

fs::path WorkDir::sessionDir() const {
    return path_ / "tmp" / ("zolvane-sessions-" + std::to_string(::getuid()));
}

void runDevcsp(const std::string& tool, const fs::path& home,
               const std::vector<std::string>& args) {
    std::vector<std::string> words = {tool, "--home", home.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into words, which must not change before execv.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed execv ends the child with 127 and so throws here too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(tool + " failed: " + args.front() + " " + args.back());
    }
}

}  // namespace bench

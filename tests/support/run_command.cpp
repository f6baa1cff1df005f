/*
 * Runs one program with its output streams redirected to two temporary files, waits for it to end,
 * then reads both files into the result and deletes them. Reading after the wait is what makes the
 * collected output complete.
 */
#include "support/run_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "support/child_process.h"
#include "support/file_checks.h"

namespace zolvane::test {

// Output goes to files rather than pipes, so a chatty program can never block on a full pipe.
CommandResult runCommand(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                         const std::vector<std::string>& extraEnv) {
    const std::string base = (std::filesystem::temp_directory_path() / "zolvane-command-").string();
    // mkostemp overwrites the six X in place, so afterwards these strings name the files really
    // created and serve for reading and unlinking them.
    std::string outTemplate = base + "out-XXXXXX";
    std::string errTemplate = base + "err-XXXXXX";
    ChildOptions child;
    child.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    child.out = ::mkostemp(outTemplate.data(), O_CLOEXEC);
    child.err = ::mkostemp(errTemplate.data(), O_CLOEXEC);
    if (child.in < 0 || child.out < 0 || child.err < 0) {
        throw std::runtime_error("cannot open the command's streams");
    }
    child.workDir = workDir;
    // With nothing to add, child.env keeps its default.
    if (!extraEnv.empty()) {
        child.env = environmentWith(extraEnv);
    }
    CommandResult result;
    result.status = waitChild(startChild(argv, child));
    for (const int fd : {child.in, child.out, child.err}) {
        ::close(fd);
    }
    result.out = contentOf(outTemplate);
    result.err = contentOf(errTemplate);
    ::unlink(outTemplate.c_str());
    ::unlink(errTemplate.c_str());
    return result;
}

}  // namespace zolvane::test

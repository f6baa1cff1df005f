/*
 * Starts the host with a pipe on its input and another on its output, and exchanges
 * length-prefixed messages with it. fill() is the one place that reads the output: it appends to
 * pending_, from which readFrame() cuts messages, and notes the end in outputEnded_. The checks
 * for silence and a clean end judge by those two. waitExit() keeps the status, because a child can
 * be reaped only once.
 */
#include "support/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/child_process.h"
#include "support/file_checks.h"

namespace zolvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sanitizer settings of the test run reach the host under test too.
constexpr const char* passedThrough[] = {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// Never negative, since poll() takes a negative timeout as waiting forever; at 0 it looks once and
// returns.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// The length counts bytes, not characters: "{}" becomes 6 bytes, on a little-endian machine 02 00
// 00 00 7b 7d.
std::string frameOf(std::string_view message) {
    const auto length = static_cast<std::uint32_t>(message.size());
    std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
    frame.append(message);
    return frame;
}

std::vector<std::string> hostEnvironment(
    const fs::path& workDir, const std::vector<std::pair<std::string, std::string>>& overrides) {
    for (const char* dir : {"home", "tmp", "devcsp"}) {
        fs::create_directories(workDir / dir);
    }
    std::vector<std::pair<std::string, std::string>> env{
        {"HOME", (workDir / "home").string()},
        {"TMPDIR", (workDir / "tmp").string()},
        {"DEVCSP_HOME", (workDir / "devcsp").string()},
        {"DEVCSP_LEAKS", (workDir / "leaks.txt").string()},
    };
    // Nothing else of the test's environment gets through, and a variable that is not set is left
    // out rather than passed empty.
    for (const char* name : passedThrough) {
        if (const char* value = std::getenv(name)) {
            env.emplace_back(name, value);
        }
    }
    for (const auto& setting : overrides) {
        // The old entry goes first so that each name occurs once; of two overrides with one name,
        // the later wins.
        std::erase_if(env, [&](const auto& entry) { return entry.first == setting.first; });
        env.push_back(setting);
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : env) {
        texts.push_back(name + "=" + value);
    }
    return texts;
}

HostProcess::HostProcess(const fs::path& binary, const fs::path& workDir,
                         const HostOptions& options)
    : workDir_(workDir) {
    // Writing to a host that has exited must fail with EPIPE, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    ChildOptions child;
    child.env = hostEnvironment(workDir, options.env);
    child.addressSpaceLimit = options.addressSpaceLimit;
    int in[2];
    int out[2];
    // Without close-on-exec the host would inherit the write end of its own input and never see
    // that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    child.err =
        ::open((workDir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (child.err < 0) {
        throw std::runtime_error("cannot open the host's stderr.txt");
    }
    child.in = in[0];
    child.out = out[1];
    pid_ = startChild({binary.string()}, child);
    // The test must drop its copies of the child's ends: holding the output's write end would keep
    // read() from ever reporting the end, and holding the input's read end would keep writes from
    // failing with EPIPE.
    for (const int childEnd : {child.in, child.out, child.err}) {
        ::close(childEnd);
    }
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
}

// Closing both pipes first lets a host that stops at the end of its input exit by itself; after 10
// seconds it is killed and reaped. A status already known means the process is gone, so its id is
// not signalled.
HostProcess::~HostProcess() {
    closeInput();
    closeOutput();
    if (pid_ > 0 && exitStatus_ < 0 && waitExit(std::chrono::seconds(10)) < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// A pipe may take only part of the bytes, so the loop goes on with the rest. After false, some of
// them may already have been written.
bool HostProcess::writeRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(stdinFd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::pair<int, int> HostProcess::pipeSizes() const {
    return {::fcntl(stdinFd_, F_GETPIPE_SZ), ::fcntl(stdoutFd_, F_GETPIPE_SZ)};
}

void HostProcess::closeInput() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        // Lets the destructor call this again without closing a descriptor that has since been
        // given to something else.
        stdinFd_ = -1;
    }
}

void HostProcess::closeOutput() {
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
}

// Does at most one poll and one read, so callers loop until they have enough or it returns false;
// outputEnded_ then tells the end from a timeout.
bool HostProcess::fill(Clock::time_point deadline) {
    if (outputEnded_ || stdoutFd_ < 0) {
        outputEnded_ = true;
        return false;
    }
    pollfd pfd{stdoutFd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, remainingMs(deadline));
    if (ready <= 0) {
        return false;
    }
    char buffer[65536];
    const ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
    // A hang-up also wakes poll(), and the read of 0 bytes that follows marks the end; a read
    // error is treated the same.
    if (n <= 0) {
        outputEnded_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> HostProcess::readFrame(std::chrono::milliseconds timeout) {
    // Set once for the whole frame, so bytes trickling in do not extend the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (pending_.size() >= sizeof(std::uint32_t)) {
            std::uint32_t length = 0;
            std::memcpy(&length, pending_.data(), sizeof length);
            // With 9 bytes pending and a length of 3, the message is bytes 4 to 6 and 2 bytes stay
            // for the next frame. An incomplete frame stays in pending_, where outputEndsCleanly()
            // finds it.
            if (pending_.size() - sizeof length >= length) {
                std::string message = pending_.substr(sizeof length, length);
                pending_.erase(0, sizeof length + length);
                return message;
            }
        }
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
}

nlohmann::json HostProcess::readReply(std::chrono::milliseconds timeout) {
    const auto message = readFrame(timeout);
    if (!message) {
        return nullptr;
    }
    // Throws when the message is not valid JSON.
    return nlohmann::json::parse(*message);
}

// Returns the oldest unread reply, so earlier replies must have been read for this one to match
// the request.
nlohmann::json HostProcess::call(const nlohmann::json& request) {
    send(request);
    return readReply();
}

bool HostProcess::outputEndsCleanly(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {}
    // Whole frames that nobody has read count as leftovers too.
    return outputEnded_ && pending_.empty();
}

bool HostProcess::staysSilentFor(std::chrono::milliseconds window) {
    const std::size_t before = pending_.size();
    const auto deadline = Clock::now() + window;
    // Bytes that do arrive stay in pending_ for a later readFrame().
    while (Clock::now() < deadline && !outputEnded_) {
        fill(deadline);
    }
    return pending_.size() == before && !outputEnded_;
}

int HostProcess::waitExit(std::chrono::milliseconds timeout) {
    if (exitStatus_ >= 0) {
        return exitStatus_;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG returns at once, which lets the loop keep to the timeout; even a timeout of 0
        // checks once.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exitStatus_;
        }
        if (Clock::now() >= deadline) {
            return -1;
        }
        ::usleep(10000);
    }
}

// May be called while the host runs, but the text is sure to be complete only after it has exited.
std::string HostProcess::stderrText() const { return contentOf(workDir_ / "stderr.txt"); }

}  // namespace zolvane::test

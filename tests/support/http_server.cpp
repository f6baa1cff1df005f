#include "support/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace zolvane::test {
namespace {

// Port 0 lets the kernel choose a free port; the server prints it once it listens, so there
// is no window in which another process could take it.
constexpr const char* serverScript = R"(
import functools, http.server, os, sys, time
ENDLESS_LIMIT = 256 << 20

class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        local = self.translate_path(self.path)
        if os.path.exists(local + ".stall"):
            time.sleep(24 * 3600)
            return
        if os.path.exists(local + ".endless"):
            self.send_response(200)
            self.end_headers()
            block = b"x" * 65536
            try:
                for _ in range(ENDLESS_LIMIT // len(block)):
                    self.wfile.write(block)
            except OSError:
                pass
            return
        super().do_GET()

handler = functools.partial(Handler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// How long the interpreter may take to start; a guard against a hung start, not a timing check.
constexpr int startupMs = 60000;

}  // namespace

HttpServer::HttpServer(const std::filesystem::path& root, const std::filesystem::path& logFile) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    const std::string rootText = root.string();
    const std::string logText = logFile.string();
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int log = ::open(logText.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (log < 0 || devNull < 0 || ::dup2(devNull, 0) < 0 || ::dup2(out[1], 1) < 0 ||
            ::dup2(log, 2) < 0) {
            ::_exit(126);
        }
        ::execlp("python3", "python3", "-c", serverScript, rootText.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    pollfd pfd{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, startupMs) > 0) {
        char buffer[64];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    try {
        port_ = std::stoi(line);
    } catch (const std::exception&) {
        port_ = 0;
    }
    if (port_ <= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the HTTP server did not start; see " + logText);
    }
}

HttpServer::~HttpServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace zolvane::test

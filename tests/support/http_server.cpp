/*
 * Runs a Python script as a child process that serves a directory over HTTP. The constructor gives
 * the child a pipe as standard output and reads the port number from it, so a constructed object
 * means the server is already listening. The destructor ends the child, and url() builds addresses
 * from the stored port.
 */
#include "support/http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "support/child_process.h"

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
        if os.path.exists(local + ".unsized"):
            with open(local, "rb") as body:
                content = body.read()
            self.send_response(200)
            self.end_headers()
            self.wfile.write(content)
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
    // Close-on-exec keeps the original pipe descriptors out of the Python process, which needs
    // just its standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    ChildOptions child;
    child.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    child.out = out[1];
    // Appending keeps what an earlier server wrote to the same log.
    child.err = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (child.in < 0 || child.err < 0) {
        throw std::runtime_error("cannot open the server's streams");
    }
    pid_ = startChild({"python3", "-c", serverScript, root.string()}, child);
    // While the test held its own copy of the write end, a server that died early would never show
    // as end of file below.
    for (const int childEnd : {child.in, child.out, child.err}) {
        ::close(childEnd);
    }
    std::string line;
    pollfd pfd{out[0], POLLIN, 0};
    // The port may arrive in pieces, so reading goes on to the newline. The time limit applies to
    // each wait, not to the whole loop.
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
        // Parsing stops at the newline: "43127\n" gives 43127. Empty text or a non-number throws
        // and becomes port 0, the failure case below.
        port_ = std::stoi(line);
    } catch (const std::exception&) {
        port_ = 0;
    }
    if (port_ <= 0) {
        ::kill(pid_, SIGKILL);
        waitChild(pid_);
        throw std::runtime_error("the HTTP server did not start; see " + logFile.string());
    }
}

HttpServer::~HttpServer() {
    ::kill(pid_, SIGTERM);
    // The status is ignored because the script has no SIGTERM handler, so the signal's 143 is the
    // normal end here.
    waitChild(pid_);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace zolvane::test

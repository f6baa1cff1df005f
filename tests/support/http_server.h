// A real HTTP server on 127.0.0.1 (Python's http.server) serving a directory, on a port the
// kernel picks, for tests of downloads and of the self-update. Stopped when destroyed.
// Marker files beside a name change how it is served:
//   NAME.stall    the request is accepted and never answered;
//   NAME.unsized  NAME's bytes with status 200 and no announced length: the body ends when the
//                 connection does;
//   NAME.endless  status 200 and a body without announced length that goes on for 256 MiB,
//                 far past any limit of the host: a host without a bound reaches its end
//                 instead of filling the disk.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>

namespace zolvane::test {

class HttpServer {
public:
    // Throws std::runtime_error when the server does not come up. Its request log goes to
    // `logFile`.
    HttpServer(const std::filesystem::path& root, const std::filesystem::path& logFile);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // "http://127.0.0.1:PORT" followed by `path` (which starts with "/" or is empty).
    std::string url(const std::string& path = "") const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace zolvane::test

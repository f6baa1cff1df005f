// Downloads through the curl command-line tool, run as a child process, with bounds on the
// time and the size. The URL is one argument of the tool, never text for a shell, and the
// body reaches the host through a pipe, so the tool opens no file and follows no link.
#pragma once

#include <cstdint>
#include <string>

namespace zolvane {

struct DownloadLimits {
    // Until the server has accepted the connection.
    int connectSeconds;
    // For the whole download, connection included.
    int totalSeconds;
    // The most the body may hold.
    std::uint64_t maxBytes;
};

// True only when curl ended normally with status 0 within the limits: the body of `url` has
// then been written to `output` (redirections followed, an HTTP error status is a failure). A
// download that outgrows a limit is stopped at once and is a failure. On failure part of the
// body may have been written.
bool downloadFile(const std::string& url, int output, const DownloadLimits& limits);

}  // namespace zolvane

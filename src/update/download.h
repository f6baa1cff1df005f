// Downloads through the curl command-line tool, run as a child process. The URL is one
// argument of the tool, never text for a shell.
#pragma once

#include <string>

namespace zolvane {

// True only when curl ended normally with status 0: the body of `url` is then at
// `outputPath` (redirections followed, an HTTP error status is a failure). On failure the
// tool may have left a partial file there; it is not removed here.
bool downloadFile(const std::string& url, const std::string& outputPath);

}  // namespace zolvane

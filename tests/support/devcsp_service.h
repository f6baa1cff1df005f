// A service of the devcsp admin tool (its time-stamping authority) run for one test on the
// devcsp home of a work dir, listening on 127.0.0.1. It is stopped with SIGTERM when destroyed,
// and the test fails unless it then ends by itself with status 0.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zolvane::test {

class DevcspService {
public:
    // Runs `devcsp --home <home> args... --url-file <file>` and waits until the service has
    // written its URL; throws std::runtime_error when it does not come up.
    DevcspService(const std::filesystem::path& workDir, const std::vector<std::string>& args);
    // The same on the devcsp home `home`, its URL file written into `scratch`.
    DevcspService(const std::filesystem::path& home, const std::filesystem::path& scratch,
                  const std::vector<std::string>& args);
    ~DevcspService();
    DevcspService(const DevcspService&) = delete;
    DevcspService& operator=(const DevcspService&) = delete;

    // "http://127.0.0.1:PORT/".
    const std::string& url() const { return url_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

// A URL on 127.0.0.1 where nothing listens: a port taken and let go again.
std::string unreachableUrl();

}  // namespace zolvane::test

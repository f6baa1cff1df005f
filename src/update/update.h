// The self-update from start to end: fetch the signed manifest, check its signature, and when
// it offers a newer version, fetch the executable it lists for this host, check it and install
// it in place of the running file. The new executable runs from the next start of the host.
// The caller only turns the outcome into a reply.
#pragma once

#include <optional>
#include <string>

#include "errors/error_codes.h"
#include "update/download.h"

namespace zolvane {

struct UpdateSetup {
    std::string baseUrl;
    // The installed host's path; empty when it could not be found.
    std::string executablePath;
    std::string hostVersion;
    DownloadLimits manifestLimits;
    DownloadLimits fileLimits;
};

// What the host updates with: ZOLVANE_UPDATE_URL or the build's base URL, the executable's
// path as read at start-up, the host's version and the build's download limits.
UpdateSetup hostUpdateSetup();

struct UpdateOutcome {
    enum class Kind { Updated, UpToDate, Failed };
    Kind kind;
    // Updated: the version installed. UpToDate: the host's own.
    std::string version;
    // Updated: the host's version.
    std::string previousVersion;
    // Failed: the error code of the reply.
    std::optional<ErrorCode> error;
    // Failed: set only when the manifest has no entry for this host.
    std::string message;
};

// Once it returns, nothing of it is left beside the executable, and a failure has not changed
// the executable. Throws nlohmann::json's exceptions when a manifest member read as a
// string is not one or the file entry is not an object; the main loop answers those with its
// parse error.
UpdateOutcome runUpdate(const UpdateSetup& setup);

}  // namespace zolvane

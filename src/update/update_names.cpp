/*
 * Builds the update's URLs and file names by joining strings; nothing here checks a URL or touches
 * the disk.
 */
#include "update/update_names.h"

#include <cstdlib>

#include "update/self_location.h"

namespace zolvane {

std::string updateBaseUrl() {
    const char* configured = std::getenv("ZOLVANE_UPDATE_URL");
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    return ZOLVANE_UPDATE_BASE_URL;
}

std::string manifestUrl(const std::string& base) { return base + "/manifest.json"; }

std::string updateFileKey() {
    const auto [platform, architecture] = getPlatformAndArch();
    return platform + "/" + architecture + "/host";
}

std::string fileUrl(const std::string& base, const std::string& fileKey) {
    return base + "/" + fileKey;
}

// "/opt/app/host" gives "/opt/app/.manifest.json.tmp-". For "/host" the directory part is empty
// and the result "/.manifest.json.tmp-" still lies in the root; a path without a slash uses the
// current directory.
std::string manifestDownloadPrefix(const std::string& executablePath) {
    const auto slash = executablePath.rfind('/');
    const std::string directory =
        slash == std::string::npos ? "." : executablePath.substr(0, slash);
    return directory + "/.manifest.json.tmp-";
}

std::string newFileDownloadPrefix(const std::string& executablePath) {
    return executablePath + ".new-";
}

}  // namespace zolvane

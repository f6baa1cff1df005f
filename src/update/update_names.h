// Where an update comes from and where its files go: the base URL, the URLs under it, the
// manifest's key for this host's executable, and the names of the downloads beside the
// executable.
#pragma once

#include <string>

namespace zolvane {

// ZOLVANE_UPDATE_URL when set and not empty, exactly as given; otherwise the build's default.
std::string updateBaseUrl();

// base + "/manifest.json"; a base ending in "/" is not trimmed.
std::string manifestUrl(const std::string& base);

// platform/architecture/host, e.g. linux/x64/host: the member of the manifest's "files" and
// the path of the executable under the base URL.
std::string updateFileKey();

std::string fileUrl(const std::string& base, const std::string& fileKey);

// The start of the manifest download's name: ".manifest.json.tmp-" in the executable's
// directory. The download needs a directory the host can write, as the install does.
std::string manifestDownloadPrefix(const std::string& executablePath);

// The start of the new executable's download name: the executable's path and ".new-".
std::string newFileDownloadPrefix(const std::string& executablePath);

}  // namespace zolvane

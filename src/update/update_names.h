// Where an update comes from and where its files go: the base URL, the URLs under it, the
// manifest's key for this host's executable, and the download paths beside the executable.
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

// ".manifest.json.tmp" in the executable's directory.
std::string manifestDownloadPath(const std::string& executablePath);

// The executable's path followed by ".new".
std::string newFileDownloadPath(const std::string& executablePath);

}  // namespace zolvane

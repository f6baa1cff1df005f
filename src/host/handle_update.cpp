#include <filesystem>
#include <string>
#include <system_error>

#include "crypto/host_version.h"
#include "host/envelope.h"
#include "host/handlers.h"
#include "update/download.h"
#include "update/downloaded_file.h"
#include "update/executable_check.h"
#include "update/file_read.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/self_location.h"
#include "update/update_names.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

void removeFile(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

json upToDateReply(const std::string& hostVersion) {
    json reply = json::object();
    reply["success"] = true;
    reply["up_to_date"] = true;
    reply["version"] = hostVersion;
    return reply;
}

json updatedReply(const std::string& version, const std::string& previousVersion) {
    json reply = json::object();
    reply["success"] = true;
    reply["updated"] = true;
    reply["version"] = version;
    reply["previous_version"] = previousVersion;
    return reply;
}

json fileMissingReply(const std::string& fileKey) {
    json reply = errorReply("ERR_MANIFEST_PARSE_ERROR");
    reply["message"] = "Файл не найден в манифесте: " + fileKey;
    return reply;
}

// Downloads, checks and installs the executable the manifest offers. The ".new" download is
// never left behind once it has been looked at.
json fetchAndInstall(const std::string& base, const std::string& fileKey,
                     const std::string& executablePath, const ManifestCheck& offer,
                     const std::string& hostVersion) {
    const std::string newPath = newFileDownloadPath(executablePath);
    if (!downloadFile(fileUrl(base, fileKey), newPath)) {
        return errorReply("ERR_DOWNLOAD_FAILED");
    }
    if (!isValidExecutableFile(newPath)) {
        removeFile(newPath);
        return errorReply("ERR_INVALID_FILE");
    }
    Bytes verified;
    if (!verifyDownloadedFile(newPath, offer.sha512, offer.signature, verified)) {
        removeFile(newPath);
        return errorReply("ERR_SIGNATURE_INVALID");
    }
    // The bytes that were verified go in, not the file on disk, which could change meanwhile.
    const bool installed = installVerifiedData(verified, executablePath);
    removeFile(newPath);
    return installed ? updatedReply(offer.version, hostVersion) : errorReply("ERR_REPLACE_FAILED");
}

}  // namespace

json handleUpdate(const json&) {
    const std::string base = updateBaseUrl();
    const std::string fileKey = updateFileKey();
    const std::string executablePath = getCurrentExecutablePath();
    if (executablePath.empty()) {
        return errorReply("ERR_CURRENT_PATH");
    }
    const std::string hostVersion = getHostVersion();

    const std::string manifestPath = manifestDownloadPath(executablePath);
    if (!downloadFile(manifestUrl(base), manifestPath)) {
        return errorReply("ERR_MANIFEST_DOWNLOAD_FAILED");
    }
    const std::string text = readFileToString(manifestPath);
    removeFile(manifestPath);
    if (text.empty()) {
        return errorReply("ERR_MANIFEST_DOWNLOAD_FAILED");
    }

    const ManifestCheck check = checkManifest(text, hostVersion, fileKey);
    switch (check.verdict) {
        case ManifestVerdict::ParseError:
            return errorReply("ERR_MANIFEST_PARSE_ERROR");
        case ManifestVerdict::SignatureInvalid:
            return errorReply("ERR_MANIFEST_SIGNATURE_INVALID");
        case ManifestVerdict::UpToDate:
            return upToDateReply(hostVersion);
        case ManifestVerdict::FileMissing:
            return fileMissingReply(fileKey);
        case ManifestVerdict::Newer:
            break;
    }
    return fetchAndInstall(base, fileKey, executablePath, check, hostVersion);
}

}  // namespace zolvane

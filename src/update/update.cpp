/*
 * Runs the update as a chain in which each step must succeed before the next begins, and the first
 * failure returns its own error code. runUpdate settles the manifest and hands a newer offer to
 * fetchAndInstall. Both downloads go through fetch, which keeps the bytes in memory, so the later
 * checks and the install work on the same buffer.
 */
#include "update/update.h"

#include <optional>
#include <utility>

#include "update/download_limits.h"
#include "update/downloaded_file.h"
#include "update/executable_check.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/scratch_file.h"
#include "update/self_location.h"
#include "update/update_names.h"
#include "version/host_version.h"

namespace zolvane {
namespace {

UpdateOutcome failed(ErrorCode error, std::string message = {}) {
    return {UpdateOutcome::Kind::Failed, {}, {}, error, std::move(message)};
}

// Nothing when the download file cannot be made beside the executable or the download fails.
std::optional<Bytes> fetch(const std::string& url, const std::string& namePrefix,
                           const DownloadLimits& limits) {
    const UniqueFd file = createScratchFile(namePrefix);
    if (!file || !downloadFile(url, file.get(), limits)) {
        return std::nullopt;
    }
    // A read error arrives here as empty bytes, not as nullopt. runUpdate therefore tests the
    // manifest for empty, and isValidExecutable refuses an empty executable.
    return readFromStart(file.get());
}

UpdateOutcome fetchAndInstall(const UpdateSetup& setup, const std::string& fileKey,
                              const ManifestCheck& offer) {
    const auto content = fetch(fileUrl(setup.baseUrl, fileKey),
                               newFileDownloadPrefix(setup.executablePath), setup.fileLimits);
    if (!content) {
        return failed(ErrorCode::DOWNLOAD_FAILED);
    }
    // Checked before the signature so that an error page served as the file is reported as
    // INVALID_FILE, not as a signature failure.
    if (!isValidExecutable(*content)) {
        return failed(ErrorCode::INVALID_FILE);
    }
    // Must stay before the install, which does no checking of its own. The digest and signature
    // come from a manifest whose own signature has already held.
    if (!verifyDownloadedContent(*content, offer.sha512, offer.signature)) {
        return failed(ErrorCode::SIGNATURE_INVALID);
    }
    if (!installVerifiedData(*content, setup.executablePath)) {
        return failed(ErrorCode::REPLACE_FAILED);
    }
    return {UpdateOutcome::Kind::Updated, offer.version, setup.hostVersion, {}, {}};
}

}  // namespace

UpdateSetup hostUpdateSetup() {
    // Filled by position: the first three members are all strings, so a swapped pair would still
    // compile.
    return {updateBaseUrl(), getCurrentExecutablePath(), getHostVersion(), MANIFEST_DOWNLOAD_LIMITS,
            FILE_DOWNLOAD_LIMITS};
}

UpdateOutcome runUpdate(const UpdateSetup& setup) {
    // With an empty path the download names would become relative and land in the current
    // directory.
    if (setup.executablePath.empty()) {
        return failed(ErrorCode::CURRENT_PATH);
    }
    const std::string fileKey = updateFileKey();
    const auto manifest = fetch(manifestUrl(setup.baseUrl),
                                manifestDownloadPrefix(setup.executablePath), setup.manifestLimits);
    if (!manifest || manifest->empty()) {
        return failed(ErrorCode::MANIFEST_DOWNLOAD_FAILED);
    }
    const ManifestCheck check =
        checkManifest(std::string(manifest->begin(), manifest->end()), setup.hostVersion, fileKey);
    switch (check.verdict) {
        case ManifestVerdict::ParseError:
            return failed(ErrorCode::MANIFEST_PARSE_ERROR);
        case ManifestVerdict::SignatureInvalid:
            return failed(ErrorCode::MANIFEST_SIGNATURE_INVALID);
        case ManifestVerdict::UpToDate:
            return {UpdateOutcome::Kind::UpToDate, setup.hostVersion, {}, {}, {}};
        // Shares its error code with ParseError; the message is what tells the two apart.
        case ManifestVerdict::FileMissing:
            return failed(ErrorCode::MANIFEST_PARSE_ERROR,
                          "Файл не найден в манифесте: " + fileKey);
        case ManifestVerdict::Newer:
            break;
    }
    return fetchAndInstall(setup, fileKey, check);
}

}  // namespace zolvane

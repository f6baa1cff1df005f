#include "update/downloaded_file.h"

#include <utility>

#include "update/file_digest.h"
#include "update/file_read.h"
#include "update/update_signature.h"

namespace zolvane {

bool verifyDownloadedFile(const std::string& path, const std::string& expectedDigest,
                          const std::string& signatureText, Bytes& verified) {
    verified.clear();
    const std::string digest = computeSHA512File(path);
    if (digest.empty() || digest != expectedDigest) {
        return false;
    }
    const auto signature = decodeUpdateSignature(signatureText);
    if (!signature) {
        return false;
    }
    Bytes content = readFileToBytes(path);
    if (content.empty() || !verifyUpdateSignature(content, *signature)) {
        return false;
    }
    verified = std::move(content);
    return true;
}

}  // namespace zolvane

// The checks of a downloaded executable, made on the bytes read once from the download: their
// SHA-512 must be the manifest's digest and they must carry the publisher's signature. What
// passes is exactly what the installer writes, so no file that could have changed is read
// again.
#pragma once

#include <string>

#include "update/bytes.h"

namespace zolvane {

// SHA-512 (FIPS 180-4) as the manifest writes it: 128 lowercase hex digits.
std::string computeSHA512(const Bytes& content);

// `expectedDigest` is compared as text; `signatureText` is the Base64 of a signature over the
// content itself, not over its digest. Empty content never passes.
bool verifyDownloadedContent(const Bytes& content, const std::string& expectedDigest,
                             const std::string& signatureText);

}  // namespace zolvane

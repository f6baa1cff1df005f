// The authenticity check of a downloaded executable: its SHA-512 must be the manifest's digest
// and its content must carry the publisher's signature. What passes is handed out as the exact
// bytes that were verified, so the installer never re-reads a file that could have changed.
#pragma once

#include <string>

#include "update/bytes.h"

namespace zolvane {

// `expectedDigest` is compared as text (128 lowercase hex digits); `signatureText` is the
// Base64 of a signature over the file's content, not over its digest. On false `verified` is
// empty.
bool verifyDownloadedFile(const std::string& path, const std::string& expectedDigest,
                          const std::string& signatureText, Bytes& verified);

}  // namespace zolvane

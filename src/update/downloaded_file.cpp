/*
 * Hashes the downloaded bytes first, then decodes the signature and verifies it over those same
 * bytes; failure at any step refuses the content.
 */
#include "update/downloaded_file.h"

#include <sodium.h>

#include "update/update_signature.h"

namespace zolvane {

std::string computeSHA512(const Bytes& content) {
    unsigned char digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(digest, content.data(), content.size());
    // Two digits per byte plus the NUL that sodium_bin2hex appends: 2 * 64 + 1 = 129.
    char hex[2 * crypto_hash_sha512_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, 2 * crypto_hash_sha512_BYTES);
}

bool verifyDownloadedContent(const Bytes& content, const std::string& expectedDigest,
                             const std::string& signatureText) {
    if (content.empty() || computeSHA512(content) != expectedDigest) {
        return false;
    }
    const auto signature = decodeUpdateSignature(signatureText);
    return signature && verifyUpdateSignature(content, *signature);
}

}  // namespace zolvane

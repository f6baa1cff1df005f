/*
 * Hashes a byte string in one OpenSSL call and spells the digest in lower-case hex, two digits per
 * byte; the public functions differ only in the algorithm they pass.
 */
#include "devcsp/common/digest_hex.h"

#include <openssl/evp.h>

namespace devcsp {
namespace {

std::string digestHex(const EVP_MD* md, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr) != 1) {
        return {};
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0x4a becomes "4a".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace

std::string sha256Hex(std::string_view data) { return digestHex(EVP_sha256(), data); }

std::string sha1Hex(std::string_view data) { return digestHex(EVP_sha1(), data); }

}  // namespace devcsp

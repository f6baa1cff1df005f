/*
 * Feeds the file to libsodium's incremental SHA-512 in 8 KiB blocks, so memory use stays the same
 * however large the file is.
 */
#include "update/file_digest.h"

#include <fcntl.h>
#include <sodium.h>
#include <cerrno>

#include "update/unique_fd.h"

namespace zolvane {

std::string computeSHA512File(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return {};
    }
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    unsigned char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        // A signal interrupted the read before it moved any bytes, so repeating it loses nothing.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {};
        }
        if (n == 0) {
            break;
        }
        crypto_hash_sha512_update(&state, block, static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha512_BYTES];
    crypto_hash_sha512_final(&state, digest);
    // sodium_bin2hex also writes a terminating NUL, hence 129 bytes for 64 digest bytes.
    char hex[2 * crypto_hash_sha512_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, 2 * crypto_hash_sha512_BYTES);
}

}  // namespace zolvane

/*
 * Creates, loads and uses the signing key. load and generate both start libsodium, obtain a seed
 * and pass it to fromSeed, which fills the two key halves that sign and publicKeyHex read. As the
 * constructor is private, callers get a key only from these two, after derivation has succeeded.
 */
#include "secret_key.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "encoding/secret.h"
#include "io/fd_io.h"
#include "io/unique_fd.h"

namespace zolvane::publish {
namespace {

constexpr std::size_t SEED_HEX_SIZE = 2 * crypto_sign_SEEDBYTES;

// Reads errno, so call it before anything else that may change it.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// `seed` must point to crypto_sign_SEEDBYTES bytes. The whole pair follows from it, which is why
// the seed is all that needs storing.
bool SecretKey::fromSeed(const unsigned char* seed) {
    return crypto_sign_seed_keypair(public_.data(), secret_.bytes(), seed) == 0;
}

std::optional<SecretKey> SecretKey::load(const std::string& path, std::string& error) {
    // A repeated call returns 1, which is no error; only a negative result is.
    if (sodium_init() < 0) {
        error = "libsodium cannot be initialised";
        return std::nullopt;
    }
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        error = systemError("cannot open secret key", path);
        return std::nullopt;
    }
    // One byte more than the longest valid file, so that a longer one is noticed.
    SecretString text(SEED_HEX_SIZE + 2);
    const ReadCount read = readFully(fd.get(), text.data(), text.size());
    if (read.failed) {
        error = systemError("cannot read secret key", path);
        return std::nullopt;
    }
    std::size_t got = read.bytes;
    // 65 bytes ending in a newline count as 64. A "\r\n" ending makes 66 and is refused below.
    if (got == SEED_HEX_SIZE + 1 && text.data()[SEED_HEX_SIZE] == '\n') {
        --got;
    }
    SecretString seed(crypto_sign_SEEDBYTES);
    std::size_t seedLength = 0;
    const char* end = nullptr;
    SecretKey key;
    // Given an end pointer, sodium_hex2bin can stop at a non-hex character and still return 0. 62
    // digits and two spaces would give 31 bytes, so the length and the stopping point are checked
    // too.
    if (got != SEED_HEX_SIZE ||
        sodium_hex2bin(seed.bytes(), seed.size(), text.data(), got, nullptr, &seedLength, &end) !=
            0 ||
        seedLength != crypto_sign_SEEDBYTES || end != text.data() + got) {
        error = "secret key " + path + " is not 64 hex digits on one line";
        return std::nullopt;
    }
    if (!key.fromSeed(seed.bytes())) {
        error = "cannot derive the key pair from " + path;
        return std::nullopt;
    }
    return key;
}

std::optional<SecretKey> SecretKey::generate(const std::string& path, std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium cannot be initialised";
        return std::nullopt;
    }
    SecretString seed(crypto_sign_SEEDBYTES);
    randombytes_buf(seed.bytes(), seed.size());
    SecretKey key;
    if (!key.fromSeed(seed.bytes())) {
        error = "cannot make a key pair";
        return std::nullopt;
    }
    SecretString text(SEED_HEX_SIZE + 2);
    // Writes 64 digits and a terminating zero at index 64; the newline then replaces that zero,
    // and 65 bytes go to the file.
    sodium_bin2hex(text.data(), text.size(), seed.bytes(), seed.size());
    text.data()[SEED_HEX_SIZE] = '\n';
    // O_EXCL makes the open fail if the path exists, so an earlier key is not lost.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        error = systemError("cannot create secret key", path);
        return std::nullopt;
    }
    if (!writeFully(fd.get(), text.data(), SEED_HEX_SIZE + 1) || ::fsync(fd.get()) != 0 ||
        fd.close() != 0) {
        // The message is built before unlink, which could change errno. Removing the partial file
        // lets a later run create it again.
        error = systemError("cannot write secret key", path);
        ::unlink(path.c_str());
        return std::nullopt;
    }
    return key;
}

std::string SecretKey::publicKeyHex() const {
    // The extra character holds the terminating zero that sodium_bin2hex writes; the returned
    // string leaves it out.
    std::array<char, 2 * crypto_sign_PUBLICKEYBYTES + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), public_.data(), public_.size());
    return std::string(hex.data(), 2 * crypto_sign_PUBLICKEYBYTES);
}

std::array<unsigned char, crypto_sign_BYTES> SecretKey::sign(
    std::span<const unsigned char> message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // The length pointer may be null because a detached Ed25519 signature has a fixed size.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         secret_.bytes());
    return signature;
}

}  // namespace zolvane::publish

// The publisher's Ed25519 key pair, held in memory only as long as it is needed and wiped
// after. On disk the secret is its 32-byte RFC 8032 seed as 64 hex digits on one line, in a
// file only its owner can read.
#pragma once

#include <sodium.h>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "encoding/secret.h"

namespace zolvane::publish {

class SecretKey {
public:
    // Nothing when the file cannot be read or does not hold exactly 64 hex digits (one
    // trailing newline allowed); `error` says which.
    static std::optional<SecretKey> load(const std::string& path, std::string& error);
    // Makes a fresh key pair and writes its seed to a new file (never over an existing one).
    static std::optional<SecretKey> generate(const std::string& path, std::string& error);

    SecretKey(SecretKey&& other) noexcept = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey& operator=(SecretKey&&) = delete;

    // The 64 hex digits the host's build setting ZOLVANE_UPDATE_PUBLIC_KEY takes.
    std::string publicKeyHex() const;
    std::array<unsigned char, crypto_sign_BYTES> sign(std::span<const unsigned char> message) const;

private:
    SecretKey() = default;
    bool fromSeed(const unsigned char* seed);

    SecretString secret_{std::size_t{crypto_sign_SECRETKEYBYTES}};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
};

}  // namespace zolvane::publish

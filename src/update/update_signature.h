// Ed25519 (RFC 8032, pure: no prehash, no context) verification of update signatures under
// the built-in publisher key, and the strict decoding of a signature's Base64 text.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace zolvane {

inline constexpr std::size_t UPDATE_SIGNATURE_SIZE = 64;

using UpdateSignature = std::array<unsigned char, UPDATE_SIGNATURE_SIZE>;

// True only when `signature` is valid for exactly these bytes under UPDATE_PUBLIC_KEY.
bool verifyUpdateSignature(std::span<const unsigned char> message,
                           const UpdateSignature& signature);

// Nothing unless the text is strict, padded Base64 of exactly 64 bytes.
std::optional<UpdateSignature> decodeUpdateSignature(const std::string& text);

}  // namespace zolvane

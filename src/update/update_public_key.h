// The update publisher's Ed25519 public key (RFC 8032 encoding), fixed at build time by the
// ZOLVANE_UPDATE_PUBLIC_KEY setting. Every manifest and every downloaded executable must carry
// a signature that verifies under this key; no other key is ever consulted.
#pragma once

#include <array>
#include <cstddef>

namespace zolvane {

inline constexpr std::size_t UPDATE_PUBLIC_KEY_SIZE = 32;

extern const std::array<unsigned char, UPDATE_PUBLIC_KEY_SIZE> UPDATE_PUBLIC_KEY;

}  // namespace zolvane

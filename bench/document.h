// Documents for the benchmarks and the Base64 that carries them, made with OpenSSL's block codec
// so that building a request costs the benchmark little next to what it measures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// `length` bytes that no compressor or cache trick helps with, the same for the same seed.
std::string randomDocument(std::size_t length, std::uint64_t seed);

std::string toBase64(std::string_view bytes);
// The bytes of a padded Base64 text; throws on text that is not.
std::string fromBase64(std::string_view text);

// The Base64 length of `length` bytes.
constexpr std::size_t base64Length(std::size_t length) { return (length + 2) / 3 * 4; }

}  // namespace bench

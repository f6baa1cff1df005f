// The Base64 alphabet as the decoders read it: each character's 6-bit value, or NOT_BASE64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "encoding/base64.h"

namespace zolvane::base64_alphabet {

inline constexpr std::int8_t NOT_BASE64 = -1;

inline constexpr std::array<std::int8_t, 256> DECODE_TABLE = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(NOT_BASE64);
    for (std::size_t i = 0; i < base64_chars.size(); ++i) {
        table[static_cast<unsigned char>(base64_chars[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

constexpr std::int8_t sextet(char c) { return DECODE_TABLE[static_cast<unsigned char>(c)]; }

}  // namespace zolvane::base64_alphabet

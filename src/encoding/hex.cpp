/*
 * Turns bytes into hexadecimal digits and back; decoding pairs up digits across separators and
 * drops everything decoded so far at the first fault.
 */
#include "encoding/hex.h"

#include <cctype>

namespace zolvane {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr int kNotHex = -1;

bool isSeparator(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Lower-case digits are accepted by upper-casing with the process locale's mapping;
// whatever a byte maps to, only "0"-"9" and "A"-"F" count as digits.
int nibble(unsigned char c) {
    const int upper = std::toupper(c);
    if (upper >= '0' && upper <= '9') return upper - '0';
    if (upper >= 'A' && upper <= 'F') return upper - 'A' + 10;
    return kNotHex;
}

}  // namespace

std::string hex_encode(const unsigned char* bytes, std::size_t length) {
    std::string out;
    out.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string hex_decode(const std::string& text) {
    std::string out;
    int high = kNotHex;
    for (const char c : text) {
        // std::toupper is undefined for negative values other than EOF, so a char above 0x7F has
        // to become unsigned first.
        const auto byte = static_cast<unsigned char>(c);
        if (isSeparator(byte)) continue;
        const int value = nibble(byte);
        if (value == kNotHex) return {};
        // high is also the state: kNotHex means that the next digit starts a byte. For "4 1" it
        // holds 4 across the space, then (4 << 4) | 1 gives 0x41.
        if (high == kNotHex) {
            high = value;
        } else {
            out.push_back(static_cast<char>((high << 4) | value));
            high = kNotHex;
        }
    }
    if (high != kNotHex) return {};
    return out;
}

}  // namespace zolvane

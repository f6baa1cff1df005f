#include "update/version_compare.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zolvane {
namespace {

constexpr std::size_t COMPARED = 3;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space and one sign, then digits up to the first other character; a piece
// without digits there, or a number outside the 32-bit range, reads as 0.
std::int32_t componentValue(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && isSpace(piece[i])) {
        ++i;
    }
    bool negative = false;
    if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
        negative = piece[i] == '-';
        ++i;
    }
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (piece[i] - '0');
        if (magnitude > limit) {
            return 0;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

// Components past the text's end are zeros, so "1.0" and "1.0.0" are equal.
std::array<std::int32_t, COMPARED> leadingComponents(std::string_view text) {
    std::array<std::int32_t, COMPARED> components{};
    for (std::size_t k = 0; k < COMPARED && !text.empty(); ++k) {
        const auto dot = text.find('.');
        components[k] = componentValue(text.substr(0, dot));
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return components;
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    const auto left = leadingComponents(a);
    const auto right = leadingComponents(b);
    for (std::size_t k = 0; k < COMPARED; ++k) {
        if (left[k] != right[k]) {
            return left[k] > right[k] ? 1 : -1;
        }
    }
    return 0;
}

}  // namespace zolvane

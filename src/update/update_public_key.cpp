#include "update/update_public_key.h"

#include <string_view>

namespace zolvane {
namespace {

constexpr std::string_view keyText = ZOLVANE_UPDATE_PUBLIC_KEY_HEX;

constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr bool isKeyText(std::string_view text) {
    if (text.size() != 2 * UPDATE_PUBLIC_KEY_SIZE) {
        return false;
    }
    for (const char c : text) {
        if (hexDigitValue(c) < 0) {
            return false;
        }
    }
    return true;
}

// A malformed setting must stop the build: a host with a wrong key would refuse every
// genuine update, and nothing at run time could tell why.
static_assert(isKeyText(keyText), "ZOLVANE_UPDATE_PUBLIC_KEY must be exactly 64 hex digits");

constexpr std::array<unsigned char, UPDATE_PUBLIC_KEY_SIZE> keyFromText(std::string_view text) {
    std::array<unsigned char, UPDATE_PUBLIC_KEY_SIZE> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<unsigned char>(hexDigitValue(text[2 * i]) * 16 +
                                            hexDigitValue(text[2 * i + 1]));
    }
    return key;
}

}  // namespace

constinit const std::array<unsigned char, UPDATE_PUBLIC_KEY_SIZE> UPDATE_PUBLIC_KEY =
    keyFromText(keyText);

}  // namespace zolvane

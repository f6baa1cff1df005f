#include "encoding/cp1251.h"

#include <utf8.h>
#include <array>
#include <iterator>
#include <utility>
#include "encoding/secret.h"

namespace zolvane {
namespace {

// Windows-1251, bytes 0x80-0xBF.
constexpr std::array<std::pair<std::uint8_t, std::uint32_t>, 63> kUpperHalfPairs{{
    {0x80, 0x0402}, {0x81, 0x0403}, {0x82, 0x201A}, {0x83, 0x0453}, {0x84, 0x201E}, {0x85, 0x2026},
    {0x86, 0x2020}, {0x87, 0x2021}, {0x88, 0x20AC}, {0x89, 0x2030}, {0x8A, 0x0409}, {0x8B, 0x2039},
    {0x8C, 0x040A}, {0x8D, 0x040C}, {0x8E, 0x040B}, {0x8F, 0x040F}, {0x90, 0x0452}, {0x91, 0x2018},
    {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022}, {0x96, 0x2013}, {0x97, 0x2014},
    {0x99, 0x2122}, {0x9A, 0x0459}, {0x9B, 0x203A}, {0x9C, 0x045A}, {0x9D, 0x045C}, {0x9E, 0x045B},
    {0x9F, 0x045F}, {0xA0, 0x00A0}, {0xA1, 0x040E}, {0xA2, 0x045E}, {0xA3, 0x0408}, {0xA4, 0x00A4},
    {0xA5, 0x0490}, {0xA6, 0x00A6}, {0xA7, 0x00A7}, {0xA8, 0x0401}, {0xA9, 0x00A9}, {0xAA, 0x0404},
    {0xAB, 0x00AB}, {0xAC, 0x00AC}, {0xAD, 0x00AD}, {0xAE, 0x00AE}, {0xAF, 0x0407}, {0xB0, 0x00B0},
    {0xB1, 0x00B1}, {0xB2, 0x0406}, {0xB3, 0x0456}, {0xB4, 0x0491}, {0xB5, 0x00B5}, {0xB6, 0x00B6},
    {0xB7, 0x00B7}, {0xB8, 0x0451}, {0xB9, 0x2116}, {0xBA, 0x0454}, {0xBB, 0x00BB}, {0xBC, 0x0458},
    {0xBD, 0x0405}, {0xBE, 0x0455}, {0xBF, 0x0457},
}};

constexpr char kUnrepresentable = '?';
// Cyrillic А-я (U+0410-U+044F) sit at 0xC0-0xFF in one block.
constexpr std::uint32_t kCyrillicOffset = 0x350;

std::map<std::uint8_t, std::uint32_t> byteToCodePoint() {
    std::map<std::uint8_t, std::uint32_t> table;
    for (const auto& [byte, codePoint] : kUpperHalfPairs) table.emplace(byte, codePoint);
    return table;
}

std::map<std::uint32_t, std::uint8_t> codePointToByte() {
    std::map<std::uint32_t, std::uint8_t> table;
    for (const auto& [byte, codePoint] : kUpperHalfPairs) table.emplace(codePoint, byte);
    return table;
}

char toAnsi(std::uint32_t codePoint) {
    if (codePoint < 0x80) return static_cast<char>(codePoint);
    if (codePoint >= 0x410 && codePoint <= 0x44F) {
        return static_cast<char>(codePoint - kCyrillicOffset);
    }
    const auto found = unicode_to_cp1251.find(codePoint);
    return found != unicode_to_cp1251.end() ? static_cast<char>(found->second) : kUnrepresentable;
}

std::uint32_t toUnicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return byte + kCyrillicOffset;
    const auto found = cp1251_to_unicode.find(byte);
    return found != cp1251_to_unicode.end() ? found->second : kUnrepresentable;
}

}  // namespace

const std::map<std::uint8_t, std::uint32_t> cp1251_to_unicode = byteToCodePoint();
const std::map<std::uint32_t, std::uint8_t> unicode_to_cp1251 = codePointToByte();

std::string Utf8ToAnsi(const std::string& text) {
    // The text may be a PIN: the output never needs more room than the input, so it is never
    // reallocated, and a conversion given up half-way is wiped before it is dropped.
    // One return object, so the result is built where the caller keeps it and no copy of a
    // short (inline-stored) PIN is left behind in this frame.
    std::string out;
    out.reserve(text.size());
    auto position = text.begin();
    try {
        while (position != text.end()) out.push_back(toAnsi(utf8::next(position, text.end())));
    } catch (const utf8::exception&) {
        wipeString(out);
        out = text;
    }
    return out;
}

std::string AnsiToUtf8(const std::string& text) {
    std::string out;
    auto sink = std::back_inserter(out);
    for (const char c : text) sink = utf8::append(toUnicode(static_cast<unsigned char>(c)), sink);
    return out;
}

}  // namespace zolvane

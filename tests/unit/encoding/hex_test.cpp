/*
 * Checks hex encoding and its inverse from three sides: fixed samples settle digit case and nibble
 * order, snprintf gives an independent answer for all 256 byte values, and a round trip ties
 * decoding to encoding. Decoding reports a fault by an empty string, which is also its result for
 * empty text, so the fault cases are compared with "".
 */
#include "encoding/hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zolvane {
namespace {

using namespace std::string_literals;

std::string encode(const std::string& bytes) {
    return hex_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string allBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(HexEncode, GivesUpperCaseDigitsHighNibbleFirst) {
    EXPECT_EQ(encode("\x0A\xFF"s), "0AFF");
    // The s suffix keeps the leading NUL; as a plain C string the argument would have length zero.
    EXPECT_EQ(encode("\0\x01"s), "0001");
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(hex_encode(nullptr, 0), "");
}

TEST(HexEncode, AgreesWithPrintfForEveryByte) {
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        // Two digits and the terminating NUL: b stops at 255, which prints as FF, so a third digit
        // is not needed.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        expected += pair;
    }
    EXPECT_EQ(encode(allBytes()), expected);
}

TEST(HexDecode, AcceptsEitherCaseAndSeparatorWhiteSpace) {
    const std::vector<std::string> texts = {
        "0AFF", "0aff", "0aFf", "0A FF", "0A\r\nFF", "\t0A\tFF\n", " 0 A F F ",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(hex_decode(text), "\x0A\xFF"s) << text;
    }
}

TEST(HexDecode, GivesEmptyResultOnEveryFault) {
    const std::vector<std::string> texts = {
        "",
        "0AF",
        "0G",
        "0AFG",
        "   ",
        "\r\n",
        "0A\vFF",
        "0A\fFF",
        "0x0A",
        "0A-FF",
        "0A\0FF"s,
        "0AFF\0"s,
        "0A\xC3\xA9",
        // Pairs converted before the fault are discarded.
        "0AFFZZ",
        "0AFF0",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(hex_decode(text), "") << text;
    }
}

TEST(Hex, EveryByteRoundTrips) { EXPECT_EQ(hex_decode(encode(allBytes())), allBytes()); }

}  // namespace
}  // namespace zolvane

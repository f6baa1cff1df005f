/*
 * Checks Base64 encoding, a lenient and a strict decoder, and the test of whether a text is
 * complete. The lenient decoder returns the bytes it has up to the first character it cannot use,
 * while the strict one either accepts the whole text or returns false with an empty output. Fixed
 * pairs of bytes and text serve the encoder and both decoders, and OpenSSL supplies independent
 * results for lengths up to 300. Pseudo-random inputs come from fixed seeds, so a failing length
 * can be run again with the same bytes.
 */
#include "encoding/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zolvane {
namespace {

using namespace std::string_literals;

// Takes the length from the string rather than from a terminator, so zero bytes are encoded like
// any others.
std::string encode(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string randomBytes(std::size_t length, std::uint32_t seed) {
    std::mt19937 generator(seed);
    // Draws int and narrows afterwards, because the standard does not allow character types as the
    // type of this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(generator));
    return bytes;
}

// The bytes come first and the text second. In the decoding tables the first is therefore the
// expected result and the second the input.
struct Vector {
    std::string bytes;
    std::string text;
};

// RFC 4648 section 10, covering every length modulo 3, plus bytes that use the
// last alphabet positions and zero bytes.
const std::vector<Vector> kVectors = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xFB\xFF\xBF"s, "+/+/"},
    {"\xFF\xFF\xFF\xFF"s, "/////w=="},
    {"\0"s, "AA=="},
    {"\0\0\0"s, "AAAA"},
    {"a\0b"s, "YQBi"},
};

TEST(Base64Encode, GivesTheRfcTextForEveryLength) {
    for (const auto& [bytes, text] : kVectors) {
        EXPECT_EQ(encode(bytes), text) << text;
    }
}

TEST(Base64Encode, AcceptsNullPointerWithZeroLength) { EXPECT_EQ(base64_encode(nullptr, 0), ""); }

TEST(Base64Encode, AgreesWithOpenSslForLengthsUpToThreeHundred) {
    for (std::size_t length = 0; length <= 300; ++length) {
        const std::string bytes = randomBytes(length, static_cast<std::uint32_t>(length));
        // Four characters for each started group of three bytes, plus one for the terminating zero
        // that EVP_EncodeBlock writes. For 4 bytes this is 4 * 2 + 1 = 9.
        std::vector<unsigned char> expected(4 * ((length + 2) / 3) + 1);
        const int written =
            EVP_EncodeBlock(expected.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(length));
        // The count returned by OpenSSL leaves out the terminating zero, so the range ends just
        // before it.
        EXPECT_EQ(encode(bytes), std::string(expected.begin(), expected.begin() + written))
            << "length " << length;
    }
}

TEST(Base64Decode, DecodesEveryRfcText) {
    for (const auto& [bytes, text] : kVectors) {
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
}

// Long enough for the decoder's widest steps, and every length around their ends.
TEST(Base64Decode, GivesOpenSslsBytesForLengthsUpToThreeHundred) {
    for (std::size_t length = 0; length <= 300; ++length) {
        const std::string bytes = randomBytes(length, static_cast<std::uint32_t>(length) + 7);
        // Sized with room for OpenSSL's terminating zero, then cut to the returned length; a zero
        // left at the end would be part of the text to decode.
        std::string text(4 * ((length + 2) / 3) + 1, '\0');
        text.resize(static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(text.data()),
            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(length))));
        EXPECT_EQ(base64_decode(text), bytes) << "length " << length;
    }
}

TEST(Base64Decode, StopsWhereverTheFirstUnusableCharacterFalls) {
    // 150 is a multiple of three, so the 200 characters contain no padding and each position
    // replaced below held real data.
    const std::string bytes = randomBytes(150, 99);
    const std::string text = encode(bytes);
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (const char unusable : {'*', '=', '\n', '\xC3'}) {
            std::string cut = text;
            cut[at] = unusable;
            const std::size_t rest = at % 4;
            // Each whole group before the fault gives three bytes. Of a broken group, one
            // character holds only six bits and gives nothing, two give one byte and three give
            // two. A fault at position 7 leaves one group and three characters: 3 + 2 = 5 bytes.
            EXPECT_EQ(base64_decode(cut), bytes.substr(0, at / 4 * 3 + (rest > 1 ? rest - 1 : 0)))
                << "at " << at << " " << unusable;
        }
    }
}

// Missing padding is no obstacle: "YW" gives "a" and "YWJ" gives "ab". Nothing after a stop is
// read, even if it is valid Base64 again, and the URL-safe characters "-" and "_" stop the decoder
// too.
TEST(Base64Decode, StopsAtTheFirstCharacterItCannotUse) {
    const std::vector<Vector> cases = {
        {"abc", "YWJj"},
        {"abc", "YWJj\nYWJj"},
        {"abc", "YWJj\r\nYWJj"},
        {"abc", "YWJj YWJj"},
        {"abc", "YWJj=YWJj"},
        {"abc", "YWJj\0YWJj"s},
        {"abc", "YWJj-_YWJj"},
        {"abc", "YWJj\xC3\xA9YWJj"},
        {"ab", "YWJ"},
        {"ab", "YWJ=YWJj"},
        {"a", "YW"},
        {"a", "YQ==YWJj"},
        {"", "Y"},
        {"abc", "YWJjY"},
        {"abca", "YWJjYQ"},
        {"", " YWJj"},
        {"", "=YWJj"},
        {"", "\nYWJj"},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
}

TEST(Base64DecodeStrict, AcceptsWholePaddedTexts) {
    for (const auto& [bytes, text] : kVectors) {
        // The strict decoder refuses an empty text, as the table of refusals below shows, so that
        // pair does not belong here.
        if (text.empty()) continue;
        // Filled beforehand to show that the result replaces the old content and is not appended
        // to it.
        std::string out = "left over";
        EXPECT_TRUE(base64_decode_strict(text, out)) << text;
        EXPECT_EQ(out, bytes) << text;
    }
}

// In "YR==" the R stands for 010001. Only its upper two bits complete the byte "a"; the lower four
// are dropped without being checked. Different texts can therefore decode to the same bytes, so
// equality of texts is not equality of data.
TEST(Base64DecodeStrict, IgnoresUnusedBitsBeforeThePadding) {
    const std::vector<Vector> cases = {
        {"a", "YR=="},
        {"a", "YX=="},
        {"ab", "YWJ="},
        {"ab", "YWL="},
    };
    for (const auto& [bytes, text] : cases) {
        std::string out;
        EXPECT_TRUE(base64_decode_strict(text, out)) << text;
        EXPECT_EQ(out, bytes) << text;
    }
}

// A length divisible by four is not enough: "YWJjYWJ\n" has eight characters and fails on the
// last. Padding may stand only at the very end, and at most two characters of it.
TEST(Base64DecodeStrict, RefusesWithEmptyOutput) {
    const std::vector<std::string> cases = {
        "",
        "YWJ",
        "YWJjY",
        "YWJjYWJ",
        "YW j",
        "YWJj\n",
        "YWJjYWJ\n",
        " YWJ",
        "Y=Jj",
        "=WJj",
        "YW=j",
        "YQ=A",
        "A===",
        "====",
        "YWJj====",
        "YWJ=YWJj",
        "YQ==YWJj",
        "YW-_",
        "YWJ\0"s,
        "YW\xC3\xA9",
        // Whole groups already decoded before the fault must not survive in the output.
        "YWJjYWJjYWJjYWJ!",
        "YWJjYWJjYWJjY=Jj",
    };
    for (const std::string& text : cases) {
        std::string out = "left over";
        EXPECT_FALSE(base64_decode_strict(text, out)) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
}

TEST(Base64, LargeTextRoundTrips) {
    const std::string bytes = randomBytes(5 * 1024 * 1024 + 1, 2024);
    const std::string text = encode(bytes);
    // 5 MiB + 1 is 5,242,881 bytes, a multiple of three, so the text has exactly 6,990,508
    // characters and no padding.
    ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(text), bytes);
    std::string strict;
    ASSERT_TRUE(base64_decode_strict(text, strict));
    EXPECT_EQ(strict, bytes);
}

TEST(Base64, EveryByteValueRoundTripsInEveryPosition) {
    std::string bytes;
    for (int rotation = 0; rotation < 3; ++rotation) {
        // The filler moves each value to the next place in its group of three, so the three rounds
        // put it in all three places. The total lengths 256, 257 and 258 also cover both kinds of
        // padding and none.
        bytes.assign(static_cast<std::size_t>(rotation), 'x');
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
        const std::string text = encode(bytes);
        EXPECT_EQ(base64_decode(text), bytes);
        std::string strict;
        EXPECT_TRUE(base64_decode_strict(text, strict));
        EXPECT_EQ(strict, bytes);
    }
}

}  // namespace
}  // namespace zolvane

namespace zolvane {
namespace {

struct CompletenessCase {
    std::string text;
    bool complete;
};

// Whether the lenient decoder would use the whole text: what signing and verification accept.
TEST(IsCompleteBase64, AcceptsOnlyTextsTheDecoderUsesInFull) {
    // Padding may be missing or cut short, and spaces, tabs, carriage returns and line feeds may
    // follow the text, but vertical tabs and form feeds may not. A lone character left after the
    // whole groups, as in "YWJjZ", carries too few bits for a byte and makes the text incomplete.
    // The empty text is complete here, though the strict decoder refuses it.
    const std::vector<CompletenessCase> cases = {
        {"", true},
        {"YWJj", true},
        {"YWI=", true},
        {"YQ==", true},
        {"YWI", true},
        {"YQ", true},
        {"YWJj\n", true},
        {"YWJj\r\n", true},
        {"YQ==\r\n \t", true},
        {"YWJjZA", true},
        {"YWJj=", true},
        {"Y", false},
        {"YWJjZ", false},
        {"YWJjZ===", false},
        {"YQ===", false},
        {"YWJj\nYWJj", false},
        {"YWJj YWJj", false},
        {"YW Jj", false},
        {"!!!!", false},
        {" YWJj", false},
        {"=YWJj", false},
        {"YQ==YQ==", false},
        {"YQ==\nx", false},
        {"YWJj\v", false},
        {"YWJj\f", false},
        {"YWJj-_", false},
        {"YWJj"s + '\0', false},
        {"YWJj\xc2\xa0", false},
    };
    for (const auto& [text, complete] : cases) {
        EXPECT_EQ(isCompleteBase64(text), complete) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace zolvane

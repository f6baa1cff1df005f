// Base64 in pieces against the decoder and the completeness check of one joined text: for every
// way of cutting each text into pieces (inside a group, next to the padding, with empty pieces
// anywhere), the same verdict and the same bytes, in blocks of every size, each piece let go
// once decoded.
#include "encoding/base64_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/base64.h"

namespace zolvane {
namespace {

using namespace std::string_literals;

std::string encode(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Bytes of every value, a different run for each seed.
std::string bytesOf(std::size_t length, unsigned seed) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<char>(i * 151 + seed * 17));
    return bytes;
}

// Texts the joined-text rules accept and refuse, short enough to cut every way.
std::vector<std::string> texts() {
    std::vector<std::string> all = {
        "",      "=",         "==",       "YQ",           "YQ=",          "YQ==",     "YWI",
        "YWI=",  "YWJj",      "YWJjZA==", "YQ==\r\n \t",  "YWJj\n",       "Y",        "YWJjZ",
        "YQ===", "YWJj=YWJj", "YQ==YQ==", "YWJj\nYWJj",   "YW!Jj",        "!!!!",     " YWJj",
        "=YWJj", "YQ==\nx",   "YWJj\v",   "YWJj"s + '\0', "YWJj\xc2\xa0", "YWJjZ===",
    };
    for (std::size_t length = 1; length <= 11; ++length) {
        all.push_back(encode(bytesOf(length, static_cast<unsigned>(length))));
    }
    return all;
}

// The text cut at the positions given, in order; a position repeated gives an empty piece.
std::vector<std::string> cutAt(const std::string& text, const std::vector<std::size_t>& cuts) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        pieces.push_back(text.substr(from, cut - from));
        from = cut;
    }
    pieces.push_back(text.substr(from));
    return pieces;
}

// Every cut into three pieces, empty ones included, and every cut into single characters.
std::vector<std::vector<std::string>> cutsOf(const std::string& text) {
    std::vector<std::vector<std::string>> all;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        for (std::size_t j = i; j <= text.size(); ++j) all.push_back(cutAt(text, {i, j}));
    }
    std::vector<std::size_t> everyCharacter;
    for (std::size_t i = 0; i <= text.size(); ++i) everyCharacter.push_back(i);
    all.push_back(cutAt(text, everyCharacter));
    return all;
}

std::string shown(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) text += "[" + piece + "]";
    return text;
}

struct Blocks {
    std::string bytes;
    std::vector<std::size_t> lengths;
    std::vector<bool> lasts;
};

Blocks inBlocks(Base64Input& input, std::size_t blockSize) {
    Blocks blocks;
    const bool fed = input.decodeInBlocks(
        blockSize, [&](const unsigned char* bytes, std::size_t length, bool last) {
            blocks.bytes.append(reinterpret_cast<const char*>(bytes), length);
            blocks.lengths.push_back(length);
            blocks.lasts.push_back(last);
            return true;
        });
    EXPECT_TRUE(fed);
    return blocks;
}

TEST(Base64Input, PiecesGiveTheVerdictOfTheJoinedTextWhereverTheCutsFall) {
    for (const std::string& text : texts()) {
        for (std::vector<std::string> pieces : cutsOf(text)) {
            const std::string cut = shown(pieces);
            Base64Input input(std::move(pieces));
            EXPECT_EQ(input.size(), text.size()) << cut;
            EXPECT_EQ(input.isComplete(), isCompleteBase64(text)) << cut;
        }
        Base64Input single(text);
        EXPECT_EQ(single.isComplete(), isCompleteBase64(text)) << text;
    }
}

TEST(Base64Input, PiecesDecodeToTheBytesOfTheJoinedTextWhole) {
    for (const std::string& text : texts()) {
        const std::string expected = base64_decode(text);
        for (std::vector<std::string> pieces : cutsOf(text)) {
            const std::string cut = shown(pieces);
            Base64Input input(std::move(pieces));
            EXPECT_EQ(input.decodeWhole(), expected) << cut;
            // Decoded once: the pieces are gone.
            EXPECT_EQ(input.size(), 0u) << cut;
        }
        Base64Input single(text);
        EXPECT_EQ(single.decodeWhole(), expected) << text;
    }
}

TEST(Base64Input, PiecesDecodeInBlocksOfAtMostTheSizeGivenWithOnlyTheLastMarked) {
    for (const std::string& text : texts()) {
        const std::string expected = base64_decode(text);
        for (const std::size_t blockSize : {3u, 6u, 9u, 3000u}) {
            for (std::vector<std::string> pieces : cutsOf(text)) {
                const std::string cut =
                    shown(pieces) + " in blocks of " + std::to_string(blockSize);
                Base64Input input(std::move(pieces));
                const Blocks blocks = inBlocks(input, blockSize);
                EXPECT_EQ(blocks.bytes, expected) << cut;
                ASSERT_FALSE(blocks.lengths.empty()) << cut;
                // Full blocks but the last, which is empty only when there are no bytes at all.
                for (std::size_t i = 0; i + 1 < blocks.lengths.size(); ++i) {
                    EXPECT_EQ(blocks.lengths[i], blockSize) << cut;
                    EXPECT_FALSE(blocks.lasts[i]) << cut;
                }
                EXPECT_TRUE(blocks.lasts.back()) << cut;
                EXPECT_EQ(blocks.lengths.back() == 0, expected.empty()) << cut;
            }
        }
    }
}

TEST(Base64Input, ABlockSizeNotAMultipleOfThreeIsRoundedDown) {
    std::string text = encode(bytesOf(20, 7));
    Base64Input input(text);
    const Blocks blocks = inBlocks(input, 8);
    EXPECT_EQ(blocks.bytes, base64_decode(text));
    EXPECT_EQ(blocks.lengths, (std::vector<std::size_t>{6, 6, 6, 2}));
}

TEST(Base64Input, ARefusedBlockStopsTheDecodingAndStillLetsThePiecesGo) {
    const std::string text = encode(bytesOf(30, 3));
    Base64Input input(cutAt(text, {9, 22}));
    int calls = 0;
    EXPECT_FALSE(input.decodeInBlocks(6, [&](const unsigned char*, std::size_t, bool) {
        ++calls;
        return calls < 2;
    }));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(input.size(), 0u);
}

TEST(Base64Input, EachPieceIsLetGoOnceItsCharactersAreDecoded) {
    const std::string bytes = bytesOf(3000, 11);
    const std::string text = encode(bytes);
    // Four pieces of 1000 characters; blocks of 30 bytes are 40 characters.
    Base64Input input(cutAt(text, {1000, 2000, 3000}));
    std::string decoded;
    std::size_t heldAtTheEnd = text.size();
    input.decodeInBlocks(30, [&](const unsigned char* block, std::size_t length, bool last) {
        decoded.append(reinterpret_cast<const char*>(block), length);
        // Every piece before the one the last character decoded came from is gone.
        const std::size_t consumed = decoded.size() / 3 * 4;
        const std::size_t held = input.size();
        EXPECT_LE(held, text.size() - (consumed - 1) / 1000 * 1000) << consumed;
        if (last) heldAtTheEnd = held;
        return true;
    });
    EXPECT_EQ(decoded, bytes);
    EXPECT_LE(heldAtTheEnd, 1000u);
    EXPECT_EQ(input.size(), 0u);
}

// Long enough for the decoder's widest steps, with cuts inside and between them.
TEST(Base64Input, ALongTextDecodesToItsBytesWhereverItIsCut) {
    const std::string bytes = bytesOf(3001, 5);
    const std::string text = encode(bytes);
    const std::vector<std::vector<std::size_t>> cuts = {{},         {1},          {43, 44},
                                                        {44, 1001}, {2001, 2002}, {3999, 4000}};
    for (const auto& at : cuts) {
        Base64Input whole(cutAt(text, at));
        EXPECT_EQ(whole.decodeWhole(), bytes);
        for (const std::size_t blockSize : {3u, 96u, 768u}) {
            Base64Input input(cutAt(text, at));
            EXPECT_EQ(inBlocks(input, blockSize).bytes, bytes) << blockSize;
        }
    }
}

// A request's own "data" is handed over rather than copied, and goes once decoded.
TEST(Base64Input, ATextTakenOverIsLetGoOnceDecoded) {
    const std::string bytes = bytesOf(1000, 3);
    std::string text = encode(bytes) + "\r\n";
    Base64Input owned(std::move(text));
    EXPECT_EQ(owned.size(), 1338u);
    EXPECT_TRUE(owned.isComplete());
    EXPECT_EQ(owned.decodeWhole(), bytes);
    EXPECT_EQ(owned.size(), 0u);

    Base64Input joined(encode(bytes));
    EXPECT_EQ(joined.joined(), encode(bytes));
    EXPECT_EQ(joined.size(), 0u);
}

TEST(Base64Input, ASingleTextStaysTheCallersAndCanBeJoinedAsItIs) {
    const std::string text = "YWJj\n";
    Base64Input single(text);
    EXPECT_EQ(single.decodeWhole(), "abc");
    EXPECT_EQ(text, "YWJj\n");
    EXPECT_EQ(single.joined(), text);

    Base64Input pieces(cutAt("3q2+7w==", {0, 3, 3, 7}));
    EXPECT_EQ(pieces.joined(), "3q2+7w==");
    EXPECT_EQ(pieces.size(), 0u);
}

}  // namespace
}  // namespace zolvane

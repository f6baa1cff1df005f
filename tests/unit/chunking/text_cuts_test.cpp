// Cut points of chunked text: never inside a UTF-8 character, never beyond either limit, and
// the pieces joined are the text.
#include <gtest/gtest.h>

#include <utf8.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunking/response_sessions.h"
#include "chunking/text_cuts.h"
#include "encoding/json_text.h"

namespace zolvane {
namespace {

// Builds a text by appending the unit the given number of times; zero times gives an empty string.
std::string repeat(const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

TEST(JsonEscapedSize, CountsWhatTheSerialiserWrites) {
    std::string all;
    for (int c = 0; c < 256; ++c) {
        all.push_back(static_cast<char>(c));
    }
    // Bytes 0x80 and up are no text by themselves; a valid UTF-8 string with every
    // non-ASCII byte value class stands in for them.
    const std::string text = all.substr(0, 128) + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f";
    // The serialised string carries an opening and a closing quote that jsonEscapedSize leaves
    // out, hence the 2 taken off. All 32 control characters, the quote and the backslash are in
    // the text, so both the short escapes and the six-byte ones are compared.
    EXPECT_EQ(jsonEscapedSize(text), toCompactJson(nlohmann::json(text))->size() - 2);
}

// One text with its two limits. The ends are exclusive byte offsets into the text, so {4, 8, 9}
// means pieces of 4, 4 and 1 bytes, and an empty text has no ends at all.
struct CutCase {
    const char* name;
    std::string text;
    std::size_t maxBytes;
    std::size_t maxEscaped;
    std::vector<std::size_t> ends;
};

class PieceEnds : public ::testing::TestWithParam<CutCase> {};

// Compares the exact offsets first, then checks what they must guarantee. Each end is also the
// start of the next piece, so a piece is the bytes from the previous end up to this one.
TEST_P(PieceEnds, FallOnCharacterBoundariesWithinBothLimits) {
    const CutCase& c = GetParam();
    const std::vector<std::size_t> ends = pieceEnds(c.text, c.maxBytes, c.maxEscaped);
    EXPECT_EQ(ends, c.ends);
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        const std::string piece = c.text.substr(start, end - start);
        EXPECT_TRUE(utf8::is_valid(piece.begin(), piece.end())) << start;
        EXPECT_LE(piece.size(), c.maxBytes);
        EXPECT_LE(jsonEscapedSize(piece), c.maxEscaped);
        start = end;
    }
}

const std::string CYRILLIC = "\xd0\x96";       // two bytes
const std::string EURO = "\xe2\x82\xac";       // three bytes
const std::string EMOJI = "\xf0\x9f\x98\x80";  // four bytes

// The expected ends follow from what a character costs under each limit. A quote takes two escaped
// bytes, so a limit of 8 holds four of them, and \x01 takes six, so 12 holds two. In the last case
// two quotes cost 4, and the two-byte letter would make 6 against a limit of 5, so the cut falls
// at 2.
INSTANTIATE_TEST_SUITE_P(
    Texts, PieceEnds,
    ::testing::Values(
        CutCase{"Empty", "", 4, 6, {}},
        CutCase{"AsciiAtExactMultiples", "abcdefgh", 4, 100, {4, 8}},
        CutCase{"AsciiWithShortLast", "abcdefghi", 4, 100, {4, 8, 9}},
        CutCase{"CutInsideTwoByteMovesBack", "abc" + CYRILLIC + "d", 4, 100, {3, 6}},
        CutCase{"CutInsideThreeByteMovesBack", "ab" + EURO + "c", 4, 100, {2, 6}},
        CutCase{"CutInsideFourByteMovesBack", "a" + EMOJI + "b", 4, 100, {1, 5, 6}},
        CutCase{"CharacterEndingAtTheCutStays", "ab" + CYRILLIC + "cd", 4, 100, {4, 6}},
        CutCase{"QuotesHalveThePiece", repeat("\"", 10), 10, 8, {4, 8, 10}},
        CutCase{"ControlCharactersCostSix", repeat("\x01", 5), 10, 12, {2, 4, 5}},
        CutCase{"EscapeLimitAndUtf8Together", "\"\"" + CYRILLIC + "x", 10, 5, {2, 5}}),
    [](const auto& info) { return std::string(info.param.name); });

// A character larger than the limit is taken whole, since a piece of nothing would make no
// progress. With limits of 2 the emoji ends at 4; "a" and the next letter need 3 bytes together,
// so they part at 5 and 7.
TEST(PieceEndsOfTightLimits, StillTakeOneWholeCharacterPerPiece) {
    EXPECT_EQ(pieceEnds(EMOJI + "a" + CYRILLIC, 2, 2), (std::vector<std::size_t>{4, 5, 7}));
}

// One unit is 10 bytes but 13 when escaped, so the escape limit of 1200 is reached before the 1000
// bytes are.
TEST(PieceEndsOfALongText, GivePiecesThatJoinToTheText) {
    const std::string text = repeat("a\"" + CYRILLIC + "\\\n" + EMOJI, 50000);
    std::string joined;
    std::size_t start = 0;
    for (const std::size_t end : pieceEnds(text, 1000, 1200)) {
        const std::string_view piece = std::string_view(text).substr(start, end - start);
        EXPECT_LE(piece.size(), 1000u);
        EXPECT_LE(jsonEscapedSize(piece), 1200u);
        joined += piece;
        start = end;
    }
    EXPECT_EQ(joined, text);
}

// Runs of plain ASCII long and short, between escaped bytes and wider characters: every piece
// but the last would break a limit with one more character.
TEST(PieceEndsOfPlainRuns, AreAsLongAsTheLimitsAllow) {
    // One unit is 67 bytes and 73 when escaped. The limit pairs below therefore differ in which
    // one stops a piece: bytes for 1000/1200 and 17/100, the escaped size for 1000/1000 and
    // 100/17.
    const std::string text =
        repeat(repeat("a", 37) + "\"" + repeat("b", 21) + CYRILLIC + "\x01" + repeat("c", 5), 300);
    for (const auto& [maxBytes, maxEscaped] : std::vector<std::pair<std::size_t, std::size_t>>{
             {1000, 1200}, {1000, 1000}, {64, 70}, {17, 100}, {100, 17}}) {
        const std::vector<std::size_t> ends = pieceEnds(text, maxBytes, maxEscaped);
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(ends.back(), text.size());
        std::size_t start = 0;
        // The last piece is left out because it ends where the text does, not where a limit was
        // met.
        for (std::size_t i = 0; i + 1 < ends.size(); ++i) {
            const std::size_t end = ends[i];
            std::size_t next = end + 1;
            // Continuation bytes have the form 10xxxxxx. Skipping them moves next past one whole
            // character, for example two bytes on when end is at the Cyrillic letter.
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
                ++next;
            const std::string_view longer = std::string_view(text).substr(start, next - start);
            EXPECT_TRUE(longer.size() > maxBytes || jsonEscapedSize(longer) > maxEscaped)
                << maxBytes << "/" << maxEscaped << " piece " << i;
            EXPECT_LE(end - start, maxBytes);
            EXPECT_LE(jsonEscapedSize(std::string_view(text).substr(start, end - start)),
                      maxEscaped);
            start = end;
        }
    }
}

}  // namespace
}  // namespace zolvane

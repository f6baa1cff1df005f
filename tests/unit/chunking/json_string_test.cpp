// The session file's string bodies against nlohmann, which writes and reads every other JSON
// text of the host: the same bytes written, the same values read, the same texts refused,
// wherever the text is cut into blocks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "chunking/json_string.h"
#include "encoding/json_text.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

// Reads `text` as the body of a string that comes `piece` bytes at a time, as the quick session
// reader hands it over; the value and the bytes read, or nothing when the reader declines.
std::optional<std::pair<std::string, std::size_t>> readBody(std::string_view text,
                                                            std::size_t piece) {
    std::string value;
    std::size_t done = 0;
    for (std::size_t end = std::min(piece, text.size());;
         end = std::min(end + piece, text.size())) {
        const bool last = end == text.size();
        std::size_t at = 0;
        const StringBodyRead read =
            readJsonStringBody(text.substr(done, end - done), last, at, &value);
        done += at;
        if (read == StringBodyRead::closed) {
            return std::pair{value, done};
        }
        if (read == StringBodyRead::declined) {
            return std::nullopt;
        }
        EXPECT_FALSE(last);
        if (last) {
            return std::nullopt;
        }
    }
}

// nlohmann's strict dump of `text` without its quotes; empty when it refuses the text.
std::optional<std::string> nlohmannBody(const std::string& text) {
    try {
        const std::string dumped = json(text).dump(-1, ' ', false, json::error_handler_t::strict);
        return dumped.substr(1, dumped.size() - 2);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

struct TextCase {
    const char* name;
    std::string text;
};

class StringBodies : public ::testing::TestWithParam<TextCase> {};

TEST_P(StringBodies, AreWrittenAsNlohmannWritesThemAndReadBack) {
    // The text at every offset from an 8-byte boundary, so the wide scan meets it everywhere.
    for (std::size_t pad = 0; pad < 17; ++pad) {
        const std::string text = std::string(pad, 'p') + GetParam().text + std::string(pad, 'q');
        std::string written;
        const bool ok = appendJsonStringBody(text, written);
        const std::optional<std::string> expected = nlohmannBody(text);
        ASSERT_EQ(ok, expected.has_value()) << pad;
        if (!ok) {
            continue;
        }
        EXPECT_EQ(written, *expected) << pad;
        const std::string buffer = written + "\"tail";
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{5}, std::size_t{7}, buffer.size()}) {
            const auto read = readBody(buffer, piece);
            ASSERT_TRUE(read.has_value()) << pad << " " << piece;
            EXPECT_EQ(read->first, text) << pad << " " << piece;
            EXPECT_EQ(buffer.substr(read->second), "tail") << pad << " " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StringBodies,
    ::testing::Values(
        TextCase{"Empty", ""}, TextCase{"Base64", "MIIB+/9azAZ09=="},
        TextCase{"QuoteAndBackslash", "a\"b\\c"}, TextCase{"ShortEscapes", "\b\f\n\r\t"},
        TextCase{"OtherControls", std::string("\x00\x01\x1f", 3)},
        TextCase{"DeleteAndSlash", "\x7f/"}, TextCase{"Cyrillic", "\xd0\x96\xd0\xb8\xd0\xb2"},
        TextCase{"ThreeAndFourBytes", "\xe2\x82\xac\xf0\x9f\x98\x80"},
        TextCase{"LargestCodePoint", "\xf4\x8f\xbf\xbf"}, TextCase{"LoneContinuation", "\x80"},
        TextCase{"Overlong", "\xc0\x80"}, TextCase{"OverlongThreeBytes", "\xe0\x9f\xbf"},
        TextCase{"EncodedSurrogate", "\xed\xa0\x80"}, TextCase{"BeyondUnicode", "\xf4\x90\x80\x80"},
        TextCase{"CutShort", "\xe2\x82"}, TextCase{"LeadWithoutFollower", "\xd0x"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EscapedCase {
    const char* name;
    std::string body;  // what stands between the quotes
    bool taken;        // whether this reader takes it rather than leave it to nlohmann
};

class ForeignBodies : public ::testing::TestWithParam<EscapedCase> {};

// Bodies the writer never makes: read as nlohmann reads them, or declined, never read otherwise.
TEST_P(ForeignBodies, AreReadAsNlohmannReadsThemOrDeclined) {
    const std::string buffer = GetParam().body + "\"";
    const json parsed = json::parse("\"" + GetParam().body + "\"", nullptr, false);
    for (std::size_t piece = 1; piece <= buffer.size(); ++piece) {
        const auto read = readBody(buffer, piece);
        EXPECT_EQ(read.has_value(), GetParam().taken) << piece;
        if (read) {
            ASSERT_FALSE(parsed.is_discarded());
            EXPECT_EQ(read->first, parsed.get<std::string>()) << piece;
            EXPECT_EQ(read->second, buffer.size()) << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ForeignBodies,
                         ::testing::Values(EscapedCase{"EscapedSlash", "a\\/b", true},
                                           EscapedCase{"UpperCaseHex", "\\u00E9\\u20AC", true},
                                           EscapedCase{"EscapedNul", "\\u0000", true},
                                           EscapedCase{"SurrogatePair", "\\ud83d\\ude00", false},
                                           EscapedCase{"LoneSurrogate", "\\ud83d", false},
                                           EscapedCase{"ShortUnicode", "\\u12", false},
                                           EscapedCase{"UnknownEscape", "\\x", false},
                                           EscapedCase{"RawControl", "a\nb", false},
                                           EscapedCase{"EndsInBackslash", "\\", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringBodyReading, NeedsTheClosingQuote) {
    std::size_t at = 0;
    EXPECT_EQ(readJsonStringBody("no end", true, at, nullptr), StringBodyRead::declined);
    at = 0;
    EXPECT_EQ(readJsonStringBody("no end", false, at, nullptr), StringBodyRead::more);
    EXPECT_EQ(at, 6u);
}

}  // namespace
}  // namespace zolvane

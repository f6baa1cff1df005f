// The session file's string bodies against nlohmann, which writes and reads every other JSON
// text of the host: the same bytes written, the same values read, the same texts refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "chunking/json_string.h"
#include "encoding/json_text.h"

namespace zolvane {
namespace {

using json = nlohmann::json;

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
        std::string buffer = "xx" + written + "\"tail";
        std::size_t read = 2;
        std::size_t write = 0;
        ASSERT_TRUE(unescapeJsonStringInPlace(buffer.data(), buffer.size(), read, write)) << pad;
        EXPECT_EQ(buffer.substr(0, write), text) << pad;
        EXPECT_EQ(buffer.substr(read), "tail") << pad;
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
    std::string buffer = GetParam().body + "\"";
    std::size_t read = 0;
    std::size_t write = 0;
    const bool ok = unescapeJsonStringInPlace(buffer.data(), buffer.size(), read, write);
    const json parsed = json::parse("\"" + GetParam().body + "\"", nullptr, false);
    EXPECT_EQ(ok, GetParam().taken);
    if (ok) {
        ASSERT_FALSE(parsed.is_discarded());
        EXPECT_EQ(buffer.substr(0, write), parsed.get<std::string>());
        EXPECT_EQ(read, buffer.size());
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

TEST(UnescapingInPlace, NeedsTheClosingQuote) {
    std::string buffer = "no end";
    std::size_t read = 0;
    std::size_t write = 0;
    EXPECT_FALSE(unescapeJsonStringInPlace(buffer.data(), buffer.size(), read, write));
}

}  // namespace
}  // namespace zolvane

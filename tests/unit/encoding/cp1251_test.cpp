/*
 * Checks the conversion between UTF-8 and CP1251 in both directions. The two lookup tables are
 * tested first, then fixed pairs, and finally every byte and every Unicode scalar value against
 * the iconv of glibc. A well-formed character without a CP1251 byte becomes one question mark,
 * whereas malformed UTF-8 makes the whole text come back unchanged. Since 0x98 is unassigned, the
 * round trips cover 255 bytes rather than 256.
 */
#include "encoding/cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <utf8.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace zolvane {
namespace {

using namespace std::string_literals;

// The checked utf8::append throws for code points that are not scalar values, so callers must
// leave out the surrogates.
std::string utf8Of(std::uint32_t codePoint) {
    std::string text;
    utf8::append(codePoint, std::back_inserter(text));
    return text;
}

// glibc's own CP1251 converter, an independent statement of the code page.
class Iconv {
public:
    // The target encoding comes before the source, as in iconv_open. A null handle is never passed
    // to iconv_close, because unique_ptr does not call its deleter for null.
    Iconv(const char* to, const char* from) : handle_(open(to, from), &iconv_close) {}

    // Has to be checked before the first convert, which uses the handle as it is.
    bool ok() const { return handle_ != nullptr; }

    // False when the converter refuses the text (a character the target cannot hold).
    bool convert(const std::string& in, std::string& out) const {
        // A call without input puts the converter back into its initial state, so a refused text
        // cannot affect the next one.
        iconv(handle_.get(), nullptr, nullptr, nullptr, nullptr);
        // iconv takes a pointer to non-const characters and moves it forward, so it works on a
        // copy.
        std::string input = in;
        // Enough for the single characters passed in here. A result that did not fit would also
        // return false and look like a refusal.
        char buffer[16];
        char* inPtr = input.data();
        std::size_t inLeft = input.size();
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        if (iconv(handle_.get(), &inPtr, &inLeft, &outPtr, &outLeft) == kFailed) return false;
        out.assign(buffer, outPtr);
        return true;
    }

private:
    static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

    // iconv_open reports failure as -1 cast to a pointer. Turning that into null lets ok() detect
    // it and keeps the deleter away from it.
    static iconv_t open(const char* to, const char* from) {
        const iconv_t handle = iconv_open(to, from);
        return handle == reinterpret_cast<iconv_t>(-1) ? nullptr : handle;
    }

    std::unique_ptr<std::remove_pointer_t<iconv_t>, int (*)(iconv_t)> handle_;
};

struct Conversion {
    std::string utf8;
    std::string ansi;
};

TEST(Cp1251Tables, HoldTheSixtyThreeUpperHalfAssignments) {
    // The range 0x80 to 0xBF has 64 bytes, and all but 0x98 are assigned. ASCII and the bytes from
    // 0xC0 up have no entries in the tables.
    ASSERT_EQ(cp1251_to_unicode.size(), 63u);
    ASSERT_EQ(unicode_to_cp1251.size(), 63u);
    for (const auto& [byte, codePoint] : cp1251_to_unicode) {
        EXPECT_GE(byte, 0x80);
        EXPECT_LE(byte, 0xBF);
        const auto back = unicode_to_cp1251.find(codePoint);
        // Must stop the test on failure, because the iterator is dereferenced next. With equal
        // sizes, finding each byte again through its code point proves that the tables are exact
        // inverses.
        ASSERT_NE(back, unicode_to_cp1251.end()) << int{byte};
        EXPECT_EQ(back->second, byte);
    }
    EXPECT_EQ(cp1251_to_unicode.count(0x98), 0u);
    EXPECT_EQ(cp1251_to_unicode.at(0x88), 0x20ACu);
    EXPECT_EQ(cp1251_to_unicode.at(0xA0), 0x00A0u);
    EXPECT_EQ(cp1251_to_unicode.at(0xA8), 0x0401u);
    EXPECT_EQ(cp1251_to_unicode.at(0xB8), 0x0451u);
    EXPECT_EQ(cp1251_to_unicode.at(0xB9), 0x2116u);
}

// Pairs that convert exactly in both directions.
const std::vector<Conversion> kExact = {
    {"", ""},
    {"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
    {"Ё ё № €", "\xA8 \xB8 \xB9 \x88"},
    {"АЯая", "\xC0\xDF\xE0\xFF"},
    {"™", "\x99"},
    {"\xC2\xA0", "\xA0"},
    {"container-01 ключ", "container-01 \xEA\xEB\xFE\xF7"},
    {"a\0б\0"s, "a\0\xE1\0"s},
    {"\x01\x7F"s, "\x01\x7F"s},
};

TEST(Utf8ToAnsi, ConvertsRepresentableText) {
    for (const auto& [utf8, ansi] : kExact) {
        EXPECT_EQ(Utf8ToAnsi(utf8), ansi) << utf8;
    }
}

TEST(AnsiToUtf8, ConvertsEveryAssignedByte) {
    for (const auto& [utf8, ansi] : kExact) {
        EXPECT_EQ(AnsiToUtf8(ansi), utf8) << utf8;
    }
}

// The count follows characters, not bytes: the six bytes of "日本" give two marks. U+0098 must not
// slip through as the byte 0x98.
TEST(Utf8ToAnsi, GivesOneQuestionMarkPerUnrepresentableCharacter) {
    const std::vector<Conversion> cases = {
        {"é", "?"},
        {"\xF0\x9F\x98\x80", "?"},
        {"\xC2\x98", "?"},
        {"\xC2\x80", "?"},
        {"a€é😀б", "a\x88??\xE1"},
        {"日本", "??"},
        {"\xEF\xBB\xBF", "?"},
    };
    for (const auto& [utf8, ansi] : cases) {
        EXPECT_EQ(Utf8ToAnsi(utf8), ansi) << utf8;
    }
}

TEST(AnsiToUtf8, GivesQuestionMarkForTheUnassignedByte) {
    EXPECT_EQ(AnsiToUtf8("\x98"), "?");
    EXPECT_EQ(AnsiToUtf8("\xCF\x98\xF0"), "П?р");
}

// One bad sequence anywhere is enough: the valid Cyrillic letters before the stray \xD0 stay in
// UTF-8 as well. The rows include cut-off and overlong sequences, surrogates and values above
// U+10FFFF.
TEST(Utf8ToAnsi, ReturnsMalformedTextUnchanged) {
    const std::vector<std::string> texts = {
        "\xCF\xF0",
        "Привет\xD0",
        "\x80",
        "ab\xBF",
        "\xD0\x41",
        "\xC0\xAF",
        "\xC1\xBF",
        "\xE0\x80\xAF",
        "\xF0\x80\x80\xAF",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFE",
        "\xFF",
        "\xE2\x82",
        "\xF0\x9F\x98",
        "ok\0\xFF"s,
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(Utf8ToAnsi(text), text) << ::testing::PrintToString(text);
    }
}

TEST(Cp1251, EveryByteButTheUnassignedOneRoundTrips) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        // This byte becomes a question mark, which would come back as 0x3F.
        if (b == 0x98) continue;
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(one)), one) << b;
        everyByte += one;
    }
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(everyByte)), everyByte);
}

TEST(Cp1251, EveryRepresentableCodePointRoundTrips) {
    std::set<std::uint32_t> representable;
    for (std::uint32_t cp = 0; cp < 0x80; ++cp) representable.insert(cp);
    for (std::uint32_t cp = 0x410; cp <= 0x44F; ++cp) representable.insert(cp);
    for (const auto& entry : unicode_to_cp1251) representable.insert(entry.first);
    // 128 ASCII characters, 64 letters from U+0410 to U+044F and the 63 table entries make 255.
    ASSERT_EQ(representable.size(), 255u);
    std::set<char> bytes;
    for (const std::uint32_t cp : representable) {
        const std::string text = utf8Of(cp);
        const std::string ansi = Utf8ToAnsi(text);
        ASSERT_EQ(ansi.size(), 1u) << cp;
        bytes.insert(ansi[0]);
        EXPECT_EQ(AnsiToUtf8(ansi), text) << cp;
    }
    // As many distinct bytes as code points, so no two characters share a byte.
    EXPECT_EQ(bytes.size(), 255u);
}

TEST(Cp1251, AgreesWithGlibcForEveryByte) {
    const Iconv fromAnsi("UTF-8", "CP1251");
    ASSERT_TRUE(fromAnsi.ok());
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        std::string expected;
        // glibc refuses the unassigned byte, for which AnsiToUtf8 gives a question mark.
        if (!fromAnsi.convert(one, expected)) expected = "?";
        EXPECT_EQ(AnsiToUtf8(one), expected) << b;
    }
}

TEST(Cp1251, AgreesWithGlibcForEveryScalarValue) {
    const Iconv toAnsi("CP1251", "UTF-8");
    ASSERT_TRUE(toAnsi.ok());
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not scalar values and have no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string text = utf8Of(cp);
        // glibc drops the tag characters (U+E0000 block) silently instead of refusing them.
        std::string expected;
        if (!toAnsi.convert(text, expected) || expected.empty()) expected = "?";
        // Stops at the first difference, since a systematic one could otherwise print over a
        // million failures.
        ASSERT_EQ(Utf8ToAnsi(text), expected) << "U+" << std::hex << cp;
    }
}

}  // namespace
}  // namespace zolvane

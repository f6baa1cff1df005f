// The request reader against nlohmann's own parse of the same text: every case must read as
// the same value of the same kinds, or be refused by both; only the hardening rules (NUL
// bytes, nesting depth) may refuse what nlohmann would take.
#include <gtest/gtest.h>

#include <string>

#include "encoding/json_parse.h"
#include "support/json_reference.h"

namespace zolvane {
namespace {

using nlohmann::json;
using test::referenceParse;
using test::sameJson;

struct Case {
    const char* name;
    std::string text;
};

// The object counts as one level and the arrays make up the rest, so nested(3) is
// {"type":"ping","data":[[]]}. With nothing inside, depth must be at least 2 for the text to be
// whole JSON; at 0, depth - 1 would wrap around to a huge length.
std::string nested(std::size_t depth, const std::string& inner = "") {
    return "{\"type\":\"ping\",\"data\":" + std::string(depth - 1, '[') + inner +
           std::string(depth - 1, ']') + "}";
}

// The two differ in both letter and length, so a value stored under the wrong member, or an old
// one kept after a duplicate, shows up in the comparison.
const std::string LONG(10000, 'A');
const std::string LONG2(9000, 'B');

// Adds the quotes and escapes nothing, so that cases can pass in ready-made escapes, broken ones
// such as \q, or bytes that are not valid UTF-8.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

class SameAsReference : public ::testing::TestWithParam<Case> {};

// The expected result is not written in the cases: it comes from the reference, given the same
// depth limit. A case therefore passes when both sides agree, and the Valid and Invalid groups
// below use this one test.
TEST_P(SameAsReference, ReadsTheSameValueOrRefusesLikeIt) {
    const std::string& text = GetParam().text;
    const auto expected = referenceParse(text, MAX_NESTING_DEPTH);
    // parseJsonText consumes its argument, while the parameter is shared and still needed for the
    // failure message.
    std::string copy = text;
    const auto actual = parseJsonText(std::move(copy));
    // Stops here on a different verdict, so that below, an expected value means there is an actual
    // one too. The messages are cut to 200 characters because some texts run to many thousands.
    ASSERT_EQ(actual.has_value(), expected.has_value()) << text.substr(0, 200);
    if (expected) {
        EXPECT_TRUE(sameJson(*actual, *expected))
            << actual->dump().substr(0, 200) << "\nexpected " << expected->dump().substr(0, 200);
    }
}

// Numbers sit on both sides of each integer limit: 18446744073709551615 is the largest unsigned
// 64-bit value, and one more must turn into a float as it does in the reference. The long members
// are replaced in each direction, long by short, short by long and long by long, since the last
// value given must win whichever kind came before. DeepestAllowed pairs with OneTooDeep further
// down to fix the limit exactly.
INSTANTIATE_TEST_SUITE_P(
    Valid, SameAsReference,
    ::testing::Values(
        Case{"Request", R"({"type":"sign","container":"alice","pin":"1234","data":"YWJj"})"},
        Case{"WhitespaceEverywhere", " \t\r\n{ \"a\" : [ 1 , true , null ] }\n "},
        Case{"ByteOrderMark", "\xEF\xBB\xBF{\"type\":\"ping\"}"},
        Case{"ScalarRoots", "[\"x\",0,-1,true,false,null,{},[]]"},
        Case{"BareString", "\"just text\""}, Case{"UnsignedMax", "[18446744073709551615]"},
        Case{"UnsignedMaxPlusOneIsFloat", "[18446744073709551616]"},
        Case{"SignedMin", "[-9223372036854775808]"},
        Case{"SignedMinMinusOneIsFloat", "[-9223372036854775809]"},
        Case{"NegativeZeroInteger", "[-0]"}, Case{"NegativeZeroFloat", "[-0.0]"},
        Case{"FloatForms", "[1.5,1E3,1e+3,2.5e-3,0.1,123456789.123456789e-5]"},
        Case{"Underflow", "[1e-400]"}, Case{"Escapes", R"(["\"\\\/\b\f\n\r\t"])"},
        Case{"UnicodeEscapes", R"(["\u0041\u00e9\u20AC\ud83d\ude00\u0000"])"},
        Case{"RawUtf8Limits",
             "[\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"
             "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\x7F\"]"},
        Case{"DuplicateKeysLastWins", R"({"a":1,"b":2,"a":{"c":3}})"},
        Case{"DuplicateReplacesContainer", R"({"a":{"pin":"1"},"a":"x"})"},
        Case{"LongMember", "{\"type\":\"hash\",\"data\":" + quoted(LONG) + "}"},
        Case{"TwoLongMembers",
             "{\"data\":" + quoted(LONG) + ",\"signature\":" + quoted(LONG2) + "}"},
        Case{"LongMemberReplacedByShort", "{\"data\":" + quoted(LONG) + ",\"data\":\"x\"}"},
        Case{"ShortMemberReplacedByLong", "{\"data\":\"x\",\"data\":" + quoted(LONG) + "}"},
        Case{"LongMemberTwice", "{\"data\":" + quoted(LONG2) + ",\"data\":" + quoted(LONG) + "}"},
        Case{"LongWithEscape", "{\"data\":" + quoted(LONG + "\\n\\u00e9" + LONG) + "}"},
        Case{"LongWithUtf8", "{\"data\":" + quoted(LONG + "\xD0\x81" + LONG) + "}"},
        Case{"LongKey", "{" + quoted(LONG) + ":1}"},
        Case{"LongNested", "{\"a\":{\"data\":" + quoted(LONG) + "}}"},
        Case{"LongInArray", "[" + quoted(LONG) + "," + quoted(LONG2) + "]"},
        Case{"LongRoot", quoted(LONG)}, Case{"DeepestAllowed", nested(MAX_NESTING_DEPTH)}),
    [](const auto& info) { return std::string(info.param.name); });

// The UTF-8 cases fall just outside the ranges RawUtf8Limits accepts: E0 9F BF spells U+07FF in
// three bytes where two are enough, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is U+110000,
// one past the last code point. The LongWith cases put the fault after 10000 good characters, so a
// long string has to be checked to its end before it is accepted.
INSTANTIATE_TEST_SUITE_P(
    Invalid, SameAsReference,
    ::testing::Values(
        Case{"Empty", ""}, Case{"OnlyWhitespace", " \n"}, Case{"OnlyByteOrderMark", "\xEF\xBB\xBF"},
        Case{"BrokenByteOrderMark", "\xEF\xBB{}"},
        // Three bytes that are almost a mark, before a request that is whole without them.
        Case{"ByteOrderMarkWithItsLastByteChanged", "\xEF\xBB\xBE{\"type\":\"ping\"}"},
        Case{"ByteOrderMarkWithItsMiddleByteChanged", "\xEF\xBA\xBF{\"type\":\"ping\"}"},
        Case{"TwoByteOrderMarks", "\xEF\xBB\xBF\xEF\xBB\xBF{}"},
        Case{"Unclosed", "{\"type\":\"ping\""}, Case{"KeyWithoutValue", "{\"a\"}"},
        Case{"MissingValue", "{\"a\":}"}, Case{"TrailingComma", "{\"a\":1,}"},
        Case{"TrailingCommaInArray", "[1,]"}, Case{"NonStringKey", "{1:2}"},
        Case{"TwoValues", "{} {}"}, Case{"Comment", "/**/{}"}, Case{"SingleQuotes", "['a']"},
        Case{"LeadingZero", "[01]"}, Case{"BareDot", "[1.]"}, Case{"NoIntegerPart", "[.5]"},
        Case{"LoneMinus", "[-]"}, Case{"EmptyExponent", "[1e]"}, Case{"PlusSign", "[+1]"},
        Case{"Hex", "[0x10]"}, Case{"NaN", "[NaN]"}, Case{"Infinity", "[Infinity]"},
        Case{"Overflow", "[1e999]"}, Case{"LongOverflow", "[" + std::string(400, '9') + ".0]"},
        Case{"ShortLiteral", "[tru]"}, Case{"LiteralCase", "[True]"}, Case{"NullPrefix", "[nul]"},
        Case{"LoneHighSurrogate", R"(["\ud800"])"}, Case{"LoneLowSurrogate", R"(["\udc00"])"},
        Case{"HighThenNotLow", R"(["\ud800\u0041"])"}, Case{"HighThenText", R"(["\ud800ab"])"},
        Case{"ShortUnicodeEscape", R"(["\u12"])"}, Case{"BadHex", R"(["\u12g4"])"},
        Case{"UnknownEscape", R"(["\x41"])"}, Case{"RawTab", "[\"a\tb\"]"},
        Case{"RawNewline", "[\"a\nb\"]"}, Case{"UnclosedString", "[\"abc"},
        Case{"EscapedClosingQuote", "[\"abc\\\"]"}, Case{"Overlong", "[\"\xC0\x80\"]"},
        Case{"OverlongThree", "[\"\xE0\x9F\xBF\"]"}, Case{"EncodedSurrogate", "[\"\xED\xA0\x80\"]"},
        Case{"AboveMax", "[\"\xF4\x90\x80\x80\"]"}, Case{"LeadF5", "[\"\xF5\x80\x80\x80\"]"},
        Case{"LoneContinuation", "[\"\x80\"]"}, Case{"TruncatedSequence", "[\"\xE2\x82\"]"},
        Case{"InvalidUtf8Outside", "[1]\xFF"},
        Case{"LongWithBadEscape", "{\"data\":" + quoted(LONG + "\\q") + "}"},
        Case{"LongWithBadUtf8", "{\"data\":" + quoted(LONG + "\xC3") + "}"},
        Case{"LongWithControl", "{\"data\":" + quoted(LONG + "\x01") + "}"},
        Case{"LongThenBroken", "{\"data\":" + quoted(LONG) + ",}"},
        Case{"LongUnclosed", "{\"data\":\"" + LONG}),
    [](const auto& info) { return std::string(info.param.name); });

// What nlohmann takes but the host refuses.
struct Hardened {
    const char* name;
    // A std::string rather than a C string, because it keeps its own length and so can carry NUL
    // bytes.
    std::string text;
};

class RefusedByHardening : public ::testing::TestWithParam<Hardened> {};

// There is no comparison with the reference here, since these rules are meant to be stricter than
// it; only the refusal counts.
TEST_P(RefusedByHardening, IsRefused) {
    std::string copy = GetParam().text;
    EXPECT_FALSE(parseJsonText(std::move(copy)).has_value());
}

// The lengths are given by hand because a string built from the literal alone would end at its
// first NUL: {"type":"ping"} is 15 characters, the NUL makes 16 and junk makes 20. Without the 20,
// NulAfterValue would be a plain valid request. Change a literal and its length together.
INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedByHardening,
    ::testing::Values(Hardened{"NulAfterValue", std::string("{\"type\":\"ping\"}\0junk", 20)},
                      Hardened{"NulRightAfterValue", std::string("{\"type\":\"ping\"}\0", 16)},
                      Hardened{"NulAsWhitespace", std::string("{\"type\":\0\"ping\"}", 16)},
                      Hardened{"NulInString", std::string("[\"a\0b\"]", 7)},
                      Hardened{"OneTooDeep", nested(MAX_NESTING_DEPTH + 1)},
                      Hardened{"DeepObjects", std::string(100000, '{')},
                      Hardened{"DeepArraysClosed",
                               std::string(100000, '[') + std::string(100000, ']')}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts whose members come again and again, at scale `k`: a duplicate must cost the same
// whatever came before it, so four times the text is at most about four times the work, and the
// work is never more than the text's length. Each text is also read as nlohmann reads it.
struct GrowingShape {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // Each text is built only when the test asks for it at a given scale.
    std::string (*text)(std::size_t k);
};

// Long enough for the reader to keep it apart until the whole text is read.
const std::string LONG_VALUE = quoted(std::string(5000, 'a'));

// Members with distinct keys L0, L1 and so on. Each begins with a comma, so the result must follow
// a member already written.
std::string longMembers(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += ",\"L" + std::to_string(i) + "\":" + LONG_VALUE;
    }
    return text;
}

// The member brings its own leading comma, as in longMembers.
std::string repeated(const std::string& member, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += member;
    }
    return text;
}

class ReadWork : public ::testing::TestWithParam<GrowingShape> {};

// Counts the reader's steps instead of measuring time, so the result does not depend on the speed
// of the machine.
TEST_P(ReadWork, GrowsInProportionToTheText) {
    std::size_t steps[2] = {};
    for (const std::size_t k : {1, 4}) {
        const std::string text = GetParam().text(k);
        const auto expected = referenceParse(text, MAX_NESTING_DEPTH);
        ASSERT_TRUE(expected.has_value());
        // A fresh counter for each scale, so the steps of the first text are not added to those of
        // the second.
        JsonReadWork work;
        const auto actual = parseJsonText(std::string(text), MAX_NESTING_DEPTH, &work);
        ASSERT_TRUE(actual.has_value());
        EXPECT_TRUE(sameJson(*actual, *expected));
        EXPECT_LE(work.steps, text.size()) << "at scale " << k;
        steps[k == 1 ? 0 : 1] = work.steps;
    }
    // A counter left at zero would meet both upper bounds without showing anything.
    EXPECT_GT(steps[0], 0U);
    // Five times leaves some room above the fourfold growth of the text, yet catches quadratic
    // work: 100 steps at scale 1 allow 500 at scale 4, where quadratic growth would need about
    // 1600.
    EXPECT_LE(steps[1], 5 * steps[0]) << steps[0] << " steps, then " << steps[1];
}

INSTANTIATE_TEST_SUITE_P(
    Duplicates, ReadWork,
    ::testing::Values(
        GrowingShape{"LongStringsThenManyDuplicates",
                     [](std::size_t k) {
                         // If each duplicate searched all the long strings, scale 1 would cost 100
                         // * 5000 = 500000 looks and scale 4 would cost 400 * 20000 = 8000000,
                         // sixteen times as many.
                         return "{\"type\":\"ping\"" + longMembers(100 * k) +
                                repeated(",\"L0\":0", 5000 * k) + "}";
                     }},
        GrowingShape{"EveryLongStringGivenAgain",
                     [](std::size_t k) {
                         return "{\"type\":\"ping\"" + longMembers(100 * k) + longMembers(100 * k) +
                                "}";
                     }},
        GrowingShape{"OneLongStringReplacedByLongAndShort",
                     [](std::size_t k) {
                         // The same key switches between a long and a short value and ends on the
                         // short "x", so the long values given before it must all be dropped.
                         return "{\"type\":\"ping\"" + longMembers(100 * k) +
                                repeated(",\"L0\":" + LONG_VALUE + ",\"L0\":\"x\"", 50 * k) + "}";
                     }},
        GrowingShape{"LongStringsThenNestedDuplicates",
                     [](std::size_t k) {
                         // The duplicates are in an inner object and do not touch the long members
                         // outside it. The first "k":0 is there for the comma-led repeats to
                         // follow.
                         return "{\"type\":\"ping\"" + longMembers(100 * k) + ",\"o\":{\"k\":0" +
                                repeated(",\"k\":[0]", 5000 * k) + "}}";
                     }},
        GrowingShape{"LongStringsThenReplacedContainers",
                     [](std::size_t k) {
                         return "{\"type\":\"ping\"" + longMembers(100 * k) +
                                repeated(",\"a\":{\"b\":[1,{\"c\":\"d\"}]}", 1000 * k) + "}";
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// The standard leaves a moved-from string in an unspecified state, so being empty is a promise of
// parseJsonText itself. It is checked for a text that is read, one that is cut short and one with
// a long member.
TEST(ParseJsonText, ConsumesTheTextWhetherOrNotItIsRead) {
    for (std::string text : {std::string(R"({"pin":"1234"})"), std::string(R"({"pin":)"),
                             "{\"data\":" + quoted(LONG) + "}"}) {
        (void)parseJsonText(std::move(text));
        EXPECT_TRUE(text.empty());
    }
}

// The first text nests array, object, array, which makes 3: it passes at limit 3 and fails at 2.
// The second adds an empty object inside, and that alone takes it to 4, so a container counts even
// with nothing in it.
TEST(ParseJsonText, DepthIsCountedInContainersOfEitherKind) {
    std::string three = R"([{"a":[1]}])";
    std::string four = R"([{"a":[{}]}])";
    EXPECT_TRUE(parseJsonText(std::string(three), 3).has_value());
    EXPECT_FALSE(parseJsonText(std::move(three), 2).has_value());
    EXPECT_FALSE(parseJsonText(std::move(four), 3).has_value());
}

}  // namespace
}  // namespace zolvane

// The reply writer against nlohmann's strict dump of the same value: the same bytes, or a
// refusal where the dump refuses.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "encoding/json_text.h"

namespace zolvane {
namespace {

using nlohmann::json;

std::optional<std::string> strictDump(const json& value) {
    try {
        return value.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::type_error&) {
        return std::nullopt;
    }
}

struct Case {
    const char* name;
    json value;
};

class SameAsStrictDump : public ::testing::TestWithParam<Case> {};

// Two optionals are equal when both are empty or both hold equal strings, so one comparison covers
// bytes and refusals.
TEST_P(SameAsStrictDump, WritesTheSameBytesOrRefuses) {
    EXPECT_EQ(toCompactJson(GetParam().value), strictDump(GetParam().value));
}

const std::string LONG(100000, 'x');

// A braced list made up of pairs that start with a string becomes an object, so arrays are spelled
// json::array. NaN is not a refusal: the dump writes it as null. The LONG cases place an escape or
// a bad sequence behind 100000 plain characters, where a fast path for ASCII would have to stop.
INSTANTIATE_TEST_SUITE_P(
    Values, SameAsStrictDump,
    ::testing::Values(
        Case{"Reply", {{"success", true}, {"data", "MIIB"}}},
        Case{"Empties", {{"a", json::object()}, {"b", json::array()}, {"c", ""}}},
        Case{"Scalars", json::array({nullptr, true, false, 0, -1, 1u})},
        Case{"Floats", json::array({0.1, -0.0, 1e300, 5e-324, 1.0, 100.0,
                                    std::numeric_limits<double>::quiet_NaN()})},
        Case{"IntegerLimits", json::array({std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::uint64_t>::max()})},
        Case{"ShortEscapes", {{"data", "\"\\\b\f\n\r\t/"}}},
        Case{"ControlBytes", {{"data", std::string("\x00\x01\x1f\x7f", 4)}}},
        Case{"Utf8", {{"data", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\xf0\x9f\x98\x80\xef\xbf\xbf"}}},
        Case{"KeysNeedEscapes", {{"a\"b", 1}, {"\xd0\x81\n", 2}}},
        Case{"LongAsciiWithTailEscape", {{"data", LONG + "\n"}}},
        Case{"LongAsciiWithUtf8Inside", {{"data", LONG + "\xc3\xa9" + LONG}}},
        Case{"InvalidUtf8", {{"data", "ok\xff"}}},
        Case{"TruncatedUtf8AtEnd", {{"data", LONG + "\xe2\x82"}}},
        Case{"EncodedSurrogate", {{"data", "\xed\xa0\x80"}}},
        Case{"Overlong", {{"data", "\xc0\xaf"}}}, Case{"InvalidUtf8InKey", {{"\xff", 1}}},
        Case{"InvalidUtf8Nested",
             {{"data", json::array({"fine", json::object({{"x", "\x80"}})})}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane

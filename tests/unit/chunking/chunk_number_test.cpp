// How chunk indexes and counts of every JSON number kind become unsigned 64-bit values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "chunking/chunk_number.h"

namespace zolvane {
namespace {

constexpr auto LARGEST = std::numeric_limits<std::uint64_t>::max();

// `json` is text so that the parser picks the number kind: "0" becomes unsigned, "-1" signed and
// "2.7" a double. `name` ends up in the test's name, so it must be unique and free of spaces.
struct NumberCase {
    const char* name;
    const char* json;
    std::uint64_t expected;
};

class ChunkNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ChunkNumber, ConvertsWithoutUndefinedBehaviour) {
    EXPECT_EQ(chunkNumber(nlohmann::json::parse(GetParam().json)), GetParam().expected);
}

// Negative integers wrap modulo 2^64, so -2^63 gives 2^63. Doubles lose their fraction, but those
// below zero or from 2^64 up give LARGEST; a plain cast would turn -0.5 into the valid index 0.
// The last case is 2^64 - 2048, the largest double that still fits, and must come out exact.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ChunkNumber,
    ::testing::Values(NumberCase{"Zero", "0", 0}, NumberCase{"Unsigned", "100000", 100000},
                      NumberCase{"LargestUnsigned", "18446744073709551615", LARGEST},
                      NumberCase{"NegativeIntegerWraps", "-1", LARGEST},
                      NumberCase{"MostNegativeInteger", "-9223372036854775808",
                                 9223372036854775808ull},
                      NumberCase{"FractionDropped", "2.7", 2},
                      NumberCase{"FractionBelowOne", "0.9", 0}, NumberCase{"Exponent", "1e3", 1000},
                      NumberCase{"NegativeZero", "-0.0", 0},
                      NumberCase{"NegativeFractionNeverZero", "-0.5", LARGEST},
                      NumberCase{"NegativeDouble", "-3.5", LARGEST},
                      NumberCase{"TwoToTheSixtyFour", "18446744073709551616.0", LARGEST},
                      NumberCase{"HugeDouble", "1e300", LARGEST},
                      NumberCase{"LargestDoubleBelowTwoToTheSixtyFour", "18446744073709549568.0",
                                 18446744073709549568ull}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane

// compareVersions: the first three "."-separated components as signed 32-bit numbers.
#include <gtest/gtest.h>

#include "update/version_compare.h"

namespace zolvane {
namespace {

struct VersionCase {
    const char* a;
    const char* b;
    int expected;
};

class CompareVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CompareVersions, GivesTheOrderAndItsMirror) {
    const auto& c = GetParam();
    EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareVersions,
    ::testing::Values(
        VersionCase{"1.0.2", "1.0.2", 0}, VersionCase{"1.0.3", "1.0.2", 1},
        VersionCase{"1.1", "1.0.2", 1}, VersionCase{"1.0.1", "1.0.2", -1},
        VersionCase{"2", "1.99.99", 1},
        // Numbers, not text: 10 is after 9.
        VersionCase{"1.0.10", "1.0.9", 1},
        // Missing components are zeros; components past the third do not count.
        VersionCase{"1.0", "1.0.0", 0}, VersionCase{"1.0.2.7", "1.0.2", 0},
        VersionCase{"", "0.0.0", 0}, VersionCase{"1.", "1.0.0", 0},
        // A piece is read up to its first non-digit; one without a leading number is 0.
        VersionCase{"1.0.3-beta", "1.0.2", 1}, VersionCase{"1.0.3-beta", "1.0.3", 0},
        VersionCase{"x2.0.0", "1.0.0", -1}, VersionCase{"x2.0.0", "0.0.0", 0},
        // An empty piece is 0: 1..2 is 1, 0, 2.
        VersionCase{"1..2", "1.0.2", 0}, VersionCase{"1..2", "1.0.1", 1},
        // Outside the signed 32-bit range a number is 0.
        VersionCase{"1.0.99999999999", "1.0.0", 0},
        VersionCase{"1.0.2147483647", "1.0.2147483646", 1},
        VersionCase{"1.0.2147483648", "1.0.0", 0},
        VersionCase{"1.0.-2147483648", "1.0.-2147483647", -1},
        VersionCase{"1.0.-2147483649", "1.0.0", 0},
        // Leading white space and a sign are part of the number.
        VersionCase{" 1.\t0.+3", "1.0.3", 0}, VersionCase{"1.0.-1", "1.0.0", -1},
        VersionCase{"1.0.- 1", "1.0.0", 0}, VersionCase{"01.00.03", "1.0.3", 0}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace zolvane

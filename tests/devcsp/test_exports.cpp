// The library's face: exactly the forty CSP entry points, each found by name.
#include <set>
#include <sstream>

#include "devcsp_test.h"

namespace {

// Compares the dynamic symbols that nm lists for the provider library with the names in
// DEVCSP_ENTRY_POINTS, then checks that the loaded table holds a pointer for each of them.
// Comparing whole sets catches a missing entry point as well as a stray symbol.
std::set<std::string> definedDynamicSymbols() {
    const ProgramResult nm =
        runProgram({"/usr/bin/nm", "-D", "--defined-only", providerLibraryPath()}, {});
    EXPECT_EQ(nm.status, 0);
    std::set<std::string> symbols;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        // The name follows the last space of a line. Without a space, rfind gives npos, and npos +
        // 1 wraps to 0, so the whole line is kept.
        symbols.insert(line.substr(line.rfind(' ') + 1));
    }
    return symbols;
}

}  // namespace

TEST(Exports, ExactlyTheFortyEntryPointsAreVisible) {
    std::set<std::string> expected;
// The list macro applies its argument to each entry point, here turning the name into a string to
// insert.
#define DEVCSP_NAME(name) expected.insert(#name);
    DEVCSP_ENTRY_POINTS(DEVCSP_NAME)
#undef DEVCSP_NAME
    ASSERT_EQ(expected.size(), 40u);
    EXPECT_EQ(definedDynamicSymbols(), expected);
}

TEST(Exports, EveryEntryPointResolves) {
    const ProviderApi& api = provider();
#define DEVCSP_CHECK(name) EXPECT_NE(reinterpret_cast<void*>(api.name), nullptr) << #name;
    DEVCSP_ENTRY_POINTS(DEVCSP_CHECK)
#undef DEVCSP_CHECK
}

// No PIN is left in memory the reader gives back, whether it reads the request or refuses it.
// Every block released while a request is read is searched for the PIN before it is freed
// (support/freed_blocks.h, which makes this a program of its own).
#include <gtest/gtest.h>

#include <malloc.h>
#include <cstring>
#include <string>

#include "encoding/json_parse.h"
#include "support/freed_blocks.h"

namespace {

bool watching = false;
const char* secret = nullptr;
int blocksWithSecret = 0;

void inspect(const void* block) noexcept {
    if (!watching) {
        return;
    }
    if (::memmem(block, ::malloc_usable_size(const_cast<void*>(block)), secret,
                 std::strlen(secret)) != nullptr) {
        ++blocksWithSecret;
    }
}

}  // namespace

namespace zolvane {
namespace {

struct Case {
    const char* name;
    std::string text;
    const char* pin;
    bool valid;
};

const std::string LONG_PIN = "PIN-LONG-" + std::string(5000, '7');

class PinNotLeftInFreedMemory : public ::testing::TestWithParam<Case> {};

TEST_P(PinNotLeftInFreedMemory, WhenTheRequestIsReadOrRefused) {
    std::string text = GetParam().text;
    secret = GetParam().pin;
    blocksWithSecret = 0;
    watching = true;
    test::inspectFreedBlocks(&inspect);
    // A request that is read keeps its PIN until its handler is done with it.
    const auto request = parseJsonText(std::move(text));
    test::inspectFreedBlocks(nullptr);
    watching = false;
    EXPECT_EQ(request.has_value(), GetParam().valid);
    EXPECT_EQ(blocksWithSecret, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PinNotLeftInFreedMemory,
    ::testing::Values(
        Case{"EndsAfterPin", R"({"type":"sign","pin":"PIN-31415926","data":)", "PIN-31415926",
             false},
        Case{"HeapPinThenEnd", R"({"type":"sign","pin":"PIN-SECRET-3141592653589","data":)",
             "PIN-SECRET-3141592653589", false},
        Case{"PinIsLastToken", R"({"type":"sign","pin":"PIN-SECRET-3141592653589")",
             "PIN-SECRET-3141592653589", false},
        Case{"BadEscapeLater", R"({"pin":"PIN-SECRET-3141592653589","data":"\q"})",
             "PIN-SECRET-3141592653589", false},
        Case{"EscapedPinThenEnd", R"({"pin":"PIN-\u0053ECRET-3141592653589",)",
             "PIN-SECRET-3141592653589", false},
        Case{"BrokenInsidePin", R"({"pin":"PIN-SECRET-3141592653589\q"})",
             "PIN-SECRET-3141592653589", false},
        Case{"TooDeepLater", R"({"pin":"PIN-SECRET-3141592653589","data":)" + std::string(600, '['),
             "PIN-SECRET-3141592653589", false},
        Case{"NulAfterRequest", std::string(R"({"pin":"PIN-SECRET-3141592653589"})") + '\0',
             "PIN-SECRET-3141592653589", false},
        Case{"NumberPinThenEnd", R"({"pin":31415926535897932384626,)", "31415926535897932384626",
             false},
        Case{"LongPinThenEnd", "{\"pin\":\"" + LONG_PIN + "\",", LONG_PIN.c_str(), false},
        Case{"PinGivenTwice", R"({"pin":"PIN-SECRET-3141592653589","pin":"other"})",
             "PIN-SECRET-3141592653589", true},
        Case{"ValidRequest", R"({"type":"sign","pin":"PIN-SECRET-3141592653589","data":"YWJj"})",
             "PIN-SECRET-3141592653589", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane

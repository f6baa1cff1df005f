// SetContainerPin's converted copy of the PIN, watched from both ends: a stand-in for the
// provider's CryptSetProvParam records where the copy is and what it holds, and a watch on
// freed blocks (support/freed_blocks.h) checks that the copy is all zero bytes when its memory is given back. The
// PINs are longer than any small-string buffer, so the copy is a heap block of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "crypto/crypto.h"
#include "provider/crypto_pro_api.h"
#include "support/freed_blocks.h"

namespace {

const void* watched = nullptr;
std::size_t watchedLength = 0;
std::optional<bool> zeroWhenFreed;

void checkWatched(const void* block) noexcept {
    if (block != watched) return;
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool zero = true;
    for (std::size_t i = 0; i < watchedLength; ++i) zero = zero && bytes[i] == 0;
    zeroWhenFreed = zero;
    watched = nullptr;
}

}  // namespace

namespace zolvane {
namespace {

std::string received;
BOOL answer = 0;

BOOL recordingSetProvParam(HCRYPTPROV, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    if (dwParam != PP_KEYEXCHANGE_PIN || dwFlags != 0 || pbData == nullptr) return 0;
    const char* text = reinterpret_cast<const char*>(pbData);
    watched = pbData;
    watchedLength = std::strlen(text);
    received = text;
    return answer;
}

struct PinCase {
    const char* name;
    std::string pin;
    std::string cp1251;
    bool accepted;
};

class PinCopy : public ::testing::TestWithParam<PinCase> {
protected:
    void SetUp() override {
        cryptoApi().CryptSetProvParam.store(&recordingSetProvParam);
        test::inspectFreedBlocks(&checkWatched);
    }
    void TearDown() override { test::inspectFreedBlocks(nullptr); }
};

TEST_P(PinCopy, IsWipedWhateverTheProviderAnswers) {
    zeroWhenFreed.reset();
    answer = GetParam().accepted ? 1 : 0;
    EXPECT_EQ(Crypto::SetContainerPin(1, GetParam().pin), GetParam().accepted);
    EXPECT_EQ(received, GetParam().cp1251);
    ASSERT_TRUE(zeroWhenFreed.has_value()) << "the copy the provider saw was not given back";
    EXPECT_TRUE(*zeroWhenFreed);
}

INSTANTIATE_TEST_SUITE_P(
    Pins, PinCopy,
    ::testing::Values(
        PinCase{"Accepted", "correct horse battery staple", "correct horse battery staple", true},
        PinCase{"Refused", "correct horse battery stapler", "correct horse battery stapler", false},
        PinCase{"Cyrillic", "пароль-для-контейнера",
                "\xEF\xE0\xF0\xEE\xEB\xFC-\xE4\xEB\xFF-\xEA\xEE\xED\xF2\xE5\xE9\xED\xE5\xF0\xE0",
                true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane

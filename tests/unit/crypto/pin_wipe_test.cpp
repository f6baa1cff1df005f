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

namespace zolvane {
namespace {

std::string received;
BOOL answer = 0;

BOOL recordingSetProvParam(HCRYPTPROV, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    if (dwParam != PP_KEYEXCHANGE_PIN || dwFlags != 0 || pbData == nullptr) return 0;
    const char* text = reinterpret_cast<const char*>(pbData);
    test::watchFreedBlock(pbData, std::strlen(text));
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
    void SetUp() override { cryptoApi().CryptSetProvParam.store(&recordingSetProvParam); }
    void TearDown() override { test::watchFreedBlock(nullptr, 0); }
};

TEST_P(PinCopy, IsWipedWhateverTheProviderAnswers) {
    test::watchFreedBlock(nullptr, 0);
    answer = GetParam().accepted ? 1 : 0;
    EXPECT_EQ(Crypto::SetContainerPin(1, GetParam().pin), GetParam().accepted);
    EXPECT_EQ(received, GetParam().cp1251);
    ASSERT_TRUE(test::watchedBlockWasZero().has_value())
        << "the copy the provider saw was not given back";
    EXPECT_TRUE(*test::watchedBlockWasZero());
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

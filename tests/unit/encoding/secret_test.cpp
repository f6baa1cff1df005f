// The secret types, watched from the allocator: each freed block is checked for being all zero
// bytes when it is given back, so a secret left in a freed buffer (its spare capacity included)
// shows. Secrets here are longer than any small-string buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "encoding/secret.h"
#include "support/freed_blocks.h"

namespace {

// Watches the buffer `text` holds now, all of its capacity.
void watch(const std::string& text) {
    zolvane::test::watchFreedBlock(text.data(), text.capacity());
}

}  // namespace

namespace zolvane {
namespace {

const std::string LONG_SECRET = "a PIN long enough to live outside the string object";

TEST(WipeString, OverwritesEveryByteOfTheBufferAndEmptiesTheString) {
    std::string secret = LONG_SECRET;
    secret.resize(10);
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    wipeString(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), buffer);
    EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));
}

TEST(SecretString, WipesItsSpareCapacityWhenItGoes) {
    std::optional<SecretString> secret(std::in_place, std::string(LONG_SECRET));
    // Cutting it short leaves the tail in the spare capacity.
    secret->shrink(4);
    watch(secret->value());
    secret.reset();
    ASSERT_TRUE(test::watchedBlockWasZero().has_value());
    EXPECT_TRUE(*test::watchedBlockWasZero());
}

TEST(SecretString, WipesTheBufferItOutgrows) {
    SecretString secret{std::string(LONG_SECRET)};
    watch(secret.value());
    secret.assign(LONG_SECRET + LONG_SECRET + LONG_SECRET);
    ASSERT_TRUE(test::watchedBlockWasZero().has_value()) << "the old buffer was kept";
    EXPECT_TRUE(*test::watchedBlockWasZero());
    EXPECT_EQ(secret.view(), LONG_SECRET + LONG_SECRET + LONG_SECRET);
}

TEST(SecretString, KeepsItsBufferForAValueThatFits) {
    SecretString secret{std::string(LONG_SECRET)};
    const char* buffer = secret.data();
    secret.assign("short");
    EXPECT_EQ(secret.data(), buffer);
    EXPECT_EQ(secret.view(), "short");
}

// A value short enough for the string object itself is copied, not moved, by std::string:
// the copy left in the source must be wiped too.
TEST(SecretString, WipesWhatAShortValueLeavesInItsSource) {
    std::string source = "1234";
    const SecretString secret(std::move(source));
    EXPECT_EQ(secret.view(), "1234");
    EXPECT_EQ(std::string(source.data(), source.capacity()), std::string(source.capacity(), '\0'));
}

TEST(SecretString, MovesLeaveNothingBehind) {
    SecretString first{std::string(LONG_SECRET)};
    SecretString second(std::move(first));
    EXPECT_EQ(second.view(), LONG_SECRET);
    EXPECT_TRUE(first.empty());

    SecretString third{std::string("the value it had before")};
    third = std::move(second);
    EXPECT_EQ(third.view(), LONG_SECRET);
    EXPECT_TRUE(second.empty());
    // The buffer the old value was in may live on in `second`; it holds only zeros.
    EXPECT_EQ(std::string(second.data(), second.value().capacity()),
              std::string(second.value().capacity(), '\0'));
}

TEST(SecretString, SizedBufferIsFilledInPlaceAndCut) {
    SecretString secret(std::size_t{8});
    EXPECT_EQ(secret.view(), std::string(8, '\0'));
    std::memcpy(secret.data(), "12345678", 8);
    const char* buffer = secret.data();
    secret.shrink(3);
    EXPECT_EQ(secret.view(), "123");
    EXPECT_EQ(secret.data(), buffer);
    secret.shrink(5);
    EXPECT_EQ(secret.view(), "123");
}

struct PinRequest {
    const char* name;
    nlohmann::json request;
    nlohmann::json after;
};

class RequestPin : public ::testing::TestWithParam<PinRequest> {};

TEST_P(RequestPin, IsWipedAndNothingElseTouched) {
    nlohmann::json request = GetParam().request;
    { const RequestPinWipe wipe(request); }
    EXPECT_EQ(request, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestPin,
    ::testing::Values(
        PinRequest{
            "StringPin", {{"type", "sign"}, {"pin", LONG_SECRET}}, {{"type", "sign"}, {"pin", ""}}},
        PinRequest{
            "NumberPin", {{"type", "sign"}, {"pin", 1234}}, {{"type", "sign"}, {"pin", 1234}}},
        PinRequest{"NoPin", {{"type", "sign"}}, {{"type", "sign"}}},
        PinRequest{"NotAnObject", nlohmann::json::array({"pin"}), nlohmann::json::array({"pin"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestPin, BufferIsZeroWhenFreed) {
    nlohmann::json request = {{"pin", LONG_SECRET}};
    {
        const RequestPinWipe wipe(request);
        watch(request["pin"].get_ref<const std::string&>());
    }
    request.clear();
    ASSERT_TRUE(test::watchedBlockWasZero().has_value());
    EXPECT_TRUE(*test::watchedBlockWasZero());
}

}  // namespace
}  // namespace zolvane

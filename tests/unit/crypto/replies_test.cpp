// The reply builders, as the browser receives them: compact, keys in ascending order.
#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto.h"
#include "encoding/json_text.h"
#include "errors/error_reply.h"

namespace zolvane {
namespace {

using nlohmann::json;

// A reply that cannot be serialised becomes a text that equals none of the expected ones, so it
// shows up as a plain mismatch.
std::string wire(const json& reply) { return toCompactJson(reply).value_or("<not serialisable>"); }

// An empty message counts as no message and leaves the key out, while one made only of white space
// is kept as it is.
TEST(ErrorResponse, CarriesAMessageOnlyWhenThereIsOne) {
    EXPECT_EQ(wire(errorReply(ErrorCode::CSP_INIT)), R"({"error":"ERR_CSP_INIT","success":false})");
    EXPECT_EQ(wire(errorReply(ErrorCode::CSP_INIT, "")),
              R"({"error":"ERR_CSP_INIT","success":false})");
    EXPECT_EQ(wire(errorReply(ErrorCode::GET_KEY, "Ключ не найден")),
              R"({"error":"ERR_GET_KEY","message":"Ключ не найден","success":false})");
    // Provider texts are passed on untrimmed.
    EXPECT_EQ(wire(errorReply(ErrorCode::MSG_OPEN, " \r\n")),
              "{\"error\":\"ERR_MSG_OPEN\",\"message\":\" \\r\\n\",\"success\":false}");
}

// Here the flag names are the "error" value themselves, without the "ERR_" prefix that the
// ErrorCode replies carry and without a "message" key.
TEST(ErrorResponse, OfAChainNamesItsTrustFlags) {
    EXPECT_EQ(wire(trustErrorReply("IS_REVOKED|IS_NOT_TIME_VALID")),
              R"({"error":"IS_REVOKED|IS_NOT_TIME_VALID","success":false})");
}

// The text sent when serialising a reply has failed must be the reply the builder would make.
TEST(ErrorResponse, TextMadeWithoutTheJsonLibraryIsTheSerialisedReply) {
    for (const ErrorCode code : {ErrorCode::PARSE_ERROR, ErrorCode::OUT_OF_MEMORY}) {
        EXPECT_EQ(errorReplyText(code), wire(errorReply(code)));
    }
    // The loop only shows that the two ways of making the text agree. This literal fixes the text
    // itself, so both cannot change together unnoticed.
    EXPECT_EQ(errorReplyText(ErrorCode::PARSE_ERROR),
              R"({"error":"ERR_PARSE_ERROR","success":false})");
}

struct SuccessData {
    // Becomes the suffix of the generated test name, so it must be unique in the list and a valid
    // gtest name.
    const char* name;
    json data;
    const char* reply;
};

class SuccessResponse : public ::testing::TestWithParam<SuccessData> {};

// Empty strings, arrays and objects, false and zero are all real data and keep their key.
// Replacing the null check with a general test for emptiness or falsehood would break those rows.
TEST_P(SuccessResponse, LeavesOutOnlyNullData) {
    EXPECT_EQ(wire(Crypto::CreateSuccessResponse(GetParam().data)), GetParam().reply);
}

// The "Object" row lists "sign" before "hash" but expects them the other way round, because
// nlohmann::json keeps object keys sorted by default.
INSTANTIATE_TEST_SUITE_P(
    Data, SuccessResponse,
    ::testing::Values(SuccessData{"Null", nullptr, R"({"success":true})"},
                      SuccessData{"EmptyString", "", R"({"data":"","success":true})"},
                      SuccessData{"EmptyArray", json::array(), R"({"data":[],"success":true})"},
                      SuccessData{"EmptyObject", json::object(), R"({"data":{},"success":true})"},
                      SuccessData{"False", false, R"({"data":false,"success":true})"},
                      SuccessData{"Zero", 0u, R"({"data":0,"success":true})"},
                      SuccessData{"Object",
                                  {{"sign", "AQ=="}, {"hash", "AA=="}},
                                  R"({"data":{"hash":"AA==","sign":"AQ=="},"success":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane

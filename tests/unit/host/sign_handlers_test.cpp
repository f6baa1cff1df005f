// The member checks of the signing and hashing handlers, called directly: every request here
// is refused before the crypto service is reached, so no provider is involved.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "encoding/base64_input.h"
#include "host/handlers.h"
#include "host/request_data.h"

namespace zolvane {
namespace {

using nlohmann::json;

// One request with the code it must be refused with. The handlers share one signature, so a single
// test body can call them all through a pointer.
struct Refusal {
    const char* name;
    DataHandler handler;
    json request;
    const char* code;
};

class SignHandlerChecks : public ::testing::TestWithParam<Refusal> {};

// And the same when "data" comes as the pieces of a chunked request, cut anywhere.
TEST_P(SignHandlerChecks, RefuseWithTheFirstFailingChecksCode) {
    // The whole reply is compared, so an additional member would fail the test as well as a wrong
    // code.
    const json refused = {{"success", false}, {"error", GetParam().code}};
    json single = GetParam().request;
    EXPECT_EQ(GetParam().handler(RequestData(single)), refused);
    // A fresh copy, because "data" is taken out of it below and the test parameter is const.
    json request = GetParam().request;
    // Without a "data" member there is nothing to cut into pieces, so these cases end after the
    // first form.
    if (!request.is_object() || !request.contains("data")) return;
    // The conversion throws if "data" is not a string, so cases with another kind belong in
    // SignHandlerKinds.
    const std::string text = request["data"];
    request.erase("data");
    // For "YWJj" the pieces are "Y", "" and "WJj", which splits a Base64 group of four and puts an
    // empty piece in between. For empty text min gives 0, since substr(1) would throw; the three
    // empty pieces must then count as empty data, not as missing data.
    const std::size_t cut = std::min<std::size_t>(1, text.size());
    Base64Input pieces(std::vector<std::string>{text.substr(0, cut), "", text.substr(cut)});
    EXPECT_EQ(GetParam().handler(RequestData(request, pieces)), refused);
}

// Its content does not matter: the one case that uses it is refused for its missing data.
const json SIGNATURE = "MIIB";

// Cases with two faults fix the order of the checks: presence comes before emptiness, and the
// container before the data. An empty container without data gives ERR_MISSING_DATA, while both
// empty gives ERR_EMPTY_CONTAINER. In handleAddSign a missing signature is reported before empty
// data, but empty data before an empty signature. handleSignHash has its own code for empty data,
// ERR_EMPTY_HASH, yet shares ERR_MISSING_DATA; handleHash does not complain about an empty
// container.
INSTANTIATE_TEST_SUITE_P(
    Requests, SignHandlerChecks,
    ::testing::Values(
        Refusal{"SignNotAnObject", &handleSign, json::array({"container", "data"}),
                "ERR_MISSING_CONTAINER"},
        Refusal{"SignNoContainer", &handleSign, {{"data", "YWJj"}}, "ERR_MISSING_CONTAINER"},
        Refusal{"SignNoData", &handleSign, {{"container", "c"}}, "ERR_MISSING_DATA"},
        Refusal{"SignEmptyContainerNoData", &handleSign, {{"container", ""}}, "ERR_MISSING_DATA"},
        Refusal{
            "SignBothEmpty", &handleSign, {{"container", ""}, {"data", ""}}, "ERR_EMPTY_CONTAINER"},
        Refusal{"SignEmptyData", &handleSign, {{"container", "c"}, {"data", ""}}, "ERR_EMPTY_DATA"},
        Refusal{"AttachedSignNoContainer",
                &handleAttachedSign,
                {{"data", "YWJj"}},
                "ERR_MISSING_CONTAINER"},
        Refusal{"AttachedSignEmptyData",
                &handleAttachedSign,
                {{"container", "c"}, {"data", ""}},
                "ERR_EMPTY_DATA"},
        Refusal{"AddAttachedSignNoData",
                &handleAddAttachedSign,
                {{"container", "c"}},
                "ERR_MISSING_DATA"},
        Refusal{"AddAttachedSignEmptyContainer",
                &handleAddAttachedSign,
                {{"container", ""}, {"data", "YWJj"}},
                "ERR_EMPTY_CONTAINER"},
        Refusal{"AddSignNotAnObject", &handleAddSign, json("text"), "ERR_MISSING_CONTAINER"},
        Refusal{"AddSignNoSignatureEmptyData",
                &handleAddSign,
                {{"container", "c"}, {"data", ""}},
                "ERR_MISSING_SIGNATURE"},
        Refusal{"AddSignEmptyDataBeforeSignature",
                &handleAddSign,
                {{"container", "c"}, {"data", ""}, {"signature", ""}},
                "ERR_EMPTY_DATA"},
        Refusal{"AddSignEmptySignature",
                &handleAddSign,
                {{"container", "c"}, {"data", "YWJj"}, {"signature", ""}},
                "ERR_EMPTY_SIGNATURE"},
        Refusal{"AddSignNoData",
                &handleAddSign,
                {{"container", "c"}, {"signature", SIGNATURE}},
                "ERR_MISSING_DATA"},
        Refusal{"SimpleSignNoContainer",
                &handleSimpleSign,
                {{"data", "YWJj"}, {"pin", "1"}},
                "ERR_MISSING_CONTAINER"},
        Refusal{"SimpleSignEmptyData",
                &handleSimpleSign,
                {{"container", "c"}, {"data", ""}},
                "ERR_EMPTY_DATA"},
        Refusal{"SignHashEmptyHash",
                &handleSignHash,
                {{"container", "c"}, {"data", ""}},
                "ERR_EMPTY_HASH"},
        Refusal{"SignHashNoData", &handleSignHash, {{"container", "c"}}, "ERR_MISSING_DATA"},
        Refusal{"SignHashEmptyContainer",
                &handleSignHash,
                {{"container", ""}, {"data", ""}},
                "ERR_EMPTY_CONTAINER"},
        Refusal{"HashNotAnObject", &handleHash, json(5), "ERR_MISSING_DATA"},
        Refusal{"HashNoData", &handleHash, {{"container", "c"}}, "ERR_MISSING_DATA"},
        Refusal{"HashEmptyData", &handleHash, {{"data", ""}, {"container", ""}}, "ERR_EMPTY_DATA"}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no code here, as the handler has to throw rather than return a refusal.
struct WrongKind {
    const char* name;
    DataHandler handler;
    json request;
};

class SignHandlerKinds : public ::testing::TestWithParam<WrongKind> {};

// The main loop's member checks keep these from reaching a handler; a request built elsewhere
// gets the JSON library's type error, before any emptiness is looked at.
TEST_P(SignHandlerKinds, RaiseTheTypeErrorForAMemberThatIsNotAString) {
    json request = GetParam().request;
    EXPECT_THROW(GetParam().handler(RequestData(request)), json::type_error);
}

// Two cases also carry an empty container, which would give ERR_EMPTY_CONTAINER if emptiness were
// looked at first; the type error shows that pin and signature are read before that. A null "data"
// counts as present with the wrong kind, so it throws instead of giving ERR_MISSING_DATA.
INSTANTIATE_TEST_SUITE_P(
    Requests, SignHandlerKinds,
    ::testing::Values(WrongKind{"Container", &handleSign, {{"container", 1}, {"data", "YWJj"}}},
                      WrongKind{"PinWithEmptyContainer",
                                &handleSign,
                                {{"container", ""}, {"data", ""}, {"pin", 1}}},
                      WrongKind{"Data", &handleHash, {{"data", nullptr}}},
                      WrongKind{"Signature",
                                &handleAddSign,
                                {{"container", ""}, {"data", "x"}, {"signature", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane

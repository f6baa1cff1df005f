// A document shown before it is signed, through the real host on devcsp: "chunk-digest" of the
// pieces received so far against "hash" of the same text and openssl's GOST engine, its
// refusals, "chunk-cancel", the PIN of the piece that completes a session, and the data that
// may no longer come once the digest has been answered, with signatures checked by the host's
// own "verify-sign" and by openssl.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "integration/signing_checks.h"
#include "integration/text_pieces.h"
#include "support/devcsp_home.h"
#include "support/host_process.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

json piece(const std::string& session, std::size_t index, std::size_t total,
           const std::string& finalType, const std::string& data) {
    return {{"type", "chunk"},       {"session_id", session},   {"chunk_index", index},
            {"total_chunks", total}, {"final_type", finalType}, {"data", data}};
}

json digestOf(const std::string& session) {
    return {{"type", "chunk-digest"}, {"session_id", session}};
}

json cancelOf(const std::string& session) {
    return {{"type", "chunk-cancel"}, {"session_id", session}};
}

json failure(const std::string& code) { return {{"success", false}, {"error", code}}; }

json cancelled(const std::string& session) { return {{"success", true}, {"session_id", session}}; }

json progress(const std::string& session, std::size_t received, std::size_t total) {
    return {{"success", true},
            {"session_id", session},
            {"chunks_received", received},
            {"chunks_total", total},
            {"chunks_remaining", total - received}};
}

// The messages of a held request: the pieces of `text` as chunks 0 to n - 1 of n + 1, the first
// with `first`'s members, then the digest.
std::vector<json> heldPieces(const std::string& session, const std::string& finalType,
                             const std::vector<std::string>& pieces, const json& first = {}) {
    std::vector<json> messages;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        json message = piece(session, i, pieces.size() + 1, finalType, pieces[i]);
        if (i == 0 && first.is_object()) message.update(first);
        messages.push_back(std::move(message));
    }
    messages.push_back(digestOf(session));
    return messages;
}

// The digest's reply for a document of `size` bytes whose hash, as "hash" answers it, is
// `hashReply`.
json digestReply(const json& hashReply, const std::string& session, std::size_t received,
                 std::size_t size) {
    json reply = hashReply;
    reply["chunks_received"] = received;
    reply["session_id"] = session;
    reply["size"] = size;
    return reply;
}

// "sign" hashes its pieces as they arrive, "hash" when the digest is asked for.
class Digest : public SigningTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(Digest, EqualsTheHashOfTheSameTextHoweverItIsCut) {
    const std::vector<std::size_t> sizes = {1, 4000, 4001, 4002, 200'003};
    std::vector<json> requests;
    for (const std::size_t size : sizes) {
        const std::string text = toBase64(documentOf(size));
        requests.push_back({{"type", "hash"}, {"data", text}});
        for (const Cut& cut : CUTS) {
            const std::string session = std::to_string(size) + "-" + cut.name;
            const std::vector<json> held = heldPieces(session, GetParam(), piecesOf(text, cut));
            requests.insert(requests.end(), held.begin(), held.end());
            requests.push_back(cancelOf(session));
        }
    }
    const std::vector<json> replies = askInTurn(requests);
    ASSERT_EQ(replies.size(), requests.size());
    std::size_t at = 0;
    for (const std::size_t size : sizes) {
        const std::string document = documentOf(size);
        const json& hash = replies[at++];
        ASSERT_EQ(hash, json({{"success", true}, {"data", opensslStreebog256(document)}}));
        for (const Cut& cut : CUTS) {
            const std::string session = std::to_string(size) + "-" + cut.name;
            SCOPED_TRACE(session);
            const std::size_t count = piecesOf(toBase64(document), cut).size();
            at += count;
            EXPECT_EQ(replies[at++], digestReply(hash, session, count, size));
            EXPECT_EQ(replies[at++], cancelled(session));
        }
    }
}

TEST_P(Digest, WaitsForAGapToCloseAndThenCoversEveryPiece) {
    const std::string document = documentOf(3001);
    const std::vector<std::string> pieces = piecesOf(toBase64(document), {"", {5, 9, 2002}});
    const auto send = [&](std::size_t index) {
        return piece("gap", index, pieces.size() + 1, GetParam(), pieces[index]);
    };
    const std::vector<json> replies = askInTurn({
        send(2),
        send(0),
        digestOf("gap"),
        send(3),
        digestOf("gap"),
        send(1),
        digestOf("gap"),
        {{"type", "hash"}, {"data", toBase64(document)}},
    });
    EXPECT_EQ(replies[2], failure("ERR_CHUNKS_NOT_CONTIGUOUS"));
    EXPECT_EQ(replies[4], failure("ERR_CHUNKS_NOT_CONTIGUOUS"));
    EXPECT_EQ(replies[6], digestReply(replies[7], "gap", 4, document.size()));
    EXPECT_EQ(replies[7]["data"], opensslStreebog256(document));
}

TEST_P(Digest, AskedAgainGivesTheSameValueWhileOnlyEmptyPiecesCome) {
    const std::string document = documentOf(600);
    const std::vector<std::string> pieces = piecesOf(toBase64(document), {"", {3, 400}});
    const auto send = [&](std::size_t index, const std::string& data) {
        return piece("again", index, pieces.size() + 2, GetParam(), data);
    };
    const std::vector<json> replies = askInTurn({
        send(0, pieces[0]),
        send(1, pieces[1]),
        send(2, pieces[2]),
        digestOf("again"),
        digestOf("again"),
        send(3, ""),
        digestOf("again"),
        cancelOf("again"),
        {{"type", "hash"}, {"data", toBase64(document)}},
    });
    EXPECT_EQ(replies[8]["data"], opensslStreebog256(document));
    EXPECT_EQ(replies[3], digestReply(replies[8], "again", 3, 600));
    EXPECT_EQ(replies[4], replies[3]);
    EXPECT_EQ(replies[5], progress("again", 4, 5));
    EXPECT_EQ(replies[6], digestReply(replies[8], "again", 4, 600));
    EXPECT_EQ(replies[7], cancelled("again"));
}

TEST_P(Digest, RefusedForAGroupCutShortIsAnsweredOnceTheGroupIsWhole) {
    const std::vector<json> replies = askInTurn({
        piece("short", 0, 4, GetParam(), "YWJj"),
        piece("short", 1, 4, GetParam(), "ZA"),
        digestOf("short"),
        piece("short", 2, 4, GetParam(), "=="),
        digestOf("short"),
    });
    EXPECT_EQ(replies[2], failure("ERR_INVALID_DATA_BASE64"));
    EXPECT_EQ(replies[4],
              digestReply(json({{"success", true}, {"data", opensslStreebog256("abcd")}}), "short",
                          3, 4));
}

INSTANTIATE_TEST_SUITE_P(FinalTypes, Digest, ::testing::Values("sign", "hash"),
                         [](const auto& info) { return std::string(info.param); });

// A text that "hash" takes can still be refused: the digest needs the Base64 of whole groups.
struct TextRefusal {
    const char* name;
    std::vector<std::string> pieces;
    const char* code;
};

class DigestOfText : public SigningTest, public ::testing::WithParamInterface<TextRefusal> {};

TEST_P(DigestOfText, IsRefusedAndTheSessionGoesOnAsBefore) {
    std::vector<json> requests = heldPieces("text", "sign", GetParam().pieces);
    requests.push_back(digestOf("text"));
    requests.push_back(cancelOf("text"));
    const std::vector<json> replies = askInTurn(requests);
    const std::size_t count = GetParam().pieces.size();
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(replies[i]["success"], true) << replies[i];
    EXPECT_EQ(replies[count], failure(GetParam().code));
    EXPECT_EQ(replies[count + 1], failure(GetParam().code));
    EXPECT_EQ(replies[count + 2], cancelled("text"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DigestOfText,
    ::testing::Values(
        TextRefusal{"LengthNotAMultipleOfFour", {"YWJj", "ZA"}, "ERR_INVALID_DATA_BASE64"},
        TextRefusal{"OneCharacterOverAGroup", {"YWJjZ"}, "ERR_INVALID_DATA_BASE64"},
        TextRefusal{"PaddingBeforeItsEnd", {"YQ=", "=", "YWJj"}, "ERR_INVALID_DATA_BASE64"},
        TextRefusal{"PaddingInTheSecondPlaceOfAGroup", {"YWJj", "Z==="}, "ERR_INVALID_DATA_BASE64"},
        TextRefusal{"ThreePaddingCharacters", {"YQ=", "=="}, "ERR_INVALID_DATA_BASE64"},
        TextRefusal{"CharacterOutsideTheAlphabet", {"YW", "!j"}, "ERR_INVALID_DATA_BASE64"},
        TextRefusal{"TrailingLineBreak", {"YWJj", "\r\n"}, "ERR_INVALID_DATA_BASE64"},
        TextRefusal{"LineBreakInside", {"YWJj\nYWJj"}, "ERR_INVALID_DATA_BASE64"}),
    [](const auto& info) { return std::string(info.param.name); });

class HeldSessions : public SigningTest {
protected:
    // The replies of a host that never loads the provider, which then writes no leak report.
    std::vector<json> withoutProvider(const std::vector<json>& requests,
                                      const std::string& binary = ZOLVANE_HOST_PATH) {
        HostProcess host(binary, dir.path());
        std::vector<json> replies;
        for (const json& request : requests) replies.push_back(host.call(request));
        host.closeInput();
        EXPECT_EQ(host.waitExit(), 0) << host.stderrText();
        return replies;
    }
};

TEST_F(HeldSessions, OfEmptyPiecesHaveNoDigest) {
    std::vector<json> requests = heldPieces("empty", "sign", {"", ""});
    requests.push_back(cancelOf("empty"));
    const std::vector<json> replies = withoutProvider(requests);
    EXPECT_EQ(replies[2], failure("ERR_EMPTY_DATA"));
    EXPECT_EQ(replies[3], cancelled("empty"));
}

TEST_F(HeldSessions, ThatAreNotOpenAreNotFound) {
    const std::vector<json> replies = askInTurn({
        digestOf("never"),
        cancelOf("never"),
        {{"type", "chunk-digest"}},
        {{"type", "chunk-cancel"}},
        {{"type", "chunk-digest"}, {"session_id", 7}},
        {{"type", "chunk-cancel"}, {"session_id", 7}},
        piece("done", 0, 2, "hash", "YW"),
        piece("done", 1, 2, "hash", "Jj"),
        digestOf("done"),
        cancelOf("done"),
        piece("gone", 0, 2, "hash", "YWJj"),
        cancelOf("gone"),
        digestOf("gone"),
        cancelOf("gone"),
    });
    const json notFound = failure("ERR_SESSION_NOT_FOUND");
    EXPECT_EQ(replies[0], notFound);
    EXPECT_EQ(replies[1], notFound);
    EXPECT_EQ(replies[2], failure("ERR_MISSING_SESSION_ID"));
    EXPECT_EQ(replies[3], failure("ERR_MISSING_SESSION_ID"));
    EXPECT_EQ(replies[4], failure("ERR_INVALID_SESSION_ID_FORMAT"));
    EXPECT_EQ(replies[5], failure("ERR_INVALID_SESSION_ID_FORMAT"));
    EXPECT_EQ(replies[7]["chunks_processed"], true) << replies[7];
    EXPECT_EQ(replies[8], notFound);
    EXPECT_EQ(replies[9], notFound);
    EXPECT_EQ(replies[11], cancelled("gone"));
    EXPECT_EQ(replies[12], notFound);
    EXPECT_EQ(replies[13], notFound);
}

TEST_F(HeldSessions, CancelledStartAfreshUnderTheSameId) {
    const std::vector<json> replies = withoutProvider({
        piece("s", 0, 3, "hash", "YWJj"),
        piece("s", 1, 3, "hash", "ZGVm"),
        cancelOf("s"),
        piece("s", 1, 3, "hash", "ZGVm"),
        digestOf("s"),
    });
    EXPECT_EQ(replies[3]["chunks_received"], 1) << replies[3];
    EXPECT_EQ(replies[4], failure("ERR_CHUNKS_NOT_CONTIGUOUS"));
}

// ---- the PIN of the completing piece ---------------------------------------------------

struct PinPlacement {
    const char* name;
    // The PIN of the first piece, of the middle piece and of the completing one; null for none.
    const char* first;
    const char* middle;
    const char* last;
    bool signs;
};

class HeldSigning : public SigningTest {
protected:
    // `signature` is a detached signature of `document` by openssl and by the host's own
    // "verify-sign".
    void expectSignatureOf(const std::string& signature, const std::string& document) {
        EXPECT_EQ(opensslVerify(fromBase64(signature), document), document);
        const json verified = askOnce(
            {{"type", "verify-sign"}, {"data", toBase64(document)}, {"signature", signature}});
        ASSERT_EQ(verified["success"], true) << verified;
        EXPECT_EQ(verified["data"].size(), 1u);
        EXPECT_EQ(verified["data"][0]["valid"], true) << verified;
    }
};

class HeldSign : public HeldSigning, public ::testing::WithParamInterface<PinPlacement> {};

TEST_P(HeldSign, UsesThePinOfTheCompletingPiece) {
    createContainer("signer", {"--pin", "1234"});
    const std::string document = documentOf(200'003);
    const std::string text = toBase64(document);
    const std::vector<std::string> pieces = piecesOf(text, {"", {1, 70'001}});
    const auto withPin = [](json message, const char* pin) {
        if (pin != nullptr) message["pin"] = pin;
        return message;
    };
    const std::size_t total = pieces.size() + 1;
    std::vector<json> requests = {
        withPin(piece("doc", 0, total, "sign", pieces[0]), GetParam().first),
        withPin(piece("doc", 1, total, "sign", pieces[1]), GetParam().middle),
        piece("doc", 2, total, "sign", pieces[2]),
        digestOf("doc"),
        withPin(piece("doc", 3, total, "sign", ""), GetParam().last),
    };
    requests[0]["container"] = "signer";
    const std::vector<json> replies = askInTurn(requests);
    EXPECT_EQ(replies[3],
              digestReply(json({{"success", true}, {"data", opensslStreebog256(document)}}), "doc",
                          3, document.size()));
    const json& signedReply = replies[4];
    EXPECT_EQ(signedReply["chunks_processed"], true) << signedReply;
    if (!GetParam().signs) {
        EXPECT_EQ(signedReply.value("error", ""), "ERR_INVALID_PIN") << signedReply;
        return;
    }
    ASSERT_EQ(signedReply["success"], true) << signedReply;
    const std::string signature = signedReply["data"];
    expectSignatureOf(signature, document);
    // The check can fail: the signature does not cover the document without its last byte.
    const json other = askOnce({{"type", "verify-sign"},
                                {"data", toBase64(document.substr(1))},
                                {"signature", signature}});
    EXPECT_EQ(other["data"][0]["valid"], false) << other;
}

INSTANTIATE_TEST_SUITE_P(
    Pins, HeldSign,
    ::testing::Values(PinPlacement{"OnTheCompletingPieceOnly", nullptr, nullptr, "1234", true},
                      PinPlacement{"WrongOnTheCompletingPiece", nullptr, nullptr, "4321", false},
                      PinPlacement{"RightOnTheLastOverAWrongFirst", "4321", nullptr, "1234", true},
                      PinPlacement{"WrongOnTheLastOverARightFirst", "1234", nullptr, "4321", false},
                      PinPlacement{"OnTheFirstPieceOnly", "1234", nullptr, nullptr, true},
                      PinPlacement{"OnAMiddlePieceOnly", nullptr, "1234", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- data after the digest -------------------------------------------------------------

// A piece with data, sent once the digest of pieces 0 to n - 1 has been answered.
struct Change {
    const char* name;
    // The session's "total_chunks" beyond n, and the index of the changing piece.
    std::size_t extraPieces;
    std::size_t index;
    const char* pin;
};

class ChangedAfterTheDigest : public HeldSigning, public ::testing::WithParamInterface<Change> {};

TEST_P(ChangedAfterTheDigest, IsRefusedUnsignedAndTheSessionStartsAfresh) {
    createContainer("signer", {"--pin", "1234"});
    const std::string document = documentOf(3001);
    const std::string text = toBase64(document);
    const std::vector<std::string> pieces = piecesOf(text, {"", {5, 2002}});
    const std::size_t count = pieces.size();
    const auto held = [&](std::size_t total) {
        std::vector<json> messages = heldPieces("doc", "sign", pieces, {{"container", "signer"}});
        for (std::size_t i = 0; i < count; ++i) messages[i]["total_chunks"] = total;
        return messages;
    };
    const std::size_t changedTotal = count + GetParam().extraPieces;
    std::vector<json> requests = held(changedTotal);
    json change = piece("doc", GetParam().index, changedTotal, "sign", "ZGVm");
    if (GetParam().pin != nullptr) change["pin"] = GetParam().pin;
    requests.push_back(change);
    requests.push_back(digestOf("doc"));
    // Afresh under the same id, through the held route with an empty piece in the middle: the
    // person sees the document twice and it is signed as shown.
    const std::vector<json> again = held(count + 2);
    requests.insert(requests.end(), again.begin(), again.end());
    requests.push_back(piece("doc", count, count + 2, "sign", ""));
    requests.push_back(digestOf("doc"));
    json completing = piece("doc", count + 1, count + 2, "sign", "");
    completing["pin"] = "1234";
    requests.push_back(completing);
    const std::vector<json> replies = askInTurn(requests);
    ASSERT_EQ(replies.size(), requests.size());

    const json hash = {{"success", true}, {"data", opensslStreebog256(document)}};
    EXPECT_EQ(replies[count], digestReply(hash, "doc", count, document.size()));
    EXPECT_EQ(replies[count + 1], failure("ERR_DOCUMENT_CHANGED"));
    EXPECT_EQ(replies[count + 2], failure("ERR_SESSION_NOT_FOUND"));
    std::size_t at = count + 3;
    EXPECT_EQ(replies[at], progress("doc", 1, count + 2));
    at += count;
    EXPECT_EQ(replies[at++], digestReply(hash, "doc", count, document.size()));
    EXPECT_EQ(replies[at++], progress("doc", count + 1, count + 2));
    EXPECT_EQ(replies[at++], digestReply(hash, "doc", count + 1, document.size()));
    const json& signedReply = replies[at];
    ASSERT_EQ(signedReply.value("chunks_processed", false), true) << signedReply;
    ASSERT_EQ(signedReply["success"], true) << signedReply;
    expectSignatureOf(signedReply["data"], document);
}

INSTANTIATE_TEST_SUITE_P(Pieces, ChangedAfterTheDigest,
                         ::testing::Values(Change{"CompletingPieceWithThePin", 1, 3, "1234"},
                                           Change{"CompletingPieceWithoutAPin", 1, 3, nullptr},
                                           Change{"MiddlePiece", 3, 3, nullptr},
                                           Change{"LastOfSeveralStillToCome", 3, 5, nullptr},
                                           Change{"PieceAlreadyReceived", 1, 1, "1234"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- provider failures -----------------------------------------------------------------

json failureWithText(const std::string& code, const std::string& text = FAIL_TEXT) {
    return {{"success", false}, {"error", code}, {"message", text}};
}

struct DigestFault {
    const char* name;
    const char* faults;
    json reply;
    // Whether "hash" of the same text in one message meets the fault in the same call.
    bool hashToo;
};

class DigestFaults : public SigningTest, public ::testing::WithParamInterface<DigestFault> {};

// Both final types: "sign" meets the failure while its pieces arrive, "hash" when the digest is
// asked for.
TEST_P(DigestFaults, AnswerWhatHashAnswersAndLeaveNothingBehind) {
    if (GetParam().hashToo) {
        EXPECT_EQ(askOnce({{"type", "hash"}, {"data", "YWJjZGVm"}}, GetParam().faults),
                  GetParam().reply);
    }
    for (const char* finalType : {"sign", "hash"}) {
        SCOPED_TRACE(finalType);
        std::vector<json> requests = heldPieces("f", finalType, {"YWJj", "ZGVm"});
        requests.push_back(cancelOf("f"));
        const std::vector<json> replies = askInTurn(requests, GetParam().faults);
        EXPECT_EQ(replies[2], GetParam().reply);
        EXPECT_EQ(replies[3], cancelled("f"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Provider, DigestFaults,
    ::testing::Values(
        DigestFault{"NoContext", "CryptAcquireContextA=0x80090020", failureWithText("ERR_CSP_INIT"),
                    true},
        DigestFault{"NoHashObject", "CryptCreateHash=0x80090020",
                    failureWithText("ERR_CREATE_HASH"), true},
        DigestFault{"NoHashObjectHandedOut", "CryptCreateHash=empty",
                    failureWithText("ERR_HASH_DATA", "Неправильное значение хэша."), true},
        DigestFault{"DataRefused", "CryptHashData=0x80090020", failureWithText("ERR_HASH_DATA"),
                    true},
        // The pieces are two parts of the hash: the second fails after the first went in.
        DigestFault{"SecondPartRefused", "CryptHashData@2=0x80090020",
                    failureWithText("ERR_HASH_DATA"), false},
        DigestFault{"SizeQueryRefused", "CryptGetHashParam/2@1=0x80090020",
                    failureWithText("ERR_GET_HASH_VALUE"), true},
        DigestFault{"ValueRefused", "CryptGetHashParam/2@2=0x80090020",
                    failureWithText("ERR_GET_HASH_VALUE"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeldSessions, LeftOpenWhenTheInputEndsLeaveNothingBehind) {
    // The signing session holds the provider's hash of its pieces so far; the other has had
    // its digest taken when it was asked for.
    const std::vector<json> replies = askInTurn({
        piece("signing", 0, 3, "sign", "YWJj"),
        piece("hashing", 0, 3, "hash", "YWJj"),
        digestOf("hashing"),
        piece("hashing", 1, 3, "hash", ""),
    });
    EXPECT_EQ(replies[0], progress("signing", 1, 3));
    EXPECT_EQ(replies[2].value("size", 0), 3) << replies[2];
    EXPECT_EQ(replies[3], progress("hashing", 2, 3));
}

TEST_F(HeldSessions, WithoutAProviderTheDigestIsRefusedAsHashIs) {
    std::vector<json> requests = heldPieces("np", "sign", {"YWJj"});
    requests.push_back({{"type", "hash"}, {"data", "YWJj"}});
    const std::vector<json> replies = withoutProvider(requests, ZOLVANE_HOST_NOPROVIDER_PATH);
    EXPECT_EQ(replies[1], failure("ERR_CSP_INIT"));
    EXPECT_EQ(replies[2], failure("ERR_CSP_INIT"));
}

// ---- the signing done ahead of the last piece ---------------------------------------------

// A key without a PIN lets the host open the signer once the digest has been answered and hash
// the document into the message while the person decides; the last piece then only signs.
// A third context would be the request run again as usual after its work ahead (the running
// hash acquires the first, the signer opened ahead the second): a fault there shows it.
struct AheadCase {
    const char* name;
    std::size_t size;
    Cut cut;
    // A PIN on the completing piece, which the work ahead did not begin with.
    const char* pin;
    const char* faults;
};

class SignedAhead : public HeldSigning, public ::testing::WithParamInterface<AheadCase> {};

TEST_P(SignedAhead, SignsTheDocumentShown) {
    createContainer("open-key");
    const std::string document = documentOf(GetParam().size);
    const std::vector<std::string> pieces = piecesOf(toBase64(document), GetParam().cut);
    std::vector<json> requests = heldPieces("doc", "sign", pieces, {{"container", "open-key"}});
    json completing = piece("doc", pieces.size(), pieces.size() + 1, "sign", "");
    if (GetParam().pin != nullptr) completing["pin"] = GetParam().pin;
    requests.push_back(completing);
    const std::vector<json> replies = askInTurn(requests, GetParam().faults);
    EXPECT_EQ(replies[pieces.size()],
              digestReply(json({{"success", true}, {"data", opensslStreebog256(document)}}), "doc",
                          pieces.size(), document.size()));
    const json& signedReply = replies.back();
    ASSERT_EQ(signedReply.value("chunks_processed", false), true) << signedReply;
    ASSERT_EQ(signedReply["success"], true) << signedReply;
    const std::string signature = signedReply["data"];
    expectSignatureOf(signature, document);
    const std::optional<CmsShape> shape = cmsShape(fromBase64(signature));
    ASSERT_TRUE(shape.has_value());
    EXPECT_EQ(shape->signers, 1);
    EXPECT_EQ(shape->certificates, 1);
    EXPECT_TRUE(shape->detached);
    std::string changed = document;
    changed[0] = static_cast<char>(changed[0] ^ 1);
    const json other =
        askOnce({{"type", "verify-sign"}, {"data", toBase64(changed)}, {"signature", signature}});
    EXPECT_EQ(other["data"][0]["valid"], false) << other;
}

constexpr const char* NO_THIRD_CONTEXT = "CryptAcquireContextA@3=0x80090020";

INSTANTIATE_TEST_SUITE_P(
    Documents, SignedAhead,
    ::testing::Values(
        AheadCase{"OneByte", 1, {"", {}}, nullptr, NO_THIRD_CONTEXT},
        AheadCase{"OnePiece", 200'003, {"", {}}, nullptr, NO_THIRD_CONTEXT},
        AheadCase{"TwoPieces", 200'003, {"", {4}}, nullptr, NO_THIRD_CONTEXT},
        AheadCase{"ManyOddPieces",
                  200'003,
                  {"", {1, 6, 11, 70'001, 70'002, 133'335, -1}},
                  nullptr,
                  NO_THIRD_CONTEXT},
        AheadCase{"EmptyPiecesAround",
                  4001,
                  {"", {0, 0, 5, 5, LONG_MAX, LONG_MAX}},
                  nullptr,
                  NO_THIRD_CONTEXT},
        // Run as usual: the work ahead began without the PIN the last piece brings.
        AheadCase{"PinOnTheCompletingPiece", 200'003, {"", {70'001}}, "1234", ""},
        // The work ahead fails in the middle of the document: the request runs as usual.
        AheadCase{"MessageRefusesAPartAhead",
                  200'003,
                  {"", {70'001}},
                  nullptr,
                  "CryptMsgUpdate@2=0x80090020"},
        AheadCase{"SignerNotOpenedAhead",
                  200'003,
                  {"", {70'001}},
                  nullptr,
                  "CryptAcquireContextA@2=0x80090020"}),
    [](const auto& info) { return std::string(info.param.name); });

// The signer is opened and the document hashed into its message when the digest is answered:
// the key's container may go once the person has been shown the document, and the last piece
// still signs (run as usual, it would find no container).
TEST_F(HeldSigning, AheadOpensTheSignerWhenTheDocumentIsShown) {
    createContainer("open-key");
    const std::string document = documentOf(200'003);
    const std::string text = toBase64(document);
    std::vector<json> requests =
        heldPieces("doc", "sign", {text.substr(0, 8), text.substr(8)}, {{"container", "open-key"}});
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    for (const json& request : requests) EXPECT_EQ(host.call(request)["success"], true);
    std::filesystem::remove_all(devcspHome(dir.path()) / "containers");
    const json signedReply = host.call(piece("doc", 2, 3, "sign", ""));
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0) << host.stderrText();
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
    ASSERT_EQ(signedReply["success"], true) << signedReply;
    EXPECT_EQ(opensslVerify(fromBase64(signedReply["data"]), document), document);
}

TEST_F(HeldSigning, AheadFailingAtTheSignatureIsReportedAndNothingIsLeft) {
    createContainer("open-key");
    const std::vector<std::string> pieces = {toBase64(documentOf(3000))};
    std::vector<json> requests = heldPieces("doc", "sign", pieces, {{"container", "open-key"}});
    requests.push_back(piece("doc", 1, 2, "sign", ""));
    // One part ahead (3000 bytes decode in one block), then the signature's.
    const std::vector<json> replies = askInTurn(requests, "CryptMsgUpdate@2=0x80090020");
    EXPECT_EQ(replies[2].value("error", ""), "ERR_MSG_UPDATE") << replies[2];
    EXPECT_EQ(replies[2].value("chunks_processed", false), true) << replies[2];
}

TEST_F(HeldSigning, AheadCancelledOrLeftOpenLeavesNothingBehind) {
    createContainer("open-key");
    const std::string text = toBase64(documentOf(200'003));
    std::vector<json> requests = heldPieces(
        "cancelled", "sign", {text.substr(0, 4), text.substr(4)}, {{"container", "open-key"}});
    requests.push_back(cancelOf("cancelled"));
    const std::vector<json> open = heldPieces("open", "sign", {text}, {{"container", "open-key"}});
    requests.insert(requests.end(), open.begin(), open.end());
    const std::vector<json> replies = askInTurn(requests);
    EXPECT_EQ(replies[3], cancelled("cancelled"));
    EXPECT_EQ(replies[5].value("success", false), true) << replies[5];
}

}  // namespace
}  // namespace zolvane::test

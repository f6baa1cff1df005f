// Every final type of a chunked request, sent once as one message and once in "chunk" messages
// cut in many ways, through the real host on devcsp. Hashes, verifications and every refusal
// give byte for byte the reply of the one message; signatures, which GOST makes anew each time,
// are taken apart and verified (openssl, Botan) over the same document in both.
#include <gtest/gtest.h>

#include <botan/hex.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "integration/signing_checks.h"
#include "integration/text_pieces.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

// Used by SetUp and by caseOf, so the signatures made beforehand and the requests built later
// cover the same bytes.
const std::string DOCUMENT = documentOf(4000);

// The "data" of each request, made from the type's own valid text. The cuts put position 7 in a
// middle piece.
struct Variant {
    // Begins the session id of each chunked form, so two variants with one name would put their
    // pieces into the same session.
    const char* name;
    // Gets Base64, or hex for "sign-hash" and "verify-hash", so an edit has to make sense in both.
    std::function<std::string(const std::string& valid)> text;
};

// Read twice by the test, first to build the requests and then to walk the replies, so the order
// ties each reply to its variant. OneCharacterLeftOver drops three characters: padded Base64 of 4n
// characters keeps 4(n-1)+1, and the last one carries 6 bits, too few for a byte. A hash of 64 hex
// digits keeps 61, an odd number.
const std::vector<Variant> VARIANTS = {
    {"Valid", [](const std::string& valid) { return valid; }},
    {"LineBreakAfter", [](const std::string& valid) { return valid + "\r\n"; }},
    {"BadCharacterInAMiddlePiece",
     [](const std::string& valid) {
         std::string text = valid;
         // '!' belongs to neither Base64 nor hex, so it spoils both kinds of text; at() throws if
         // there are fewer than 8 characters.
         text.at(7) = '!';
         return text;
     }},
    {"PaddingInAMiddlePiece",
     [](const std::string& valid) { return valid.substr(0, 6) + "==" + valid.substr(6); }},
    {"OneCharacterLeftOver",
     [](const std::string& valid) { return valid.substr(0, valid.size() - 3); }},
    {"Empty", [](const std::string&) { return std::string(); }},
};

// The chunked form of `request`: its "data" cut, the other members with the first piece.
std::vector<json> chunked(const json& request, const Cut& cut, const std::string& sessionId) {
    const std::vector<std::string> pieces = piecesOf(request.at("data"), cut);
    std::vector<json> messages;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        // Each piece repeats the session id, the total and the final type, while chunk_index runs
        // from 0 to total_chunks - 1.
        json message = {{"type", "chunk"},
                        {"session_id", sessionId},
                        {"chunk_index", index},
                        {"total_chunks", pieces.size()},
                        {"final_type", request.at("type")},
                        {"data", pieces[index]}};
        if (index == 0) {
            // A member that is not in this list is lost from the chunked form, and the test would
            // then compare two different requests. A new request member has to be added here too.
            for (const char* member :
                 {"container", "pin", "signature", "certificate", "cades_type", "tsp_url"}) {
                // Reading an absent key through operator[] of a const json is undefined, so its
                // presence is tested first; an absent member also stays absent and does not become
                // null.
                if (request.contains(member)) message[member] = request[member];
            }
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

// Botan writes upper-case digits by default, two for each byte, so a Streebog-256 value of 32
// bytes becomes 64 characters.
std::string hexOf(const std::string& bytes) {
    return Botan::hex_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// SetUp makes one signature of each kind as raw material for the requests that verify or extend
// one. A test then gets its request by type from caseOf and cuts it with chunked.
class ChunkedRequests : public SigningTest {
protected:
    void SetUp() override {
        // In the personal store too, for "sign-hash".
        createContainer("signer", {"--pin", "1234", "--my"});
        certificate = certificateDer("signer");
        // The replies come back in the order of the requests, and the indices 0 to 3 below depend
        // on it.
        const std::vector<json> made = askInTurn({
            signing("sign", toBase64(DOCUMENT)),
            signing("attached-sign", toBase64(DOCUMENT)),
            signing("simple-sign", toBase64(DOCUMENT)),
            signing("sign-hash", hexOf(botanHash("Streebog-256", DOCUMENT))),
        });
        // A fatal failure in SetUp keeps the test body from running, so caseOf can rely on filled
        // fields.
        for (const json& reply : made) ASSERT_EQ(reply["success"], true) << reply;
        detached = made[0]["data"];
        attached = made[1]["data"];
        simpleSignature = made[2]["data"]["sign"];
        hashSignature = made[3]["data"];
    }

    // Container name and PIN have to match those given to createContainer in SetUp.
    static json signing(const std::string& type, const std::string& data) {
        return {{"type", type}, {"container", "signer"}, {"pin", "1234"}, {"data", data}};
    }

    // The one-message request of `type` with its valid "data", and the check of a successful
    // reply when GOST makes it anew each time (none where replies must match exactly).
    struct Case {
        json request;
        std::function<void(const json& reply)> checkSigned;
    };

    // Works from the fields that SetUp filled. The checks it returns capture this, so a Case must
    // not outlive the fixture.
    Case caseOf(const std::string& type) {
        const std::string document = toBase64(DOCUMENT);
        const std::string hash = hexOf(botanHash("Streebog-256", DOCUMENT));
        const auto verifiesDetached = [this](const json& reply) {
            EXPECT_EQ(opensslVerify(fromBase64(reply.at("data")), DOCUMENT), DOCUMENT) << reply;
        };
        // No document is passed to openssl here, so the text that is compared has to come out of
        // the signature itself.
        const auto verifiesAttached = [this](const json& reply) {
            EXPECT_EQ(opensslVerify(fromBase64(reply.at("data"))), DOCUMENT) << reply;
        };
        // The count matters for the add types: a reply that replaced the first signature instead
        // of joining it could still verify, but would show one signer and not two.
        const auto signers = [](int count) {
            return [count](const json& reply) {
                const auto shape = cmsShape(fromBase64(reply.at("data")));
                ASSERT_TRUE(shape) << reply;
                EXPECT_EQ(shape->signers, count);
            };
        };
        // Captures both checks by value, so the combination survives the return from caseOf. A
        // fatal assertion in the first leaves just that lambda, and the second still runs.
        const auto both = [](auto first, auto second) {
            return [first, second](const json& reply) {
                first(reply);
                second(reply);
            };
        };
        if (type == "hash") return {{{"type", type}, {"data", document}}, nullptr};
        if (type == "sign") return {signing(type, document), both(verifiesDetached, signers(1))};
        if (type == "attached-sign")
            return {signing(type, document), both(verifiesAttached, signers(1))};
        if (type == "add-sign") {
            // The new signature covers the document in "data" while the earlier one travels beside
            // it in "signature", so 1 + 1 = 2 signers are expected.
            json request = signing(type, document);
            request["signature"] = detached;
            return {request, both(verifiesDetached, signers(2))};
        }
        // Here "data" is the attached signature from SetUp and not the document, which is already
        // inside it.
        if (type == "add-attached-sign")
            return {signing(type, attached), both(verifiesAttached, signers(2))};
        if (type == "simple-sign") {
            return {signing(type, document), [this](const json& reply) {
                        const std::string digest = fromBase64(reply.at("data").at("hash"));
                        EXPECT_EQ(digest, botanHash("Streebog-256", DOCUMENT)) << reply;
                        EXPECT_TRUE(botanVerifiesRaw(certificate, digest,
                                                     fromBase64(reply.at("data").at("sign"))));
                    }};
        }
        // Just the hash is sent, yet the result has to verify as a detached signature over the
        // full document.
        if (type == "sign-hash") return {signing(type, hash), both(verifiesDetached, signers(1))};
        if (type == "verify-sign") {
            return {{{"type", type}, {"data", document}, {"signature", detached}}, nullptr};
        }
        if (type == "verify-attached-sign") return {{{"type", type}, {"data", attached}}, nullptr};
        if (type == "verify-hash") {
            return {{{"type", type}, {"data", hash}, {"signature", hashSignature}}, nullptr};
        }
        if (type == "verify-simple-sign") {
            return {{{"type", type},
                     {"certificate", toBase64(certificate)},
                     {"data", document},
                     {"signature", simpleSignature}},
                    nullptr};
        }
        // Any type not named above lands here, so a misspelt or new parameter would be sent with a
        // certificate as its "data".
        return {{{"type", type}, {"data", toBase64(certificate)}}, nullptr};
    }

    // DER bytes, encoded to Base64 where a request needs them; the four fields below keep the text
    // as the host returned it.
    std::string certificate;
    std::string detached;
    std::string attached;
    std::string simpleSignature;
    std::string hashSignature;
};

// The reply to the pieces against the reply to the one message.
void expectSameOutcome(const json& single, json pieces, const std::string& sessionId,
                       const std::function<void(const json&)>& checkSigned) {
    ASSERT_TRUE(pieces.is_object()) << pieces;
    EXPECT_EQ(pieces["chunks_processed"], true) << pieces;
    EXPECT_EQ(pieces["session_id"], sessionId) << pieces;
    // The reply to the last piece carries these two members on top of the usual ones; without them
    // the rest can be held against the single reply. The parameter is a copy, so the caller's
    // reply stays whole.
    pieces.erase("chunks_processed");
    pieces.erase("session_id");
    // A refusal is compared exactly even for a signing type, since nothing in it is made anew.
    if (single.value("success", false) && checkSigned) {
        // Fatal, because checkSigned reads "data" with at(), which throws when the member is
        // missing.
        ASSERT_EQ(pieces.value("success", false), true) << pieces;
        checkSigned(single);
        checkSigned(pieces);
        // The values differ between two signatures, so the member count is what reveals an extra
        // or a lost member.
        EXPECT_EQ(pieces.size(), single.size()) << pieces;
    } else {
        EXPECT_EQ(pieces, single);
    }
}

class EveryFinalType : public ChunkedRequests, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryFinalType, GivesInPiecesCutAnyWayTheReplyOfOneMessage) {
    const Case valid = caseOf(GetParam());
    std::vector<json> requests;
    for (const Variant& variant : VARIANTS) {
        json request = valid.request;
        request["data"] = variant.text(valid.request.at("data"));
        requests.push_back(request);
        // For each variant the list holds the single request and then the pieces of each cut in
        // turn; the reading loop below counts on exactly this layout.
        for (const Cut& cut : CUTS) {
            const std::vector<json> messages =
                chunked(request, cut, std::string(variant.name) + "-" + cut.name);
            requests.insert(requests.end(), messages.begin(), messages.end());
        }
    }
    const std::vector<json> replies = askInTurn(requests);
    // The walk below goes by position, so a missing reply has to end the test here.
    ASSERT_EQ(replies.size(), requests.size());
    std::size_t at = 0;
    for (const Variant& variant : VARIANTS) {
        const json& single = replies[at++];
        // devcsp's self-signed certificate has no trusted chain: that refusal is compared too.
        if (std::string(variant.name) == "Valid" &&
            std::string(GetParam()) != "verify-certificate") {
            EXPECT_EQ(single["success"], true) << single;
        }
        for (const Cut& cut : CUTS) {
            const std::string sessionId = std::string(variant.name) + "-" + cut.name;
            SCOPED_TRACE(sessionId);
            const std::size_t count = cut.positions.size() + 1;
            for (std::size_t i = 0; i + 1 < count; ++i) {
                // With three pieces the replies before the last report 2 and then 1 remaining.
                // This is expected of the spoilt variants too, so a bad character is not reported
                // until the last piece.
                EXPECT_EQ(replies[at + i]["chunks_remaining"], count - 1 - i) << replies[at + i];
            }
            at += count - 1;
            // The cursor now stands on the reply to the last piece, and the increment moves it to
            // the next cut or to the next variant's single reply.
            expectSameOutcome(single, replies[at++], sessionId, valid.checkSigned);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, EveryFinalType,
                         ::testing::Values("hash", "sign", "attached-sign", "add-sign",
                                           "add-attached-sign", "simple-sign", "sign-hash",
                                           "verify-sign", "verify-attached-sign", "verify-hash",
                                           "verify-simple-sign", "verify-certificate"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest takes only letters, digits and underscores in parameter
                             // names: "add-attached-sign" becomes "add_attached_sign".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The signature's form goes with the first piece and counts as it does in one message: a
// session never signs in another form than the one asked for. Each form here is refused before
// any service is asked, so the two replies match exactly. (A form member that is not a string
// is refused at the piece that carries it, as at any message.)
class FormOfEverySigningType : public ChunkedRequests,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(FormOfEverySigningType, CountsInPiecesAsInOneMessage) {
    const std::vector<json> forms = {
        {{"cades_type", "T"}},
        {{"cades_type", "XLT1"}, {"tsp_url", ""}},
        {{"cades_type", "T"}, {"tsp_url", "ftp://127.0.0.1/"}},
        {{"cades_type", "bes"}},
    };
    const Cut& cut = CUTS.back();
    std::vector<json> requests;
    // Number of pieces sent for each form, needed afterwards to find the reply to the last one.
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        json request = caseOf(GetParam()).request;
        // Puts the form members beside the existing ones; chunked() then copies them into the
        // first piece through its list.
        request.update(forms[i]);
        requests.push_back(request);
        const std::vector<json> messages = chunked(request, cut, "form-" + std::to_string(i));
        requests.insert(requests.end(), messages.begin(), messages.end());
        pieces.push_back(messages.size());
    }
    const std::vector<json> replies = askInTurn(requests);
    ASSERT_EQ(replies.size(), requests.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(forms[i].dump());
        const json& single = replies[at++];
        EXPECT_EQ(single["success"], false) << single;
        // Skips the replies to the earlier pieces: with 4 pieces the cursor moves on by 3.
        at += pieces[i] - 1;
        expectSameOutcome(single, replies[at++], "form-" + std::to_string(i), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FormOfEverySigningType,
                         ::testing::Values("sign", "attached-sign", "add-sign", "add-attached-sign",
                                           "sign-hash"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A document of several decoded blocks, in one message and in pieces that cut groups.
TEST_F(ChunkedRequests, DocumentsOfSeveralBlocksGiveTheSameReplyInPiecesAsInOneMessage) {
    const std::string document = documentOf(2'000'002);
    const std::string text = toBase64(document);
    // For a document of 2000002 bytes the Base64 text has 2666672 characters. Half of that plus
    // one is 1333337, or 4 x 333334 + 1, so this cut and the one at 1 both fall one character into
    // a group of four.
    const Cut cut{"ThreeCuts", {1, static_cast<long>(text.size() / 2 + 1), -1}};
    // The signatures have to exist before the requests that verify them can be built, hence a
    // first round.
    const std::vector<json> made = askInTurn({
        signing("sign", text),
        signing("simple-sign", text),
    });
    ASSERT_EQ(made[0]["success"], true) << made[0];
    ASSERT_EQ(made[1]["success"], true) << made[1];
    EXPECT_EQ(opensslVerify(fromBase64(made[0]["data"]), document), document);

    const std::vector<json> singles = {
        {{"type", "hash"}, {"data", text}},
        {{"type", "verify-sign"}, {"data", text}, {"signature", made[0]["data"]}},
        {{"type", "verify-simple-sign"},
         {"certificate", toBase64(certificate)},
         {"data", text},
         {"signature", made[1]["data"]["sign"]}},
    };
    std::vector<json> requests = singles;
    // After the three single requests come 3 x 4 pieces and then the 4 of "sign", 19 requests in
    // all.
    for (const json& single : singles) {
        const std::vector<json> messages = chunked(single, cut, single["type"]);
        requests.insert(requests.end(), messages.begin(), messages.end());
    }
    const std::vector<json> chunkedSign = chunked(signing("sign", text), cut, "sign");
    requests.insert(requests.end(), chunkedSign.begin(), chunkedSign.end());
    const std::vector<json> replies = askInTurn(requests);
    ASSERT_EQ(replies.size(), requests.size());

    // The single replies are held against known results first; otherwise two replies that are
    // equal but wrong would pass.
    EXPECT_EQ(replies[0], json({{"success", true}, {"data", opensslStreebog256(document)}}));
    EXPECT_EQ(replies[1]["data"][0]["valid"], true) << replies[1];
    EXPECT_EQ(replies[2], json({{"success", true}, {"data", json::object()}}));
    for (std::size_t i = 0; i < singles.size(); ++i) {
        SCOPED_TRACE(singles[i]["type"].get<std::string>());
        // The single replies fill 0 to 2 and each chunked request takes 4 places, so the reply to
        // its last piece is at 3 + 4i + 3: 6, 10 and 14.
        expectSameOutcome(replies[i], replies[singles.size() + 4 * i + 3], singles[i]["type"],
                          nullptr);
    }
    // The last request sent was the final piece of "sign". Its signature is new, so it is verified
    // over the document instead of being compared.
    const json& signedInPieces = replies.back();
    EXPECT_EQ(signedInPieces["success"], true) << signedInPieces;
    EXPECT_EQ(opensslVerify(fromBase64(signedInPieces["data"]), document), document);
}

}  // namespace
}  // namespace zolvane::test

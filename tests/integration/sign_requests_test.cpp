// The signing and hashing requests as the host receives them: the members handed on in their
// order, the two diagnostic lines of "attached-sign", signing requests sent in pieces, and the
// seven types on a machine without the provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/signing_checks.h"
#include "support/devcsp_home.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

json failure(const std::string& code) { return {{"success", false}, {"error", code}}; }

class SignRequests : public SigningTest {
protected:
    // The reply and everything the host wrote to standard error for one request.
    std::pair<json, std::string> askWithDiagnostics(const json& request) {
        // One process per request, so its standard error holds nothing from other requests.
        HostProcess host(ZOLVANE_HOST_PATH, dir.path());
        json reply = host.call(request);
        // The end of input lets the host exit. Its diagnostics are read only after that, when no
        // more can arrive, and the check for unreleased provider objects also needs a finished
        // process.
        host.closeInput();
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(host.waitExit(), 0);
        EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
        return {reply, host.stderrText()};
    }
};

TEST_F(SignRequests, AbsentAndEmptyPinAreTheSame) {
    createContainer("open");
    createContainer("pinned", {"--pin", "1234"});
    // Two pairs, each with the PIN left out and then empty. The container without a PIN signs both
    // times and the protected one refuses both times, so an empty PIN is neither an error in
    // itself nor a way in.
    const std::vector<json> replies = askInTurn({
        {{"type", "sign"}, {"container", "open"}, {"data", "YWJj"}},
        {{"type", "sign"}, {"container", "open"}, {"pin", ""}, {"data", "YWJj"}},
        {{"type", "sign"}, {"container", "pinned"}, {"data", "YWJj"}},
        {{"type", "sign"}, {"container", "pinned"}, {"pin", ""}, {"data", "YWJj"}},
    });
    // Guards the indexing below.
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(opensslVerify(fromBase64(replies[0]["data"]), "abc"), "abc") << replies[0];
    EXPECT_EQ(opensslVerify(fromBase64(replies[1]["data"]), "abc"), "abc") << replies[1];
    EXPECT_EQ(replies[2], failure("ERR_INVALID_PIN"));
    EXPECT_EQ(replies[3], failure("ERR_INVALID_PIN"));
}

TEST_F(SignRequests, AddSignTakesTheContentFromDataAndTheMessageFromSignature) {
    createContainer("alice", {"--pin", "1"});
    createContainer("bob", {"--pin", "2"});
    const json first =
        askOnce({{"type", "sign"}, {"container", "alice"}, {"pin", "1"}, {"data", "YWJj"}});
    ASSERT_EQ(first["success"], true) << first;
    // The first reply's base64 goes back in unchanged as the signature, beside the same content.
    // Different containers and PINs make sure that the second signer is really another key.
    const json second = askOnce({{"type", "add-sign"},
                                 {"container", "bob"},
                                 {"pin", "2"},
                                 {"data", "YWJj"},
                                 {"signature", first["data"]}});
    ASSERT_EQ(second["success"], true) << second;
    // The count shows that the first signer was kept and not replaced.
    EXPECT_EQ(cmsShape(fromBase64(second["data"]))->signers, 2);
    EXPECT_EQ(opensslVerify(fromBase64(second["data"]), "abc"), "abc");
}

// ---- the diagnostic lines of attached-sign ---------------------------------------------------

TEST_F(SignRequests, AttachedSignNotesTheSizeAndASuccess) {
    createContainer("signer");
    // The data is 12 characters of base64 for the 9 bytes "abcdefghi". The line reports 12, so it
    // counts the text as received, before decoding.
    const auto [reply, diagnostics] = askWithDiagnostics(
        {{"type", "attached-sign"}, {"container", "signer"}, {"data", "YWJjZGVmZ2hp"}});
    EXPECT_EQ(reply["success"], true) << reply;
    EXPECT_EQ(diagnostics,
              "AttachedSign: данные размером 12 символов\n"
              "AttachedSign: завершено, успех=да\n");
}

TEST_F(SignRequests, AttachedSignNotesAFailure) {
    // The container does not exist, yet the size is still noted: that line does not depend on the
    // signing succeeding.
    const auto [reply, diagnostics] = askWithDiagnostics(
        {{"type", "attached-sign"}, {"container", "nobody"}, {"data", "YWJjZGVmZ2hp"}});
    EXPECT_EQ(reply, failure("ERR_INIT_CONTAINER"));
    EXPECT_EQ(diagnostics,
              "AttachedSign: данные размером 12 символов\n"
              "AttachedSign: завершено, успех=нет\n");
}

TEST_F(SignRequests, OnlyAttachedSignWritesDiagnosticsAndNotForARefusedRequest) {
    createContainer("signer");
    // The first two are attached-sign requests refused for their members, one with empty data and
    // one without a container. The others are different types, which write nothing whatever their
    // outcome.
    const std::vector<json> requests{
        {{"type", "attached-sign"}, {"container", "signer"}, {"data", ""}},
        {{"type", "attached-sign"}, {"data", "YWJj"}},
        {{"type", "sign"}, {"container", "signer"}, {"data", "YWJj"}},
        {{"type", "add-attached-sign"}, {"container", "signer"}, {"data", "YWJj"}},
        {{"type", "simple-sign"}, {"container", "signer"}, {"data", "YWJj"}},
        {{"type", "hash"}, {"data", "YWJj"}},
    };
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    // Only the presence of an object reply is checked, since some of these requests are expected
    // to fail. All go to one host, so a single comparison of its standard error covers them
    // together.
    for (const json& request : requests) EXPECT_TRUE(host.call(request).is_object());
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_EQ(host.stderrText(), "");
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

// ---- in pieces -------------------------------------------------------------------------------

TEST_F(SignRequests, EveryTypeRunsWhenSentInPieces) {
    createContainer("signer", {"--pin", "1234"});
    const std::string document = "a document sent in three pieces";
    const std::string text = toBase64(document);
    // Cuts the data in thirds and lets the last piece take the remainder. The 31-byte document
    // gives 44 base64 characters, so the pieces have 14, 14 and 16. As 14 is no multiple of four,
    // the cuts fall inside base64 groups and the text has to be joined before it is decoded.
    const auto piecesOf = [&](const std::string& finalType, const std::string& sessionId,
                              const std::string& data) {
        std::vector<json> pieces;
        const std::size_t third = data.size() / 3;
        for (int i = 0; i < 3; ++i) {
            json piece = {{"type", "chunk"},
                          {"session_id", sessionId},
                          {"chunk_index", i},
                          {"total_chunks", 3},
                          {"final_type", finalType},
                          {"data", data.substr(i * third, i == 2 ? std::string::npos : third)}};
            // Container and PIN travel with the first piece only, so the host must remember them
            // until the last one arrives.
            if (i == 0) {
                piece["container"] = "signer";
                piece["pin"] = "1234";
            }
            pieces.push_back(piece);
        }
        return pieces;
    };
    // Sends all the pieces in order and returns the reply to the last, the one that carries the
    // result of the final type.
    const auto lastReply = [&](const std::vector<json>& pieces) {
        const std::vector<json> replies = askInTurn(pieces);
        EXPECT_EQ(replies.back()["chunks_processed"], true) << replies.back();
        return replies.back();
    };

    EXPECT_EQ(lastReply(piecesOf("hash", "h", text))["data"], opensslStreebog256(document));
    const json simple = lastReply(piecesOf("simple-sign", "s", text));
    // Here "data" is an object with the hash in base64, unlike the plain "hash" reply above, whose
    // data is compared directly.
    EXPECT_EQ(fromBase64(simple["data"]["hash"]), botanHash("Streebog-256", document));
    // Kept for the add-sign request further down, which needs an existing detached message.
    const std::string detached = fromBase64(lastReply(piecesOf("sign", "d", text))["data"]);
    EXPECT_EQ(opensslVerify(detached, document), document);
    const std::string attached =
        fromBase64(lastReply(piecesOf("attached-sign", "a", text))["data"]);
    // No content is passed: the message carries it, and verification returns it.
    EXPECT_EQ(opensslVerify(attached), document);
    const std::string cosigned =
        fromBase64(lastReply(piecesOf("add-attached-sign", "c", toBase64(attached)))["data"]);
    EXPECT_EQ(cmsShape(cosigned)->signers, 2);
    std::vector<json> addSign = piecesOf("add-sign", "x", text);
    // The signature goes whole into the first piece, next to the container; only the content is
    // divided.
    addSign[0]["signature"] = toBase64(detached);
    EXPECT_EQ(cmsShape(fromBase64(lastReply(addSign)["data"]))->signers, 2);
}

// ---- without the provider ----------------------------------------------------------------

TEST_F(SignRequests, WithoutTheProviderEveryTypeAnswersCspInit) {
    HostProcess host(ZOLVANE_HOST_NOPROVIDER_PATH, dir.path());
    // The container "c" was never created, so answering with the provider's error shows that its
    // absence is reported ahead of anything about the container.
    for (const char* type :
         {"sign", "attached-sign", "add-attached-sign", "simple-sign", "sign-hash", "hash"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(host.call({{"type", type}, {"container", "c"}, {"data", "YWJj"}}),
                  failure("ERR_CSP_INIT"));
    }
    // Sent apart from the loop because this type takes a signature as well. "!!" is not base64,
    // and the reply is still about the provider and not about the malformed member.
    EXPECT_EQ(
        host.call(
            {{"type", "add-sign"}, {"container", "c"}, {"data", "YWJj"}, {"signature", "!!"}}),
        failure("ERR_CSP_INIT"));
    host.closeInput();
    // A missing provider is an ordinary answer and not a crash: the same process handled all seven
    // types and then exits normally.
    EXPECT_EQ(host.waitExit(), 0);
}

}  // namespace
}  // namespace zolvane::test

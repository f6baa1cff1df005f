// The member checks of the five verification types, through the real host: presence before
// emptiness, the code of each member, and what each type ignores. Also the same types on a
// host that finds no provider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/verify_fixture.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

// Sends JSON requests as plain text to a real host process and compares each raw reply frame with
// the text of the expected refusal. One struct feeds two tables, the shared one for requests
// refused by the member checks and a local one for requests that pass them. Within a test a single
// host answers the whole list in turn, so it also has to stay usable after each refusal. Input is
// closed before the exit code is awaited, and a leak report is read only after the exit.
struct RequestCase {
    const char* name;
    const char* request;
    // Only the error code; the tests wrap it into the full reply text, so ERR_EMPTY_DATA becomes
    // {"error":"ERR_EMPTY_DATA","success":false}.
    const char* reply;
};

// Several rows break two rules at once to pin which check wins. SignEmptyDataNoSignature has an
// empty "data" and no "signature" and expects ERR_MISSING_SIGNATURE, so the presence of both
// members is tested before either is tested for emptiness. SignBothEmpty then expects
// ERR_EMPTY_DATA, so "data" comes first among the empty ones. A new row needs its own name, as
// that is what identifies it in a failure.
const std::vector<RequestCase>& requestCases() {
    static const std::vector<RequestCase> cases = {
        // verify-sign
        {"SignNothing", R"({"type":"verify-sign"})", "ERR_MISSING_DATA"},
        {"SignOnlySignature", R"({"type":"verify-sign","signature":"AAAA"})", "ERR_MISSING_DATA"},
        {"SignEmptyDataNoSignature", R"({"type":"verify-sign","data":""})",
         "ERR_MISSING_SIGNATURE"},
        {"SignBothEmpty", R"({"type":"verify-sign","data":"","signature":""})", "ERR_EMPTY_DATA"},
        {"SignEmptySignature", R"({"type":"verify-sign","data":"AAAA","signature":""})",
         "ERR_EMPTY_SIGNATURE"},
        // verify-attached-sign
        {"AttachedNothing", R"({"type":"verify-attached-sign","signature":"AAAA"})",
         "ERR_MISSING_DATA"},
        {"AttachedEmpty", R"({"type":"verify-attached-sign","data":"","signature":"AAAA"})",
         "ERR_EMPTY_DATA"},
        // verify-hash
        {"HashNothing", R"({"type":"verify-hash"})", "ERR_MISSING_DATA"},
        {"HashNoSignature", R"({"type":"verify-hash","data":"00FF"})", "ERR_MISSING_SIGNATURE"},
        {"HashEmptyHash", R"({"type":"verify-hash","data":"","signature":"AAAA"})",
         "ERR_EMPTY_HASH"},
        {"HashBothEmpty", R"({"type":"verify-hash","data":"","signature":""})", "ERR_EMPTY_HASH"},
        {"HashEmptySignature", R"({"type":"verify-hash","data":"00FF","signature":""})",
         "ERR_EMPTY_SIGNATURE"},
        // verify-simple-sign
        {"SimpleNothing", R"({"type":"verify-simple-sign"})", "ERR_MISSING_CERTIFICATE"},
        {"SimpleNoCertificate", R"({"type":"verify-simple-sign","data":"AAAA","signature":"AAAA"})",
         "ERR_MISSING_CERTIFICATE"},
        {"SimpleNoData", R"({"type":"verify-simple-sign","certificate":"AAAA","signature":"AAAA"})",
         "ERR_MISSING_DATA"},
        {"SimpleNoSignature", R"({"type":"verify-simple-sign","certificate":"","data":""})",
         "ERR_MISSING_SIGNATURE"},
        {"SimpleAllEmpty",
         R"({"type":"verify-simple-sign","certificate":"","data":"","signature":""})",
         "ERR_EMPTY_CERTIFICATE"},
        {"SimpleEmptyData",
         R"({"type":"verify-simple-sign","certificate":"AAAA","data":"","signature":""})",
         "ERR_EMPTY_DATA"},
        {"SimpleEmptySignature",
         R"({"type":"verify-simple-sign","certificate":"AAAA","data":"AAAA","signature":""})",
         "ERR_EMPTY_SIGNATURE"},
        // verify-certificate takes its certificate from "data" only.
        {"CertificateInCertificate", R"({"type":"verify-certificate","certificate":"AAAA"})",
         "ERR_MISSING_DATA"},
        {"CertificateEmpty", R"({"type":"verify-certificate","data":""})", "ERR_EMPTY_CERTIFICATE"},
        {"CertificateEmptyBesideOther",
         R"({"type":"verify-certificate","data":"","certificate":"AAAA"})",
         "ERR_EMPTY_CERTIFICATE"},
    };
    return cases;
}

TEST(VerifyRequests, AreRefusedAtTheFirstMissingThenTheFirstEmptyMember) {
    TempDir dir;
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    for (const RequestCase& entry : requestCases()) {
        // A failed send ends the test here, since there would be no reply to read for this entry.
        ASSERT_TRUE(host.sendMessage(entry.request)) << entry.name;
        // Exactly the two members of the envelope: no "message".
        EXPECT_EQ(host.readFrame().value_or(""),
                  std::string(R"({"error":")") + entry.reply + R"(","success":false})")
            << entry.name;
    }
    // The host is ended by closing its input, so this has to come before the wait.
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    // The checks come before anything else: the provider was never even loaded.
    EXPECT_TRUE(readLeakReport(dir.path()).empty());
}

// Requests that pass the checks reach the operation, which refuses their Base64 itself.
TEST(VerifyRequests, PassTheirMembersToTheOperationAndIgnoreTheRest) {
    TempDir dir;
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    // The code shows which member was refused first. SignDataFirst spoils both texts and expects
    // the code for "data". In SimpleSignData the certificate "AAAA" decodes to three zero bytes,
    // which are no certificate, yet the code for "data" is expected: a lone "A" carries six bits,
    // less than a byte, and is refused before the certificate is parsed.
    const std::vector<RequestCase> cases = {
        {"AttachedIgnoresSignatureContainerPin",
         R"({"type":"verify-attached-sign","data":"!!!!","signature":"AAAA","container":"c","pin":"1"})",
         "ERR_INVALID_DATA_BASE64"},
        {"SignDataFirst", R"({"type":"verify-sign","data":"!!!!","signature":"!!!!"})",
         "ERR_INVALID_DATA_BASE64"},
        {"SignSignature", R"({"type":"verify-sign","data":"AAAA","signature":"!!!!"})",
         "ERR_INVALID_SIGNATURE_BASE64"},
        {"SimpleSignData",
         R"({"type":"verify-simple-sign","certificate":"AAAA","data":"A","signature":"AAAA"})",
         "ERR_INVALID_DATA_BASE64"},
        {"CertificateIgnoresCertificate",
         R"({"type":"verify-certificate","data":"!!!!","certificate":"AAAA"})",
         "ERR_INVALID_CERTIFICATE"},
    };
    for (const RequestCase& entry : cases) {
        ASSERT_TRUE(host.sendMessage(entry.request)) << entry.name;
        // A missing frame turns into an empty string, which fails the comparison and lets the loop
        // go on. Comparing text instead of parsed JSON also pins the member order and rules out
        // additional members.
        EXPECT_EQ(host.readFrame().value_or(""),
                  std::string(R"({"error":")") + entry.reply + R"(","success":false})")
            << entry.name;
    }
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    // Unlike the refusals by the member checks, these requests reach the operation, so the test
    // asks only that provider objects were given back, not that the report is empty.
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

// With one chunk in total, chunk 0 completes the request at once. What then runs is a
// "verify-sign" with "data" and no "signature", so the ordinary member check answers, and its
// refusal comes back together with the session id and "chunks_processed".
TEST(VerifyRequests, OfAChunkedRequestRunAsItsFinalType) {
    TempDir dir;
    HostProcess host(ZOLVANE_HOST_PATH, dir.path());
    const json reply = host.call({{"type", "chunk"},
                                  {"session_id", "v1"},
                                  {"chunk_index", 0},
                                  {"total_chunks", 1},
                                  {"final_type", "verify-sign"},
                                  {"data", "AAAA"}});
    // Compared as parsed JSON, so the order of the members does not matter here; the two literals
    // join into one text.
    EXPECT_EQ(reply, json::parse(R"({"chunks_processed":true,"error":"ERR_MISSING_SIGNATURE",)"
                                 R"("session_id":"v1","success":false})"));
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_TRUE(readLeakReport(dir.path()).empty());
}

// Each request has its required members, non-empty, so the member checks let it through. "AAAA" is
// neither a certificate nor a signed message, but the missing provider has to be reported before
// such content is judged, hence the same code for all five types.
TEST(VerifyRequests, WithoutProviderAreAnsweredCspInitWithoutMessage) {
    TempDir dir;
    HostProcess host(ZOLVANE_HOST_NOPROVIDER_PATH, dir.path());
    const std::vector<const char*> requests = {
        R"({"type":"verify-sign","data":"AAAA","signature":"AAAA"})",
        R"({"type":"verify-attached-sign","data":"AAAA"})",
        R"({"type":"verify-hash","data":"00FF","signature":"AAAA"})",
        R"({"type":"verify-simple-sign","certificate":"AAAA","data":"AAAA","signature":"AAAA"})",
        R"({"type":"verify-certificate","data":"AAAA"})",
    };
    for (const char* request : requests) {
        ASSERT_TRUE(host.sendMessage(request));
        EXPECT_EQ(host.readFrame().value_or(""), R"({"error":"ERR_CSP_INIT","success":false})")
            << request;
    }
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
}

}  // namespace
}  // namespace zolvane::test

// CAdES-T through the real host on devcsp, with devcsp's time-stamping authority serving on
// 127.0.0.1: "sign-hash" with "cades_type" and "tsp_url", the time-stamp checked by tools that
// share nothing with the host or devcsp (Python's asn1crypto decodes the attributes, `openssl
// ts -verify` checks the token against the root and the signature value, `openssl dgst` gives
// the imprint), "verify-hash" reporting the form and the time-stamp, and every way the
// authority can fail or lie.
#include <gtest/gtest.h>
#include <openssl/cms.h>

#include <botan/hex.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/long_term_fixture.h"
#include "support/devcsp_home.h"
#include "support/devcsp_service.h"
#include "support/file_checks.h"
#include "support/run_command.h"

namespace zolvane::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One row ties together the names that four tools use for one kind of key: `name` ends up in the
// test name, so it must be unique and made of letters, digits or underscores; `devcspAlgorithm`
// goes to `--alg`, `botanHash` hashes DOCUMENT for the request, and `opensslDigest` is the
// `openssl dgst` option without its dash. The hash names must mean the same function, or the
// imprint recomputed by openssl cannot equal the one in the token.
struct KeyAlgorithm {
    const char* name;
    const char* devcspAlgorithm;
    const char* botanHash;
    const char* opensslDigest;
};

class TimestampedSignHash : public LongTermTest,
                            public ::testing::WithParamInterface<KeyAlgorithm> {};

// The host receives just the hash, yet openssl verifies the returned message over DOCUMENT itself,
// so a host that signed anything but that hash would fail here. The token is then examined from
// outside through the files of decodeAttributes, and last through the host's own "verify-hash",
// whose report must agree with what the outside tools read.
TEST_P(TimestampedSignHash, CarriesATokenThatOpensslVerifiesOverTheSignatureValue) {
    makeHome(GetParam().devcspAlgorithm);
    // makeHome has to come first, because the authority is started by the name of the CA "Root"
    // that it creates. The URL exists once the service is constructed, which is why the request is
    // built after this line.
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const std::string hash = hashOf(GetParam().botanHash);
    const json reply = askOnce(signHash(hash, {{"cades_type", "T"}, {"tsp_url", tsa.url()}}));
    ASSERT_EQ(reply["success"], true) << reply;
    const std::string der = fromBase64(reply["data"]);
    EXPECT_EQ(opensslVerify(der, DOCUMENT), DOCUMENT);

    // This call also writes signer-0.value and signer-0.token into the work dir, so it must
    // precede the lines below that open them. The files follow the message decoded last: decoding
    // another message in the same test replaces what these names hold.
    const json decoded = decodeAttributes(der);
    ASSERT_EQ(decoded["signers"].size(), 1u);
    const json& signer = decoded["signers"][0];
    // Comparing the whole array, not searching in it, makes an extra unsigned attribute a failure
    // too. The next check is separate because one attribute may hold several values, and a "T"
    // signer is expected to have a single token in it.
    EXPECT_EQ(signer["unsigned"], json::array({TIMESTAMP_OID}));
    EXPECT_EQ(signer["timestamp_values"], 1);
    const json& token = signer["timestamp"];
    EXPECT_EQ(token["content_type"], "1.2.840.113549.1.7.2");
    EXPECT_EQ(token["econtent_type"], TST_INFO_OID);
    EXPECT_EQ(token["signers"], 1);
    // The imprint is the signature value hashed with the signer's own GOST hash.
    EXPECT_EQ(token["imprint_algorithm"], signer["digest_algorithm"]);
    const fs::path value = dir.path() / "signer-0.value";
    // opensslDigest returns upper-case hex, so the script's imprint has to be in upper case as
    // well for this string comparison to hold.
    EXPECT_EQ(token["imprint"], opensslDigest(GetParam().opensslDigest, value));
    const std::string signatureValue = contentOf(value);
    EXPECT_TRUE(opensslVerifiesToken(dir.path() / "signer-0.token", signatureValue));
    // The same token with one byte appended to the stamped data must fail. Without this
    // counterpart the check above would also pass if openssl accepted the token without comparing
    // the imprint.
    EXPECT_FALSE(opensslVerifiesToken(dir.path() / "signer-0.token", signatureValue + "x"));

    const json verified = askOnce(verifyHash(hash, der));
    ASSERT_EQ(verified["success"], true) << verified;
    ASSERT_EQ(verified["data"].size(), 1u);
    const json& verdict = verified["data"][0];
    EXPECT_EQ(verdict["valid"], true) << verdict;
    EXPECT_EQ(verdict["form"], "T");
    EXPECT_EQ(verdict["timestamp_valid"], true);
    // The time is compared as text with the one asn1crypto read from the token, so the test needs
    // no clock and no tolerance, but both sides must write the time in the same format.
    EXPECT_EQ(verdict["timestamp_time"], token["gen_time"]);
    EXPECT_EQ(verdict["tsa"], "CN=Root tsa");
    EXPECT_FALSE(verdict.contains("error"));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TimestampedSignHash,
    ::testing::Values(KeyAlgorithm{"Gost2001", "gost2001", "GOST-R-34.11-94", "md_gost94"},
                      KeyAlgorithm{"Gost2012_256", "gost2012-256", "Streebog-256", "md_gost12_256"},
                      KeyAlgorithm{"Gost2012_512", "gost2012-512", "Streebog-512",
                                   "md_gost12_512"}),
    [](const auto& info) { return std::string(info.param.name); });

// Adds nothing to LongTermTest; it gives the tests without parameters a suite name of their own,
// which reads as a sentence together with each test name.
class LongTermRequests : public LongTermTest {};

TEST_F(LongTermRequests, WithABadFormOrServiceAreRefusedBeforeAnyServiceIsAsked) {
    makeHome();
    const std::string hash = hashOf("Streebog-256");
    struct Case {
        json form;
        const char* error;
    };
    // The rows also fix the order of the checks. "CAdES-T" comes without any "tsp_url" and still
    // gets ERR_INVALID_CADES_TYPE, so the type is judged before the URL is missed. A member of the
    // wrong JSON type has its own _FORMAT code, while a string with an unknown value does not; "t"
    // shows that case matters. The URL rows cover a foreign scheme, no host, a space in the path
    // and a host outside ASCII.
    const Case cases[] = {
        {{{"cades_type", 5}}, "ERR_INVALID_CADES_TYPE_FORMAT"},
        {{{"cades_type", "T"}, {"tsp_url", json::array()}}, "ERR_INVALID_TSP_URL_FORMAT"},
        {{{"cades_type", "t"}, {"tsp_url", "http://127.0.0.1:1/"}}, "ERR_INVALID_CADES_TYPE"},
        {{{"cades_type", "CAdES-T"}}, "ERR_INVALID_CADES_TYPE"},
        {{{"cades_type", ""}}, "ERR_INVALID_CADES_TYPE"},
        {{{"cades_type", "T"}}, "ERR_MISSING_TSP_URL"},
        {{{"cades_type", "XLT1"}, {"tsp_url", ""}}, "ERR_MISSING_TSP_URL"},
        {{{"cades_type", "T"}, {"tsp_url", "ftp://127.0.0.1/tsp"}}, "ERR_INVALID_TSP_URL"},
        {{{"cades_type", "T"}, {"tsp_url", "http://"}}, "ERR_INVALID_TSP_URL"},
        {{{"cades_type", "T"}, {"tsp_url", "http:///tsp"}}, "ERR_INVALID_TSP_URL"},
        {{{"cades_type", "T"}, {"tsp_url", "http://127.0.0.1/a b"}}, "ERR_INVALID_TSP_URL"},
        {{{"cades_type", "T"}, {"tsp_url", "http://сервер.рф/tsp"}}, "ERR_INVALID_TSP_URL"},
    };
    // Both vectors grow in step, so a reply is matched with its expected failure by position
    // alone. A request added to one must have its counterpart at the same index in the other.
    std::vector<json> requests;
    std::vector<json> expected;
    for (const Case& c : cases) {
        requests.push_back(signHash(hash, c.form));
        expected.push_back(failure(c.error));
    }
    // Refusals reach no provider call; a last good request loads devcsp, so its leak report
    // covers the host's whole life.
    requests.push_back(signHash(hash, json::object()));
    // The size is asserted before back() is used, since back() on an empty vector is undefined.
    // The good reply is then removed so that the rest can be compared as a whole: each refusal
    // must equal failure(code) exactly, and an additional "message" or "data" member would fail
    // the test.
    std::vector<json> replies = askInTurn(requests);
    ASSERT_EQ(replies.size(), requests.size());
    EXPECT_EQ(replies.back()["success"], true) << replies.back();
    replies.pop_back();
    EXPECT_EQ(replies, expected);
}

// Leaving out "cades_type" and sending "BES" must come to the same thing, and with "BES" the
// "tsp_url" is not even checked: "not a URL" would be ERR_INVALID_TSP_URL for "T", but here the
// request succeeds.
TEST_F(LongTermRequests, ForBesIgnoreTheServiceAndMakeWhatTheyMadeBefore) {
    makeHome();
    const std::string hash = hashOf("Streebog-256");
    const std::vector<json> replies = askInTurn({
        signHash(hash, json::object()),
        signHash(hash, {{"cades_type", "BES"}}),
        signHash(hash, {{"cades_type", "BES"}, {"tsp_url", "not a URL"}}),
    });
    for (const json& reply : replies) {
        ASSERT_EQ(reply["success"], true) << reply;
        const json decoded = decodeAttributes(fromBase64(reply["data"]));
        EXPECT_EQ(decoded["signers"][0]["unsigned"], json::array());
        const json verified = askOnce(verifyHash(hash, fromBase64(reply["data"])));
        // The reply of a CAdES-BES signer has no member it did not have before.
        EXPECT_FALSE(verified["data"][0].contains("form")) << verified;
        EXPECT_FALSE(verified["data"][0].contains("timestamp_valid")) << verified;
        EXPECT_EQ(verified["data"][0]["valid"], true);
    }
}

// Runs each of the four signing types against each of the seven forms, 28 requests in all. The
// unreachable URL tells the two stages apart: a request refused on its members has that check's
// code, while one that passed the checks shows it by ERR_SERVICE_UNREACHABLE.
TEST_F(LongTermRequests, ToTheCmsTypesAreCheckedBeforeTheServiceIsAsked) {
    makeHome();
    const std::string document = toBase64(DOCUMENT);
    const std::vector<json> made = askInTurn({
        {{"type", "sign"}, {"container", "signer"}, {"data", document}},
        {{"type", "attached-sign"}, {"container", "signer"}, {"data", document}},
    });
    ASSERT_EQ(made[0]["success"], true) << made[0];
    // The two adding types need a message to add to, so they take the plain ones made above: the
    // detached message goes into "signature" beside the document, the attached one goes into
    // "data" because it carries the document itself.
    ASSERT_EQ(made[1]["success"], true) << made[1];
    // Every type signs in the form asked for, so a good request reaches the service.
    const json requests[] = {
        {{"type", "sign"}, {"container", "signer"}, {"data", document}},
        {{"type", "attached-sign"}, {"container", "signer"}, {"data", document}},
        {{"type", "add-sign"},
         {"container", "signer"},
         {"data", document},
         {"signature", made[0]["data"]}},
        {{"type", "add-attached-sign"}, {"container", "signer"}, {"data", made[1]["data"]}},
    };
    const std::string nobody = unreachableUrl();
    struct Case {
        json form;
        // Three outcomes share this field, so the loop must ask whether there is a value before it
        // looks at the text; dereferencing a nullopt would be undefined.
        std::optional<std::string> error;  // nothing: signed as without the members; empty:
                                           // the unreachable service's code
    };
    const Case cases[] = {
        {{{"cades_type", "T"}, {"tsp_url", nobody}}, ""},
        {{{"cades_type", "XLT1"}, {"tsp_url", nobody}}, ""},
        {{{"cades_type", "T"}}, "ERR_MISSING_TSP_URL"},
        {{{"cades_type", "XLT1"}, {"tsp_url", "file:///etc/passwd"}}, "ERR_INVALID_TSP_URL"},
        {{{"cades_type", "X"}}, "ERR_INVALID_CADES_TYPE"},
        {{{"cades_type", "BES"}}, std::nullopt},
        {{{"cades_type", "BES"}, {"tsp_url", "not a URL"}}, std::nullopt},
    };
    for (const json& base : requests) {
        for (const Case& c : cases) {
            // The base request is copied because update() writes into the object; changing it in
            // place would leak "tsp_url" from one case into the next, and the row without a URL
            // would no longer test a missing one.
            json request = base;
            request.update(c.form);
            SCOPED_TRACE(request.dump());
            const json reply = askOnce(request);
            if (!c.error) {
                ASSERT_EQ(reply.value("success", false), true) << reply;
                // A CAdES-BES request makes the message it made before: no signed attributes.
                const json decoded = decodeAttributes(fromBase64(reply["data"]));
                for (const json& signer : decoded["signers"]) {
                    EXPECT_EQ(signer["signed"], json::array()) << decoded;
                    EXPECT_EQ(signer["unsigned"], json::array()) << decoded;
                }
            } else if (c.error->empty()) {
                EXPECT_EQ(reply.value("error", ""), "ERR_SERVICE_UNREACHABLE") << reply;
                // The default given to value() is the one that fails the check: with no "success"
                // member at all the expression yields true and the comparison with false fails.
                // The other checks for refusals use the same pattern, and the checks for success
                // use the opposite default.
                EXPECT_EQ(reply.value("success", true), false) << reply;
                EXPECT_FALSE(reply.contains("data"));
            } else {
                EXPECT_EQ(reply, failure(*c.error));
            }
        }
    }
}

// The CAdES library refusing to sign, or succeeding with no message, gives "sign-hash"'s code;
// a key whose certificate is not installed in MY is refused as "sign-hash" refuses it.
TEST_F(LongTermRequests, ForADocumentThatTheLibraryDoesNotSignGiveTheSignHashCodes) {
    makeHome();
    // Created without "--my", unlike the signer from makeHome, so its key container exists but its
    // certificate is not in the MY store. That difference alone is what the "uninstalled" row
    // tests.
    createContainer("uninstalled", {"--cert-from", "Root"});
    // A working authority is offered so that these failures can come from signing itself; at an
    // unreachable URL the service's code could appear in their place.
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    struct Case {
        const char* container;
        // Passed as the second argument of askOnce, which thereby makes the named call misbehave
        // for that request. "CadesSignMessage=empty" stands for a call that reports success
        // without giving a message, the case a plain check of the return value would miss.
        const char* faults;
        json reply;
    };
    const Case cases[] = {
        {"signer",
         "CadesSignMessage=0x80090020",
         {{"success", false}, {"error", "ERR_SIGN_HASH"}, {"message", FAIL_TEXT}}},
        {"signer", "CadesSignMessage=empty", failure("ERR_SIGN_HASH")},
        {"uninstalled",
         "",
         {{"success", false},
          {"error", "ERR_CERT_NOT_FOUND"},
          {"message", "Объект или свойство не найдено."}}},
    };
    for (const char* type : {"sign", "attached-sign"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(type) + " " + c.container + " " + c.faults);
            const json reply = askOnce({{"type", type},
                                        {"container", c.container},
                                        {"data", toBase64(DOCUMENT)},
                                        {"cades_type", "T"},
                                        {"tsp_url", tsa.url()}},
                                       c.faults);
            // Whole replies are compared, so the presence of "message" is part of the rule: the
            // failing call brings its system text along, while the success without a message has
            // no error to describe and gives the bare code.
            EXPECT_EQ(reply, c.reply);
        }
    }
}

// "sign" and "attached-sign" in a long-term form: a CAdES-BES signer (content type, message
// digest, signing time, signing certificate v2) over the document with its time-stamp and, for
// X Long Type 1, the long-term values, checked by the host's verification and by tools that
// share nothing with it.
struct NewLongTermMessage {
    const char* name;
    const char* type;
    // Has to agree with `type`: true for "sign", whose message leaves the document out, and false
    // for "attached-sign". It decides both what openssl is given to verify and which verification
    // requests the test sends.
    bool detached;
    // Sent as "cades_type" and later compared with the "form" of the verdict, so it must be
    // spelled as the host reports it.
    const char* form;
};

class LongTermMessages : public LongTermTest,
                         public ::testing::WithParamInterface<NewLongTermMessage> {};

TEST_P(LongTermMessages, AreMadeInTheFormAskedAndVerifyIndependently) {
    const NewLongTermMessage& c = GetParam();
    makeHome();
    // makeHome gives the signer no responder URL, so this CRL is the revocation proof that "XLT1"
    // embeds. Without it the request would end as the "NoCrlAndNoResponder" case does, with
    // ERR_REVOCATION_UNAVAILABLE.
    mustRunDevcsp(dir.path(), {"crl", "Root"});
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const json reply = askOnce({{"type", c.type},
                                {"container", "signer"},
                                {"data", toBase64(DOCUMENT)},
                                {"cades_type", c.form},
                                {"tsp_url", tsa.url()}});
    ASSERT_EQ(reply.value("success", false), true) << reply;
    const std::string der = fromBase64(reply["data"]);
    // The ASSERTs in this helper leave only the helper, as usual in googletest. The test goes on
    // after such a failure, so later failures may merely be its consequences.
    expectSignedDocument(der, c.detached, 1);

    const json decoded = decodeAttributes(der);
    const json& signer = decoded["signers"][0];
    std::vector<std::string> signedOids = signer["signed"];
    // The order in which the message stores its attributes is not under test, so both sides are
    // sorted. The sort is by text, not by number: "…1.9.16.2.47" comes before "…1.9.3" because '1'
    // is less than '3', and the expected lists must be written in that order.
    std::sort(signedOids.begin(), signedOids.end());
    EXPECT_EQ(signedOids,
              std::vector<std::string>({"1.2.840.113549.1.9.16.2.47", "1.2.840.113549.1.9.3",
                                        "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5"}));
    std::vector<std::string> unsignedOids = signer["unsigned"];
    std::sort(unsignedOids.begin(), unsignedOids.end());
    const bool xlt1 = std::string(c.form) == "XLT1";
    EXPECT_EQ(unsignedOids, xlt1 ? std::vector<std::string>(
                                       {TIMESTAMP_OID, "1.2.840.113549.1.9.16.2.21",
                                        "1.2.840.113549.1.9.16.2.22", "1.2.840.113549.1.9.16.2.23",
                                        "1.2.840.113549.1.9.16.2.24", "1.2.840.113549.1.9.16.2.25"})
                                 : std::vector<std::string>({TIMESTAMP_OID}));
    const std::string signatureValue = contentOf(dir.path() / "signer-0.value");
    EXPECT_TRUE(opensslVerifiesToken(dir.path() / "signer-0.token", signatureValue));
    EXPECT_FALSE(opensslVerifiesToken(dir.path() / "signer-0.token", signatureValue + "x"));
    // Certificate and revocation values exist in the X Long form alone, as do the signer-0-cadesc
    // files. The second token is checked against the bytes the script collected in
    // signer-0-cadesc.data, because it stamps more than the signature value.
    if (xlt1) {
        EXPECT_EQ(signer["certificate_values"], 1);
        EXPECT_EQ(signer["crl_values"], 1);
        EXPECT_TRUE(opensslVerifiesToken(dir.path() / "signer-0-cadesc.token",
                                         contentOf(dir.path() / "signer-0-cadesc.data")));
    }

    std::vector<json> checks;
    // A detached message can be verified in two ways, with the document or with its hash, and both
    // must give the same verdict. The hash is Streebog-256 to match the gost2012-256 key that
    // makeHome creates by default. The attached message needs nothing beside it.
    if (c.detached) {
        checks.push_back(
            {{"type", "verify-sign"}, {"data", toBase64(DOCUMENT)}, {"signature", reply["data"]}});
        checks.push_back(verifyHash(hashOf("Streebog-256"), der));
    } else {
        checks.push_back({{"type", "verify-attached-sign"}, {"data", reply["data"]}});
    }
    for (const json& verified : askInTurn(checks)) {
        ASSERT_EQ(verified.value("success", false), true) << verified;
        const json& verdict = verified["data"][0];
        EXPECT_EQ(verdict.value("valid", false), true) << verdict;
        EXPECT_EQ(verdict.value("form", ""), c.form);
        EXPECT_EQ(verdict.value("timestamp_valid", false), true);
        EXPECT_EQ(verdict.value("timestamp_time", ""), signer["timestamp"]["gen_time"]);
        EXPECT_EQ(verdict.value("tsa", ""), "CN=Root tsa");
        // For "T" the default false equals the expected false, so this line accepts a missing
        // member as well as a false one. Whether the member is present at all is checked by the
        // CmsVerification tests.
        EXPECT_EQ(verdict.value("revocation_valid", false), xlt1) << verdict;
        EXPECT_FALSE(verdict.contains("error")) << verdict;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, LongTermMessages,
    ::testing::Values(NewLongTermMessage{"SignT", "sign", true, "T"},
                      NewLongTermMessage{"SignXlt1", "sign", true, "XLT1"},
                      NewLongTermMessage{"AttachedSignT", "attached-sign", false, "T"},
                      NewLongTermMessage{"AttachedSignXlt1", "attached-sign", false, "XLT1"}),
    [](const auto& info) { return std::string(info.param.name); });

// One way for the time-stamping authority to fail, with the code the host must answer. The same
// rows run through every TimestampFaults test, so a new row has to hold for signing a hash,
// enhancing, signing a document and cosigning alike.
struct ServiceFault {
    const char* name;
    std::vector<std::string> tsaArgs;  // empty: nothing listens at the URL
    const char* error;
};

class TimestampFaults : public LongTermTest, public ::testing::WithParamInterface<ServiceFault> {
protected:
    // The authority the fault asks for, or nothing at an unreachable URL; its URL.
    std::string startAuthority() {
        if (GetParam().tsaArgs.empty()) return unreachableUrl();
        // The extra arguments follow the command and the CA name: for "NeverAnswers" the result is
        // tsa Root --fault stall.
        std::vector<std::string> args{"tsa", "Root"};
        args.insert(args.end(), GetParam().tsaArgs.begin(), GetParam().tsaArgs.end());
        tsa_ = std::make_unique<DevcspService>(dir.path(), args);
        return tsa_->url();
    }

private:
    // Held by the fixture because the authority must go on serving after startAuthority() has
    // returned its URL. It stays null in the case where nothing listens. As a member of the
    // derived class it is destroyed before anything the base classes hold.
    std::unique_ptr<DevcspService> tsa_;
};

TEST_P(TimestampFaults, GiveTheirOwnCodeAndNoSignature) {
    makeHome();
    const std::string url = startAuthority();
    const json reply =
        askOnce(signHash(hashOf("Streebog-256"), {{"cades_type", "T"}, {"tsp_url", url}}));
    EXPECT_EQ(reply.value("success", true), false) << reply;
    EXPECT_EQ(reply.value("error", ""), GetParam().error) << reply;
    EXPECT_FALSE(reply.contains("data"));
}

// The same faults while a CAdES-BES signature is raised: the reply is the fault's, not a
// message.
TEST_P(TimestampFaults, WhileEnhancingGiveTheirOwnCodeAndNoSignature) {
    makeHome();
    // The signature to raise is made without a form, so no authority takes part in it; a failure
    // at this point is a broken setup and not the fault under test.
    const json bes = askOnce(signHash(hashOf("Streebog-256"), json::object()));
    ASSERT_EQ(bes["success"], true) << bes;
    const std::string url = startAuthority();
    const json reply = askOnce(enhance(bes["data"], {{"cades_type", "T"}, {"tsp_url", url}}));
    EXPECT_EQ(reply.value("success", true), false) << reply;
    EXPECT_EQ(reply.value("error", ""), GetParam().error) << reply;
    EXPECT_FALSE(reply.contains("data"));
}

// The same faults while a document is signed: "sign" and "attached-sign" give the codes
// "sign-hash" gives.
TEST_P(TimestampFaults, WhileSigningADocumentGiveTheirOwnCodeAndNoSignature) {
    makeHome();
    const std::string url = startAuthority();
    for (const char* type : {"sign", "attached-sign"}) {
        SCOPED_TRACE(type);
        const json reply = askOnce({{"type", type},
                                    {"container", "signer"},
                                    {"data", toBase64(DOCUMENT)},
                                    {"cades_type", "T"},
                                    {"tsp_url", url}});
        EXPECT_EQ(reply.value("success", true), false) << reply;
        EXPECT_EQ(reply.value("error", ""), GetParam().error) << reply;
        EXPECT_FALSE(reply.contains("data"));
    }
}

// The same faults while a signer is added in a long-term form: no message comes back, neither
// the one sent nor one half made.
TEST_P(TimestampFaults, WhileCosigningGiveTheirOwnCodeAndNoSignature) {
    makeHome();
    // The certificate is not put in MY, and the fault's own code is still what is expected, so
    // adding a signer must get as far as the service with such a container. For "sign" the same
    // setup ends in ERR_CERT_NOT_FOUND.
    createContainer("cosigner", {"--cert-from", "Root"});
    const std::string document = toBase64(DOCUMENT);
    // plainMessages() returns the detached message first and the attached one second. The indexes
    // below rely on that order: made[0] goes into "signature", made[1] into "data".
    const std::vector<json> made = plainMessages();
    const std::string url = startAuthority();
    const json form = {{"cades_type", "T"}, {"tsp_url", url}};
    json addSign = {{"type", "add-sign"},
                    {"container", "cosigner"},
                    {"data", document},
                    {"signature", made[0]}};
    json addAttachedSign = {
        {"type", "add-attached-sign"}, {"container", "cosigner"}, {"data", made[1]}};
    for (json request : {addSign, addAttachedSign}) {
        SCOPED_TRACE(request.value("type", ""));
        request.update(form);
        const json reply = askOnce(request);
        EXPECT_EQ(reply.value("success", true), false) << reply;
        EXPECT_EQ(reply.value("error", ""), GetParam().error) << reply;
        EXPECT_FALSE(reply.contains("data"));
    }
}

// No connection and no answer have codes of their own; any answer that cannot be used, be it
// endless, garbage, a rejection or a stamp over other data, shares ERR_SERVICE_BAD_RESPONSE. The
// array must stay above the instantiation, which copies its elements during start-up, since
// objects in one source file are initialized from top to bottom.
const ServiceFault timestampFaults[] = {
    {"NothingListens", {}, "ERR_SERVICE_UNREACHABLE"},
    {"NeverAnswers", {"--fault", "stall"}, "ERR_SERVICE_TIMEOUT"},
    {"AnswersWithoutEnd", {"--fault", "endless"}, "ERR_SERVICE_BAD_RESPONSE"},
    {"AnswersNonsense", {"--fault", "garbage"}, "ERR_SERVICE_BAD_RESPONSE"},
    {"RejectsTheQuery", {"--fault", "reject"}, "ERR_SERVICE_BAD_RESPONSE"},
    {"StampsOtherData", {"--fault", "other-imprint"}, "ERR_SERVICE_BAD_RESPONSE"},
};

INSTANTIATE_TEST_SUITE_P(Services, TimestampFaults, ::testing::ValuesIn(timestampFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// How the signer's certificate proves it was not revoked: by its issuer's CRL in the home, or
// by the responder its certificate names.
enum class Proof { crl, responder };

// Runs the same long-term signature with either kind of revocation proof; the checks differ just
// where the embedded value and its reference do.
class LongTermValues : public LongTermTest, public ::testing::WithParamInterface<Proof> {
protected:
    std::string serialOf(const fs::path& der) {
        const CommandResult result = runCommand(
            {"openssl", "x509", "-inform", "DER", "-in", der.string(), "-noout", "-serial"},
            dir.path());
        EXPECT_EQ(result.status, 0) << result.err;
        // openssl prints "serial=" and the hex number on one line. The '=' is at index 6, so the
        // number starts at 7, the length of that prefix, and its length is the index of the line
        // break minus 7. For "serial=0A" the break is at index 9, which leaves 2 characters, "0A".
        return result.out.substr(result.out.find('=') + 1, result.out.find('\n') - 7);
    }

    // Returns the first entry it meets, which is a definite file only while the home holds a
    // single CRL. The test calls it before the second `crl` run, when the CRL embedded in the
    // signature is still the one on disk. For an empty directory it records a failure and returns
    // an empty path, so the caller goes on.
    fs::path onlyCrl() {
        const fs::path crls = devcspHome(dir.path()) / "crls";
        for (const auto& entry : fs::directory_iterator(crls)) return entry.path();
        ADD_FAILURE() << "no CRL in the home";
        return {};
    }
};

TEST_P(LongTermValues, ProveTheChainAndStayValidAfterTheSignerIsRevoked) {
    // makeHome is not used here because the signer's certificate has to carry the responder's URL.
    // That URL is known only once the responder runs, and the responder needs the CA, so the order
    // is CA, services, then the signer.
    mustRunDevcsp(dir.path(), {"ca", "create", "Root"});
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    std::unique_ptr<DevcspService> responder;
    if (GetParam() == Proof::responder) {
        responder =
            std::make_unique<DevcspService>(dir.path(), std::vector<std::string>{"ocsp", "Root"});
        createContainer("signer", {"--cert-from", "Root", "--my", "--ocsp-url", responder->url()});
    } else {
        mustRunDevcsp(dir.path(), {"crl", "Root"});
        createContainer("signer", {"--cert-from", "Root", "--my"});
    }
    const std::string hash = hashOf("Streebog-256");
    const json form = {{"cades_type", "XLT1"}, {"tsp_url", tsa.url()}};
    const json reply = askOnce(signHash(hash, form));
    ASSERT_EQ(reply.value("success", false), true) << reply;
    const std::string der = fromBase64(reply["data"]);
    EXPECT_EQ(opensslVerify(der, DOCUMENT), DOCUMENT);

    const json decoded = decodeAttributes(der);
    const json& signer = decoded["signers"][0];
    std::vector<std::string> unsignedOids = signer["unsigned"];
    std::sort(unsignedOids.begin(), unsignedOids.end());
    EXPECT_EQ(unsignedOids, std::vector<std::string>(
                                {TIMESTAMP_OID, "1.2.840.113549.1.9.16.2.21",
                                 "1.2.840.113549.1.9.16.2.22", "1.2.840.113549.1.9.16.2.23",
                                 "1.2.840.113549.1.9.16.2.24", "1.2.840.113549.1.9.16.2.25"}));
    // The chain above the signer is the root: its value, and a reference by hash and serial.
    ASSERT_EQ(signer["certificate_values"], 1);
    const fs::path rootValue = dir.path() / "signer-0-cert-0.der";
    ASSERT_EQ(signer["certificate_refs"].size(), 1u);
    const json& certificateRef = signer["certificate_refs"][0];
    EXPECT_EQ(certificateRef["algorithm"], signer["digest_algorithm"]);
    // The script numbers the extracted values from 0, so cert-0 is the single certificate value
    // asserted above. The hash is recomputed from the embedded bytes, which ties the reference to
    // the value that travels in the same message.
    EXPECT_EQ(certificateRef["hash"], opensslDigest("md_gost12_256", rootValue));
    EXPECT_EQ(certificateRef["serial"], serialOf(rootValue));
    EXPECT_EQ(certificateRef["issuer"], "Common Name: Root");
    // One revocation proof, for the signer's certificate, referenced by its hash.
    ASSERT_EQ(signer["revocation_refs"].size(), 1u);
    const json& revocationRef = signer["revocation_refs"][0];
    EXPECT_EQ(revocationRef["algorithm"], signer["digest_algorithm"]);
    if (GetParam() == Proof::responder) {
        ASSERT_EQ(signer["ocsp_values"], 1);
        EXPECT_EQ(signer["crl_values"], 0);
        EXPECT_EQ(revocationRef["kind"], "ocsp");
        // Two different files matter here. The reference hashes the inner basic response,
        // signer-0-basic-0.der, while `openssl ocsp -respin` reads a whole response and therefore
        // gets signer-0-ocsp-0.der. Exchanging them would break both checks.
        EXPECT_EQ(revocationRef["hash"],
                  opensslDigest("md_gost12_256", dir.path() / "signer-0-basic-0.der"));
        EXPECT_TRUE(opensslShowsGood(dir.path() / "signer-0-ocsp-0.der", certificatePem("signer")));
    } else {
        ASSERT_EQ(signer["crl_values"], 1);
        EXPECT_EQ(signer["ocsp_values"], 0);
        EXPECT_EQ(revocationRef["kind"], "crl");
        EXPECT_EQ(revocationRef["issuer"], "Common Name: Root");
        // The home has had one `crl` run by this point, so its CRL is number 1. Another run placed
        // before the signature would change this value.
        EXPECT_EQ(revocationRef["number"], 1);
        EXPECT_EQ(contentOf(dir.path() / "signer-0-crl-0.der"), contentOf(onlyCrl()));
        EXPECT_EQ(revocationRef["hash"], opensslDigest("md_gost12_256", onlyCrl()));
    }
    // The CAdES-C time-stamp covers the signature value and the three attributes before it.
    EXPECT_TRUE(opensslVerifiesToken(dir.path() / "signer-0-cadesc.token",
                                     contentOf(dir.path() / "signer-0-cadesc.data")));
    EXPECT_EQ(signer["cades_c"]["imprint_algorithm"], signer["digest_algorithm"]);

    // Sends a message through "verify-hash" and returns a copy of the first signer's verdict. With
    // no signers it returns an empty object instead of indexing an empty array; the callers then
    // get their defaults from value(), which are chosen to fail the checks.
    const auto verdictOf = [&](const std::string& message) {
        const json verified = askOnce(verifyHash(hash, message));
        EXPECT_EQ(verified.value("success", false), true) << verified;
        const json data = verified.value("data", json::array());
        return data.empty() ? json::object() : data[0];
    };
    json verdict = verdictOf(der);
    EXPECT_EQ(verdict.value("valid", false), true) << verdict;
    EXPECT_EQ(verdict.value("form", ""), "XLT1");
    EXPECT_EQ(verdict.value("revocation_valid", false), true);
    EXPECT_EQ(verdict.value("timestamp_valid", false), true);

    // Revoked afterwards: the proof embedded predates it, a new XLT1 signature is refused.
    mustRunDevcsp(dir.path(), {"revoke", "Root", "--container", "signer"});
    mustRunDevcsp(dir.path(), {"crl", "Root"});
    verdict = verdictOf(der);
    EXPECT_EQ(verdict.value("valid", false), true) << verdict;
    EXPECT_EQ(verdict.value("revocation_valid", false), true);
    for (json request :
         {signHash(hash, form),
          json{{"type", "sign"}, {"container", "signer"}, {"data", toBase64(DOCUMENT)}},
          json{{"type", "attached-sign"}, {"container", "signer"}, {"data", toBase64(DOCUMENT)}}}) {
        // The first request already has these members and update() just writes the same values
        // again; the two document requests get them here.
        request.update(form);
        const json refused = askOnce(request);
        EXPECT_EQ(refused.value("error", ""), "ERR_SIGNER_REVOKED") << refused;
        EXPECT_FALSE(refused.contains("data"));
    }

    // A revocation value changed in the message no longer matches its reference.
    const std::string value = GetParam() == Proof::responder
                                  ? contentOf(dir.path() / "signer-0-basic-0.der")
                                  : contentOf(dir.path() / "signer-0-crl-0.der");
    std::string damaged = der;
    const std::size_t at = damaged.find(value);
    ASSERT_NE(at, std::string::npos);
    // Changing the last byte of the embedded value leaves every length in the message as it was,
    // so the message still parses. The value lies among the unsigned attributes, outside what the
    // signer's signature covers, so the verdict must come from comparing the value with its
    // reference, as the expected error says.
    damaged[at + value.size() - 1] = static_cast<char>(damaged[at + value.size() - 1] ^ 0x01);
    verdict = verdictOf(damaged);
    EXPECT_EQ(verdict.value("valid", true), false) << verdict;
    EXPECT_EQ(verdict.value("error", ""), "REFS_AND_VALUES_NO_MATCH");
    EXPECT_EQ(verdict.value("revocation_valid", true), false);
}

INSTANTIATE_TEST_SUITE_P(Proofs, LongTermValues, ::testing::Values(Proof::crl, Proof::responder),
                         [](const auto& info) {
                             return std::string(info.param == Proof::crl ? "Crl" : "Responder");
                         });

// A way for the revocation proof to be unavailable while time-stamping works. The codes for a bad
// responder are the ones a bad authority gives, so the reply does not tell which of the two
// services failed.
struct RevocationFault {
    const char* name;
    std::vector<std::string> responderArgs;  // empty: no responder and no CRL
    const char* error;
};

class RevocationFaults : public LongTermTest,
                         public ::testing::WithParamInterface<RevocationFault> {};

TEST_P(RevocationFaults, GiveTheirOwnCodeAndNoSignature) {
    mustRunDevcsp(dir.path(), {"ca", "create", "Root"});
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    std::unique_ptr<DevcspService> responder;
    if (GetParam().responderArgs.empty()) {
        // Neither source of proof exists in this case: the certificate names no responder, and
        // `crl` has not been run in this home.
        createContainer("signer", {"--cert-from", "Root", "--my"});
    } else {
        std::vector<std::string> args{"ocsp", "Root"};
        args.insert(args.end(), GetParam().responderArgs.begin(), GetParam().responderArgs.end());
        responder = std::make_unique<DevcspService>(dir.path(), args);
        createContainer("signer", {"--cert-from", "Root", "--my", "--ocsp-url", responder->url()});
    }
    const json reply =
        askOnce(signHash(hashOf("Streebog-256"), {{"cades_type", "XLT1"}, {"tsp_url", tsa.url()}}));
    EXPECT_EQ(reply.value("success", true), false) << reply;
    EXPECT_EQ(reply.value("error", ""), GetParam().error) << reply;
    EXPECT_FALSE(reply.contains("data"));
}

INSTANTIATE_TEST_SUITE_P(
    Services, RevocationFaults,
    ::testing::Values(
        RevocationFault{"NoCrlAndNoResponder", {}, "ERR_REVOCATION_UNAVAILABLE"},
        RevocationFault{"ResponderNeverAnswers", {"--fault", "stall"}, "ERR_SERVICE_TIMEOUT"},
        RevocationFault{
            "ResponderAnswersNonsense", {"--fault", "garbage"}, "ERR_SERVICE_BAD_RESPONSE"},
        RevocationFault{
            "ResponderAnswersWithoutEnd", {"--fault", "endless"}, "ERR_SERVICE_BAD_RESPONSE"}),
    [](const auto& info) { return std::string(info.param.name); });

using CmsPtr = std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)>;

// The decoder moves the pointer it is given, so it gets a local cursor and not the string's own
// pointer. Bytes that do not parse give a null CmsPtr, which the callers must test before use.
CmsPtr decodeCms(const std::string& der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    return CmsPtr(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())),
                  CMS_ContentInfo_free);
}

// Given a null pointer, the OpenSSL encoder allocates the buffer itself and leaves it to the
// caller. The bytes are therefore copied into the string first and the buffer is released
// afterwards. The message stays with the caller.
std::string encodeCms(CMS_ContentInfo* cms) {
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &der);
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

// The message `besDer` with the signature-time-stamp token of `timestampedDer`'s signer added
// to its signer, by OpenSSL rather than by devcsp: a token over another signature value.
std::string withForeignToken(const std::string& besDer, const std::string& timestampedDer) {
    const CmsPtr target = decodeCms(besDer);
    const CmsPtr source = decodeCms(timestampedDer);
    if (target == nullptr || source == nullptr) return {};
    // Both signer pointers are borrowed from their messages and must not be freed here; they are
    // valid as long as `source` and `target` live.
    CMS_SignerInfo* from = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(source.get()), 0);
    CMS_SignerInfo* to = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(target.get()), 0);
    // The search starts at -1 to include the first attribute. If the source has no time-stamp the
    // index is negative and the lookup yields null, which the next line turns into an empty
    // result. Adding the attribute copies it, so each message goes on owning its own.
    X509_ATTRIBUTE* token = CMS_unsigned_get_attr(
        from, CMS_unsigned_get_attr_by_NID(from, NID_id_smime_aa_timeStampToken, -1));
    if (token == nullptr || CMS_unsigned_add1_attr(to, token) != 1) return {};
    return encodeCms(target.get());
}

class DamagedTimestamps : public LongTermTest {};

TEST_F(DamagedTimestamps, MakeTheSignerInvalidWithTheStatusName) {
    makeHome();
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const std::string hash = hashOf("Streebog-256");
    // Both messages sign the same hash with the same key but have different signature values,
    // since a GOST signature includes a random number. The token made for the first is thus
    // genuine, yet wrong for the second.
    const std::vector<json> made = askInTurn({
        signHash(hash, {{"cades_type", "T"}, {"tsp_url", tsa.url()}}),
        signHash(hash, json::object()),
    });
    ASSERT_EQ(made[0]["success"], true) << made[0];
    ASSERT_EQ(made[1]["success"], true) << made[1];
    const std::string timestamped = fromBase64(made[0]["data"]);

    // The last byte of the message is the last of the authority's signature in the token.
    std::string brokenSignature = timestamped;
    brokenSignature.back() = static_cast<char>(brokenSignature.back() ^ 0x01);
    const std::string foreign = withForeignToken(fromBase64(made[1]["data"]), timestamped);
    ASSERT_FALSE(foreign.empty());

    // Independently: the moved token is not over the signature value it now sits beside.
    decodeAttributes(foreign);
    EXPECT_FALSE(opensslVerifiesToken(dir.path() / "signer-0.token",
                                      contentOf(dir.path() / "signer-0.value")));

    for (const std::string& der : {brokenSignature, foreign}) {
        const json reply = askOnce(verifyHash(hash, der));
        // An invalid signer is a result and not a failed request: "success" stays true, and the
        // finding is in the signer's verdict. The form is still reported as "T", so a bad
        // time-stamp does not turn the signer into a plain one.
        ASSERT_EQ(reply["success"], true) << reply;
        const json& verdict = reply["data"][0];
        EXPECT_EQ(verdict["valid"], false) << verdict;
        EXPECT_EQ(verdict.value("error", ""), "NO_VALID_SIGNATURE_TIMESTAMP") << verdict;
        EXPECT_EQ(verdict["form"], "T");
        EXPECT_EQ(verdict["timestamp_valid"], false);
    }
}

// A step from one form to a higher one. `from` is the form "sign-hash" makes, where "BES" is
// requested by sending no form at all, and `to` is the "cades_type" of the "enhance" request and
// the form expected afterwards.
struct Raise {
    const char* name;
    const char* from;
    const char* to;
};

class EnhancedSignatures : public LongTermTest, public ::testing::WithParamInterface<Raise> {};

// A signature from "sign-hash" raised by "enhance": the signed part untouched, the attributes
// of the new form added and checked by the independent tools, and "verify-hash" finding the
// new form valid.
TEST_P(EnhancedSignatures, CarryTheNewFormOverTheSameSignatureValue) {
    makeHome();
    mustRunDevcsp(dir.path(), {"crl", "Root"});
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const std::string hash = hashOf("Streebog-256");
    const std::string from = GetParam().from;
    const json made = askOnce(signHash(
        hash, from == "BES" ? json::object() : json{{"cades_type", from}, {"tsp_url", tsa.url()}}));
    ASSERT_EQ(made["success"], true) << made;
    const std::string original = fromBase64(made["data"]);
    // The original is decoded and its files are read into strings before the enhanced message is
    // decoded, because that second decoding writes the same file names. Reading them later would
    // compare the new message with itself.
    decodeAttributes(original);
    const std::string signatureValue = contentOf(dir.path() / "signer-0.value");
    const std::string originalToken =
        from == "T" ? contentOf(dir.path() / "signer-0.token") : std::string();

    const json reply =
        askOnce(enhance(made["data"], {{"cades_type", GetParam().to}, {"tsp_url", tsa.url()}}));
    ASSERT_EQ(reply.value("success", false), true) << reply;
    const std::string der = fromBase64(reply["data"]);
    EXPECT_EQ(opensslVerify(der, DOCUMENT), DOCUMENT);

    const json decoded = decodeAttributes(der);
    ASSERT_EQ(decoded["signers"].size(), 1u);
    const json& signer = decoded["signers"][0];
    EXPECT_EQ(contentOf(dir.path() / "signer-0.value"), signatureValue);
    EXPECT_EQ(signer["timestamp_values"], 1);
    EXPECT_TRUE(opensslVerifiesToken(dir.path() / "signer-0.token", signatureValue));
    // A CAdES-T signer keeps the time-stamp it had.
    if (!originalToken.empty()) {
        EXPECT_EQ(contentOf(dir.path() / "signer-0.token"), originalToken);
    }
    std::vector<std::string> unsignedOids = signer["unsigned"];
    std::sort(unsignedOids.begin(), unsignedOids.end());
    // The time-stamp checks above hold for either target; from here on the expectations split.
    // Raising "T" to "XLT1" needs the CRL made at the start, just as raising "BES" does.
    const bool longTerm = std::string(GetParam().to) == "XLT1";
    if (longTerm) {
        EXPECT_EQ(unsignedOids, std::vector<std::string>(
                                    {TIMESTAMP_OID, "1.2.840.113549.1.9.16.2.21",
                                     "1.2.840.113549.1.9.16.2.22", "1.2.840.113549.1.9.16.2.23",
                                     "1.2.840.113549.1.9.16.2.24", "1.2.840.113549.1.9.16.2.25"}));
        EXPECT_EQ(signer["crl_values"], 1);
        EXPECT_TRUE(opensslVerifiesToken(dir.path() / "signer-0-cadesc.token",
                                         contentOf(dir.path() / "signer-0-cadesc.data")));
    } else {
        EXPECT_EQ(unsignedOids, std::vector<std::string>({TIMESTAMP_OID}));
    }

    const json verified = askOnce(verifyHash(hash, der));
    ASSERT_EQ(verified.value("success", false), true) << verified;
    const json& verdict = verified["data"][0];
    EXPECT_EQ(verdict.value("valid", false), true) << verdict;
    EXPECT_EQ(verdict.value("form", ""), GetParam().to);
    EXPECT_EQ(verdict.value("timestamp_valid", false), true);
    EXPECT_EQ(verdict.value("tsa", ""), "CN=Root tsa");
    EXPECT_EQ(verdict.contains("revocation_valid"), longTerm) << verdict;
    // The raised signature still covers the document's hash and nothing else.
    const json other = askOnce(verifyHash(hashOf("Streebog-512").substr(0, 64), der));
    EXPECT_EQ(other["data"][0].value("valid", true), false) << other;
}

INSTANTIATE_TEST_SUITE_P(Forms, EnhancedSignatures,
                         ::testing::Values(Raise{"BesToT", "BES", "T"},
                                           Raise{"BesToXlt1", "BES", "XLT1"},
                                           Raise{"TToXlt1", "T", "XLT1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One message with the signers of `first` and `second` and both their certificates, made by
// OpenSSL: the second message's signer is moved over as it is.
std::string withBothSigners(const std::string& first, const std::string& second) {
    // Both messages are private copies decoded from their bytes, so taking the second apart does
    // not affect the caller. A failure at any step is reported as an empty string, which the test
    // asserts against.
    const CmsPtr target = decodeCms(first);
    const CmsPtr source = decodeCms(second);
    if (target == nullptr || source == nullptr) return {};
    STACK_OF(CMS_SignerInfo)* from = CMS_get0_SignerInfos(source.get());
    STACK_OF(CMS_SignerInfo)* to = CMS_get0_SignerInfos(target.get());
    // Unlike the two signer lists, which belong to their messages, this list is handed to the
    // caller and must be freed along with its references. Adding the certificate to the target
    // takes a reference of its own, so the certificate outlives the release below.
    STACK_OF(X509)* certificates = CMS_get1_certs(source.get());
    if (from == nullptr || to == nullptr || certificates == nullptr) return {};
    const bool added = sk_X509_num(certificates) == 1 &&
                       CMS_add1_cert(target.get(), sk_X509_value(certificates, 0)) == 1;
    sk_X509_pop_free(certificates, X509_free);
    // Popping takes the signer out of the source before the target gets it. If it were pushed
    // while still in the source list, both messages would free the same signer when they go out of
    // scope.
    CMS_SignerInfo* moved = sk_CMS_SignerInfo_pop(from);
    if (!added || moved == nullptr || sk_CMS_SignerInfo_push(to, moved) <= 0) return {};
    return encodeCms(target.get());
}

// Shares the fixture with the parameterized tests but runs once and has no parameter, so
// GetParam() must not be called in it. It covers a message with two signers, where a time-stamp on
// the first alone would not be enough: each verdict must show form "T".
TEST_F(EnhancedSignatures, OfTwoSignersRaiseBoth) {
    makeHome();
    createContainer("second", {"--cert-from", "Root", "--my"});
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const std::string hash = hashOf("Streebog-256");
    json bySecond = signHash(hash, json::object());
    // signHash() names the container "signer" in each request, so the second signer's request has
    // to replace it.
    bySecond["container"] = "second";
    const std::vector<json> made = askInTurn({signHash(hash, json::object()), bySecond});
    ASSERT_EQ(made[0]["success"], true) << made[0];
    ASSERT_EQ(made[1]["success"], true) << made[1];
    const std::string both =
        withBothSigners(fromBase64(made[0]["data"]), fromBase64(made[1]["data"]));
    ASSERT_FALSE(both.empty());

    const json reply =
        askOnce(enhance(toBase64(both), {{"cades_type", "T"}, {"tsp_url", tsa.url()}}));
    ASSERT_EQ(reply.value("success", false), true) << reply;
    const json verified = askOnce(verifyHash(hash, fromBase64(reply["data"])));
    ASSERT_EQ(verified.value("success", false), true) << verified;
    ASSERT_EQ(verified["data"].size(), 2u) << verified;
    for (const json& verdict : verified["data"]) {
        EXPECT_EQ(verdict.value("valid", false), true) << verdict;
        EXPECT_EQ(verdict.value("form", ""), "T") << verdict;
        EXPECT_EQ(verdict.value("timestamp_valid", false), true) << verdict;
    }
}

class EnhanceRequests : public LongTermTest {};

// Every refusal comes before a service is asked: the URL of the refused requests is one where
// nothing listens, which would give ERR_SERVICE_UNREACHABLE instead.
TEST_F(EnhanceRequests, ThatCannotBeRaisedAreRefusedWithTheirOwnCode) {
    makeHome();
    mustRunDevcsp(dir.path(), {"crl", "Root"});
    const std::string hash = hashOf("Streebog-256");
    std::vector<json> made;
    {
        // The authority is needed only to make the signatures in the higher forms, hence the
        // narrow scope. `made` is declared outside it because the references below point into its
        // elements and must remain valid through the whole test.
        const DevcspService tsa(dir.path(), {"tsa", "Root"});
        made = askInTurn({
            signHash(hash, json::object()),
            signHash(hash, {{"cades_type", "T"}, {"tsp_url", tsa.url()}}),
            signHash(hash, {{"cades_type", "XLT1"}, {"tsp_url", tsa.url()}}),
            {{"type", "sign"}, {"container", "signer"}, {"data", toBase64(DOCUMENT)}},
        });
    }
    for (const json& reply : made) ASSERT_EQ(reply.value("success", false), true) << reply;
    const json& bes = made[0]["data"];
    const json& timestamped = made[1]["data"];
    const json& longTerm = made[2]["data"];
    const json& plainCms = made[3]["data"];
    // With this URL an accepted request would fail too, but with another code, so comparing the
    // exact code shows that the refusal came first.
    const std::string nowhere = unreachableUrl();
    const json toT = {{"cades_type", "T"}, {"tsp_url", nowhere}};
    const json toXlt1 = {{"cades_type", "XLT1"}, {"tsp_url", nowhere}};
    struct Case {
        json request;
        const char* error;
    };
    // The rows go from the request's members to the state of the message. Leaving out "cades_type"
    // is an error here, whereas "sign-hash" takes it as "BES", because enhancing has no default
    // target. ERR_ALREADY_ENHANCED covers the same form as well as a lower one: "T" to "T", "XLT1"
    // to "T" and "XLT1" to "XLT1". The remaining step, "T" to "XLT1", is the one that
    // EnhancedSignatures runs.
    const Case cases[] = {
        {{{"type", "enhance"}, {"cades_type", "T"}, {"tsp_url", nowhere}}, "ERR_MISSING_DATA"},
        {enhance("", toT), "ERR_EMPTY_DATA"},
        {enhance("not*base64", toT), "ERR_INVALID_DATA_BASE64"},
        {enhance(5, toT), "ERR_INVALID_DATA_FORMAT"},
        {enhance(bes, {{"tsp_url", nowhere}}), "ERR_INVALID_CADES_TYPE"},
        {enhance(bes, {{"cades_type", "BES"}, {"tsp_url", nowhere}}), "ERR_INVALID_CADES_TYPE"},
        {enhance(bes, {{"cades_type", "XLT2"}, {"tsp_url", nowhere}}), "ERR_INVALID_CADES_TYPE"},
        {enhance(bes, {{"cades_type", "T"}}), "ERR_MISSING_TSP_URL"},
        {enhance(bes, {{"cades_type", "T"}, {"tsp_url", "ftp://127.0.0.1/"}}),
         "ERR_INVALID_TSP_URL"},
        {enhance(toBase64("no signature at all"), toT), "ERR_MSG_UPDATE"},
        // "sign" makes a plain CMS signer, without the signed attributes CAdES builds on.
        {enhance(plainCms, toT), "ERR_NOT_CADES_SIGNATURE"},
        {enhance(plainCms, toXlt1), "ERR_NOT_CADES_SIGNATURE"},
        {enhance(timestamped, toT), "ERR_ALREADY_ENHANCED"},
        {enhance(longTerm, toT), "ERR_ALREADY_ENHANCED"},
        {enhance(longTerm, toXlt1), "ERR_ALREADY_ENHANCED"},
    };
    std::vector<json> requests;
    for (const Case& c : cases) requests.push_back(c.request);
    const std::vector<json> replies = askInTurn(requests);
    ASSERT_EQ(replies.size(), requests.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // These requests carry whole messages in Base64, so the trace is cut to 200 characters to
        // keep a failure readable. Replies, requests and cases are matched by index.
        SCOPED_TRACE(requests[i].dump().substr(0, 200));
        EXPECT_EQ(replies[i].value("success", true), false) << replies[i];
        EXPECT_EQ(replies[i].value("error", ""), cases[i].error) << replies[i];
        EXPECT_FALSE(replies[i].contains("data"));
    }
}

TEST_F(EnhanceRequests, ToXlt1OfARevokedSignerAreRefused) {
    makeHome();
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const json bes = askOnce(signHash(hashOf("Streebog-256"), json::object()));
    ASSERT_EQ(bes["success"], true) << bes;
    // The signature is made while the certificate is good and the revocation comes afterwards,
    // followed by a new CRL that lists it. Enhancing must look at the state at the time of
    // raising, so a signature older than the revocation does not help.
    mustRunDevcsp(dir.path(), {"revoke", "Root", "--container", "signer"});
    mustRunDevcsp(dir.path(), {"crl", "Root"});
    const json reply =
        askOnce(enhance(bes["data"], {{"cades_type", "XLT1"}, {"tsp_url", tsa.url()}}));
    EXPECT_EQ(reply.value("error", ""), "ERR_SIGNER_REVOKED") << reply;
    EXPECT_FALSE(reply.contains("data"));
}

// The message `detachedDer` carrying `content` itself, made by OpenSSL: the signers untouched.
std::string attached(const std::string& detachedDer, const std::string& content) {
    const CmsPtr cms = decodeCms(detachedDer);
    // Turning off "detached" makes OpenSSL create an empty octet string in the message, which is
    // then filled with the content. Without this step a detached message would have no octet
    // string and the pointer checked below would be null. The signatures stay valid if `content`
    // is what was signed, since a signer covers the content's bytes and not the way they are
    // carried.
    if (cms == nullptr || CMS_set_detached(cms.get(), 0) != 1) return {};
    ASN1_OCTET_STRING** carried = CMS_get0_content(cms.get());
    if (carried == nullptr || *carried == nullptr ||
        ASN1_OCTET_STRING_set(*carried, reinterpret_cast<const unsigned char*>(content.data()),
                              static_cast<int>(content.size())) != 1) {
        return {};
    }
    return encodeCms(cms.get());
}

class CmsVerification : public LongTermTest, public ::testing::WithParamInterface<const char*> {};

// "verify-sign" and "verify-attached-sign" give a long-term signer the members "verify-hash"
// gives it, with the same values; a damaged time-stamp makes the signer invalid by name.
TEST_P(CmsVerification, ReportsTheFormOfEachSignerAsVerifyHashDoes) {
    makeHome();
    mustRunDevcsp(dir.path(), {"crl", "Root"});
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const std::string hash = hashOf("Streebog-256");
    const std::string form = GetParam();
    const json made = askOnce(signHash(hash, {{"cades_type", form}, {"tsp_url", tsa.url()}}));
    ASSERT_EQ(made["success"], true) << made;
    const std::string der = fromBase64(made["data"]);
    const std::string carrying = attached(der, DOCUMENT);
    ASSERT_FALSE(carrying.empty());
    // The signature-time-stamp token with the last byte of its authority's signature changed.
    decodeAttributes(der);
    const std::string token = contentOf(dir.path() / "signer-0.token");
    std::string damaged = der;
    // The token is found by its bytes, not taken from the end of the message, because an "XLT1"
    // signer has further attributes and its last byte need not belong to this token. If the token
    // starts at 100 and is 50 bytes long, the byte changed is 100 + 50 - 1 = 149, the token's
    // last.
    const std::size_t at = damaged.find(token);
    ASSERT_NE(at, std::string::npos);
    damaged[at + token.size() - 1] = static_cast<char>(damaged[at + token.size() - 1] ^ 0x01);

    // The replies are read by index below: 0 is the "verify-hash" reference, 1 and 2 are the good
    // detached and attached messages, 3 the damaged token, 4 the wrong document. Keep the order
    // when adding requests.
    const std::vector<json> replies = askInTurn({
        verifyHash(hash, der),
        {{"type", "verify-sign"}, {"data", toBase64(DOCUMENT)}, {"signature", made["data"]}},
        {{"type", "verify-attached-sign"}, {"data", toBase64(carrying)}},
        {{"type", "verify-sign"}, {"data", toBase64(DOCUMENT)}, {"signature", toBase64(damaged)}},
        {{"type", "verify-sign"}, {"data", toBase64(DOCUMENT + ".")}, {"signature", made["data"]}},
    });
    for (const json& reply : replies) ASSERT_EQ(reply.value("success", false), true) << reply;
    const json& byHash = replies[0]["data"][0];
    ASSERT_EQ(byHash.value("valid", false), true) << byHash;
    for (const json& reply : {replies[1], replies[2]}) {
        const json& verdict = reply["data"][0];
        EXPECT_EQ(verdict.value("valid", false), true) << verdict;
        EXPECT_EQ(verdict.value("form", ""), form);
        EXPECT_EQ(verdict.value("timestamp_valid", false), true);
        EXPECT_EQ(verdict.value("timestamp_time", ""), byHash["timestamp_time"]);
        EXPECT_EQ(verdict.value("tsa", ""), "CN=Root tsa");
        // The presence is checked apart from the value because value() with the default false
        // cannot tell a missing member from a false one. For "T" the member must be absent; for
        // "XLT1" it must be there and true.
        EXPECT_EQ(verdict.contains("revocation_valid"), form == "XLT1") << verdict;
        EXPECT_EQ(verdict.value("revocation_valid", false), form == "XLT1");
        EXPECT_FALSE(verdict.contains("error")) << verdict;
    }
    const json& broken = replies[3]["data"][0];
    EXPECT_EQ(broken.value("valid", true), false) << broken;
    EXPECT_EQ(broken.value("form", ""), form);
    // In an "XLT1" message the changed token is also among the data that the CAdES-C time-stamp
    // covers, yet the error expected is that of the signature time-stamp in both forms.
    EXPECT_EQ(broken.value("error", ""), "NO_VALID_SIGNATURE_TIMESTAMP") << broken;
    EXPECT_EQ(broken.value("timestamp_valid", true), false);
    // Another document: the signature itself fails, as for any CMS signer.
    const json& otherDocument = replies[4]["data"][0];
    EXPECT_EQ(otherDocument.value("valid", true), false) << otherDocument;
    EXPECT_EQ(otherDocument.value("error", ""), "ERR_VERIFY_SIGNATURE") << otherDocument;
}

INSTANTIATE_TEST_SUITE_P(Forms, CmsVerification, ::testing::Values("T", "XLT1"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(LongTermRequests, CmsVerificationOfABesSignerIsWhatItWas) {
    makeHome();
    const json made = askOnce(signHash(hashOf("Streebog-256"), json::object()));
    ASSERT_EQ(made["success"], true) << made;
    const json reply = askOnce(
        {{"type", "verify-sign"}, {"data", toBase64(DOCUMENT)}, {"signature", made["data"]}});
    ASSERT_EQ(reply.value("success", false), true) << reply;
    const json& verdict = reply["data"][0];
    // The whole verdict is compared, so any new member for a plain CAdES-BES signer would fail the
    // test. The certificate is copied from the verdict itself and its content is not judged, but
    // its absence is noticed: the expected object would then have a "cert" that the verdict lacks.
    // The outer parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(verdict, (json{{"cert", verdict.value("cert", "")}, {"index", 0}, {"valid", true}}));
}

}  // namespace
}  // namespace zolvane::test

// "add-sign" and "add-attached-sign" in the long-term forms, through the real host on devcsp
// with devcsp's time-stamping authority on 127.0.0.1: the added signer is a CAdES-BES signer
// (content type, message digest, signing time, signing certificate v2) raised to CAdES-T or X
// Long Type 1, the signers already there keep their SignerInfo byte for byte, and every check
// is made again by tools that share nothing with the host or devcsp. Also what each long-term
// request gives when a service fails, before or after the time-stamp was had.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/long_term_fixture.h"
#include "support/devcsp_service.h"

namespace zolvane::test {
namespace {

constexpr const char* SIGNING_CERTIFICATE_V2_OID = "1.2.840.113549.1.9.16.2.47";
const std::vector<std::string> LONG_TERM_OIDS = {
    TIMESTAMP_OID,
    "1.2.840.113549.1.9.16.2.21",
    "1.2.840.113549.1.9.16.2.22",
    "1.2.840.113549.1.9.16.2.23",
    "1.2.840.113549.1.9.16.2.24",
    "1.2.840.113549.1.9.16.2.25",
};

std::vector<std::string> sorted(const json& list) {
    std::vector<std::string> items = list;
    std::sort(items.begin(), items.end());
    return items;
}

// The request that adds "cosigner" to the message `message` (Base64), detached over DOCUMENT
// or attached.
json cosign(bool detached, const json& message, const json& form) {
    json request =
        detached
            ? json{{"type", "add-sign"},
                   {"container", "cosigner"},
                   {"data", toBase64(DOCUMENT)},
                   {"signature", message}}
            : json{{"type", "add-attached-sign"}, {"container", "cosigner"}, {"data", message}};
    request.update(form);
    return request;
}

// A verdict without its index, which a change of the message may move.
json withoutIndex(json verdict) {
    verdict.erase("index");
    return verdict;
}

struct Cosigning {
    const char* name;
    bool detached;
    const char* existingForm;  // of the signer already there: "BES" is a plain CMS signer
    const char* form;
    // X Long Type 1: whether the co-signer's certificate names a responder, else its proof is
    // the root's CRL.
    bool responder = false;
};

class CosignedLongTerm : public LongTermTest {
protected:
    // Under the root CA "Root": the first signer, the root's CRL, and "cosigner" (of another
    // algorithm than the first signer, so that the two cannot be mixed up) with `extra`
    // options.
    void makeSigners(const std::vector<std::string>& extra = {}) {
        createContainer("signer", {"--cert-from", "Root", "--my"});
        std::vector<std::string> options{"--alg", "gost2012-512", "--cert-from", "Root", "--my"};
        options.insert(options.end(), extra.begin(), extra.end());
        createContainer("cosigner", options);
        mustRunDevcsp(dir.path(), {"crl", "Root"});
    }
};

class CosignedLongTermMessages : public CosignedLongTerm,
                                 public ::testing::WithParamInterface<Cosigning> {};

TEST_P(CosignedLongTermMessages, CarryTheNewSignerInTheFormAskedAndTheOthersAsTheyWere) {
    const Cosigning& c = GetParam();
    mustRunDevcsp(dir.path(), {"ca", "create", "Root"});
    std::unique_ptr<DevcspService> responder;
    if (c.responder) {
        responder =
            std::make_unique<DevcspService>(dir.path(), std::vector<std::string>{"ocsp", "Root"});
    }
    makeSigners(c.responder ? std::vector<std::string>{"--ocsp-url", responder->url()}
                            : std::vector<std::string>{});
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const std::string existingForm = c.existingForm;
    json first = {{"type", c.detached ? "sign" : "attached-sign"},
                  {"container", "signer"},
                  {"data", toBase64(DOCUMENT)}};
    if (existingForm != "BES") first.update({{"cades_type", existingForm}, {"tsp_url", tsa.url()}});
    const std::vector<json> made = askInTurn({
        first,
        // The CAdES library's own CAdES-BES signer of the co-signer's key, to compare with.
        {{"type", "sign-hash"},
         {"container", "cosigner"},
         {"data", hexOf(botanHash("Streebog-512", DOCUMENT))}},
    });
    ASSERT_EQ(made[0].value("success", false), true) << made[0];
    ASSERT_EQ(made[1].value("success", false), true) << made[1];
    const json byLibrary = decodeAttributes(fromBase64(made[1]["data"]))["signers"][0];
    const std::string original = fromBase64(made[0]["data"]);
    decodeAttributes(original);
    const std::string existingSigner = contentOf(dir.path() / "signer-0.der");
    const json verifyRequest = c.detached
                                   ? json{{"type", "verify-sign"}, {"data", toBase64(DOCUMENT)}}
                                   : json{{"type", "verify-attached-sign"}};
    json verifyOriginal = verifyRequest;
    verifyOriginal[c.detached ? "signature" : "data"] = made[0]["data"];
    const json before = askOnce(verifyOriginal);
    ASSERT_EQ(before.value("success", false), true) << before;

    const json reply = askOnce(
        cosign(c.detached, made[0]["data"], {{"cades_type", c.form}, {"tsp_url", tsa.url()}}));
    ASSERT_EQ(reply.value("success", false), true) << reply;
    const std::string der = fromBase64(reply["data"]);
    expectSignedDocument(der, c.detached, 2);
    EXPECT_EQ(cmsShape(der)->certificates, 2);

    const json decoded = decodeAttributes(der);
    ASSERT_EQ(decoded["signers"].size(), 2u);
    int kept = -1;
    int added = -1;
    for (int i = 0; i < 2; ++i) {
        const bool same =
            contentOf(dir.path() / ("signer-" + std::to_string(i) + ".der")) == existingSigner;
        (same ? kept : added) = i;
    }
    // The signer already there is its SignerInfo byte for byte; the other one is new.
    ASSERT_NE(kept, -1) << "the existing signer changed";
    ASSERT_NE(added, -1);
    const json& signer = decoded["signers"][added];
    const std::string prefix = "signer-" + std::to_string(added);
    EXPECT_EQ(signer["digest_algorithm"], "1.2.643.7.1.1.2.3");
    EXPECT_EQ(sorted(signer["signed"]),
              std::vector<std::string>({SIGNING_CERTIFICATE_V2_OID, "1.2.840.113549.1.9.3",
                                        "1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5"}));
    const json& values = signer["signed_values"];
    EXPECT_EQ(values["1.2.840.113549.1.9.3"], "06092A864886F70D010701");
    EXPECT_EQ(values["1.2.840.113549.1.9.4"], "0440" + hexOf(botanHash("Streebog-512", DOCUMENT)));
    // The signing certificate is named as the CAdES library names it for its own signers.
    EXPECT_EQ(values[SIGNING_CERTIFICATE_V2_OID],
              byLibrary["signed_values"][SIGNING_CERTIFICATE_V2_OID]);
    const std::string signingTime = values.value("1.2.840.113549.1.9.5", "");
    EXPECT_EQ(signingTime.substr(0, 4), "170D") << "a UTCTime";

    const bool xlt1 = std::string(c.form) == "XLT1";
    EXPECT_EQ(sorted(signer["unsigned"]),
              xlt1 ? LONG_TERM_OIDS : std::vector<std::string>({TIMESTAMP_OID}));
    const std::string signatureValue = contentOf(dir.path() / (prefix + ".value"));
    EXPECT_TRUE(opensslVerifiesToken(dir.path() / (prefix + ".token"), signatureValue));
    EXPECT_FALSE(opensslVerifiesToken(dir.path() / (prefix + ".token"), signatureValue + "x"));
    EXPECT_EQ(signer["timestamp"]["imprint"],
              opensslDigest("md_gost12_512", dir.path() / (prefix + ".value")));
    if (xlt1) {
        EXPECT_EQ(signer["certificate_values"], 1);
        EXPECT_EQ(signer["crl_values"], c.responder ? 0 : 1);
        EXPECT_EQ(signer["ocsp_values"], c.responder ? 1 : 0);
        if (c.responder) {
            EXPECT_TRUE(opensslShowsGood(dir.path() / (prefix + "-ocsp-0.der"),
                                         certificatePem("cosigner"), "md_gost12_512"));
        }
        EXPECT_TRUE(opensslVerifiesToken(dir.path() / (prefix + "-cadesc.token"),
                                         contentOf(dir.path() / (prefix + "-cadesc.data"))));
    }

    json verifyCosigned = verifyRequest;
    verifyCosigned[c.detached ? "signature" : "data"] = reply["data"];
    const json after = askOnce(verifyCosigned);
    ASSERT_EQ(after.value("success", false), true) << after;
    ASSERT_EQ(after["data"].size(), 2u) << after;
    const std::string cosignerCertificate = toBase64(certificateDer("cosigner"));
    for (const json& verdict : after["data"]) {
        if (verdict.value("cert", "") != cosignerCertificate) {
            // The signer already there gets the verdict it had.
            EXPECT_EQ(withoutIndex(verdict), withoutIndex(before["data"][0]));
            continue;
        }
        EXPECT_EQ(verdict.value("valid", false), true) << verdict;
        EXPECT_EQ(verdict.value("form", ""), c.form);
        EXPECT_EQ(verdict.value("timestamp_valid", false), true);
        EXPECT_EQ(verdict.value("timestamp_time", ""), signer["timestamp"]["gen_time"]);
        EXPECT_EQ(verdict.value("tsa", ""), "CN=Root tsa");
        EXPECT_EQ(verdict.contains("revocation_valid"), xlt1) << verdict;
        EXPECT_EQ(verdict.value("revocation_valid", false), xlt1);
        EXPECT_FALSE(verdict.contains("error")) << verdict;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CosignedLongTermMessages,
    ::testing::Values(Cosigning{"AddSignTBesidePlainCms", true, "BES", "T"},
                      Cosigning{"AddSignXlt1BesideT", true, "T", "XLT1"},
                      Cosigning{"AddAttachedSignTBesideXlt1", false, "XLT1", "T"},
                      Cosigning{"AddAttachedSignXlt1BesidePlainCms", false, "BES", "XLT1"},
                      Cosigning{"AddSignXlt1ProvedByTheResponder", true, "BES", "XLT1", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A revoked co-signer: no X Long Type 1 signer is added, and no message comes back; CAdES-T,
// which proves no revocation status, is still made.
TEST_F(CosignedLongTerm, OfARevokedCosignerAreRefused) {
    mustRunDevcsp(dir.path(), {"ca", "create", "Root"});
    makeSigners();
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const std::vector<json> made = plainMessages();
    mustRunDevcsp(dir.path(), {"revoke", "Root", "--container", "cosigner"});
    mustRunDevcsp(dir.path(), {"crl", "Root"});
    for (const bool detached : {true, false}) {
        SCOPED_TRACE(detached ? "add-sign" : "add-attached-sign");
        const json& message = made[detached ? 0 : 1];
        const std::vector<json> replies = askInTurn({
            cosign(detached, message, {{"cades_type", "XLT1"}, {"tsp_url", tsa.url()}}),
            cosign(detached, message, {{"cades_type", "T"}, {"tsp_url", tsa.url()}}),
        });
        EXPECT_EQ(replies[0].value("success", true), false) << replies[0];
        EXPECT_EQ(replies[0].value("error", ""), "ERR_SIGNER_REVOKED") << replies[0];
        EXPECT_FALSE(replies[0].contains("data"));
        EXPECT_EQ(replies[1].value("success", false), true) << replies[1];
    }
}

// The provider or the CAdES library refusing a step of a long-term co-signature, or the
// library reporting success for a signer it did not raise: the step's code, and no message,
// also when the library had already changed the message before it refused.
TEST_F(CosignedLongTerm, ThatTheProviderRefusesGiveTheStepsCode) {
    mustRunDevcsp(dir.path(), {"ca", "create", "Root"});
    makeSigners();
    const DevcspService tsa(dir.path(), {"tsa", "Root"});
    const std::vector<json> made = plainMessages();
    const auto refused = [](const char* code) {
        return json{{"success", false}, {"error", code}, {"message", FAIL_TEXT}};
    };
    struct Case {
        const char* faults;
        json reply;
    };
    const Case cases[] = {
        {"CryptMsgControl/6=0x80090020", refused("ERR_ADD_SIGNER")},
        {"CadesMsgEnhanceSignature=0x80090020", refused("ERR_ENHANCE")},
        {"CadesMsgEnhanceSignature=after:0x80090020", refused("ERR_ENHANCE")},
        // The added signer's signed attributes cannot be read: it is not found again.
        {"CryptMsgGetParam/9=0x80090020", failure("ERR_ADD_SIGNER")},
        // Its unsigned attributes cannot be read after the library raised it: no form shows.
        {"CryptMsgGetParam/10=0x80090020", failure("ERR_ENHANCE")},
    };
    for (const bool detached : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(detached ? "add-sign " : "add-attached-sign ") + c.faults);
            const json reply = askOnce(cosign(detached, made[detached ? 0 : 1],
                                              {{"cades_type", "XLT1"}, {"tsp_url", tsa.url()}}),
                                       c.faults);
            EXPECT_EQ(reply, c.reply);
        }
    }
}

// X Long Type 1 for a signer whose certificate names no responder, in a home without a CRL:
// the authority stamps the signature, then the revocation proof cannot be had. With nothing
// listening at the authority's address the same requests fail at the time-stamp instead, so
// the time-stamp comes first and was had. Either way no signature comes back.
class LongTermFailures : public LongTermTest {};

TEST_F(LongTermFailures, AfterTheTimestampWasHadGiveTheirCodeAndNoSignature) {
    makeHome();
    const std::string hash = hashOf("Streebog-256");
    const std::string document = toBase64(DOCUMENT);
    const std::vector<json> made = askInTurn({
        signHash(hash, json::object()),
        {{"type", "sign"}, {"container", "signer"}, {"data", document}},
        {{"type", "attached-sign"}, {"container", "signer"}, {"data", document}},
    });
    for (const json& reply : made) ASSERT_EQ(reply.value("success", false), true) << reply;
    createContainer("cosigner", {"--cert-from", "Root"});
    const auto requests = [&](const std::string& url) {
        const json form = {{"cades_type", "XLT1"}, {"tsp_url", url}};
        std::vector<json> all = {
            signHash(hash, form),
            {{"type", "sign"}, {"container", "signer"}, {"data", document}},
            {{"type", "attached-sign"}, {"container", "signer"}, {"data", document}},
            enhance(made[0]["data"], form),
            cosign(true, made[1]["data"], form),
            cosign(false, made[2]["data"], form),
        };
        for (json& request : all) request.update(form);
        return all;
    };
    std::vector<json> replies;
    {
        const DevcspService tsa(dir.path(), {"tsa", "Root"});
        replies = askInTurn(requests(tsa.url()));
    }
    const std::vector<json> unstamped = askInTurn(requests(unreachableUrl()));
    const std::vector<json> named = requests("");
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(named[i].value("type", ""));
        EXPECT_EQ(replies[i].value("success", true), false) << replies[i];
        EXPECT_EQ(replies[i].value("error", ""), "ERR_REVOCATION_UNAVAILABLE") << replies[i];
        EXPECT_FALSE(replies[i].contains("data"));
        EXPECT_EQ(unstamped[i].value("error", ""), "ERR_SERVICE_UNREACHABLE") << unstamped[i];
        EXPECT_FALSE(unstamped[i].contains("data"));
    }
}

}  // namespace
}  // namespace zolvane::test

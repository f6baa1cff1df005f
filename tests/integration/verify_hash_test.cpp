// "verify-hash" through the real host on devcsp's CAdES library: signatures of a hash value
// made by "sign-hash" and, independently, by `openssl cms -sign -cades`, checked signer by
// signer with certificate and signing time (read back from the message by openssl); another
// hash, a hash that is not hexadecimal, texts the Base64 decoder would cut short, and every
// provider step failing in turn.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "integration/verify_fixture.h"

namespace zolvane::test {
namespace {

using nlohmann::json;

const std::string DOCUMENT = "Налоговая декларация по НДС за 2 квартал.";

class VerifyHash : public VerifyTest {
protected:
    // The GOST R 34.11-2012 256-bit hash of the document as openssl computes it, lower-case hex.
    std::string documentHash() {
        const auto document = writeFile("document.txt", DOCUMENT);
        const std::string out =
            openssl({"dgst", "-engine", "gost", "-md_gost12_256", "-r", document.string()}).out;
        return out.substr(0, out.find(' '));
    }

    // The Base64 CAdES-BES message "sign-hash" gives for the hash with the container's key.
    std::string hostSignedHash(const std::string& container, const std::string& hash) {
        const json reply =
            askOnce({{"type", "sign-hash"}, {"container", container}, {"data", hash}});
        EXPECT_EQ(reply.value("success", false), true) << reply;
        return reply.value("data", "");
    }

    json verify(const std::string& hash, const std::string& signature,
                const std::string& faults = "") {
        return askOnce({{"type", "verify-hash"}, {"data", hash}, {"signature", signature}}, faults);
    }

    // The signing times openssl finds in the message, in signer order, as the host writes them.
    std::vector<std::string> signingTimes(const std::string& message) {
        const auto file = writeFile("message.p7s", message);
        std::istringstream printed(
            openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file.string()}).out);
        std::vector<std::string> times;
        for (std::string line; std::getline(printed, line);) {
            const std::size_t at = line.find("UTCTIME:");
            if (at == std::string::npos) continue;
            std::tm fields{};
            std::istringstream(line.substr(at + 8)) >> std::get_time(&fields, "%b %d %H:%M:%S %Y");
            std::ostringstream text;
            text << std::put_time(&fields, "%Y-%m-%dT%H:%M:%S");
            times.push_back(text.str());
        }
        return times;
    }

    static json refusal(const char* code) { return {{"success", false}, {"error", code}}; }
};

TEST_F(VerifyHash, AcceptsTheHostsSignatureOfTheHashWithCertificateAndSigningTime) {
    createContainer("signer", {"--my"});
    const std::string hash = documentHash();
    const std::string signature = hostSignedHash("signer", hash);
    const std::vector<std::string> times = signingTimes(base64_decode(signature));
    ASSERT_EQ(times.size(), 1u);
    const json valid = {{"success", true},
                        {"data",
                         {{{"index", 0u},
                           {"valid", true},
                           {"cert", certificateOf("signer")},
                           {"time", times[0]}}}}};
    EXPECT_EQ(verify(hash, signature), valid);
    // Upper case and white space between the digits are the same hash.
    std::string spaced;
    for (std::size_t i = 0; i < hash.size(); i += 2)
        spaced += std::string(i == 0 ? "" : " ") + hash.substr(i, 2);
    for (char& c : spaced) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(verify(spaced, signature + "\n"), valid);
}

TEST_F(VerifyHash, MarksTheSignerInvalidForAnotherHashWithTheStatusName) {
    createContainer("signer", {"--my"});
    const std::string hash = documentHash();
    const std::string signature = hostSignedHash("signer", hash);
    const std::string other = std::string(hash.size(), '0');
    const json reply = verify(other, signature);
    const json expected = {{"success", true},
                           {"data",
                            {{{"index", 0u},
                              {"valid", false},
                              {"error", "BAD_SIGNATURE"},
                              {"cert", certificateOf("signer")},
                              {"time", signingTimes(base64_decode(signature)).at(0)}}}}};
    EXPECT_EQ(reply, expected);
}

// Not valid hexadecimal reaches the library as an empty hash: a verdict, not a refusal.
TEST_F(VerifyHash, GivesAVerdictPerSignerForAHashThatIsNotHexadecimal) {
    createContainer("signer", {"--my"});
    const std::string signature = hostSignedHash("signer", documentHash());
    for (const char* hash : {"XYZ", "ABC", "0G"}) {
        const json reply = verify(hash, signature);
        ASSERT_EQ(reply.value("success", false), true) << reply;
        ASSERT_EQ(reply["data"].size(), 1u) << reply;
        EXPECT_EQ(reply["data"][0].value("index", 99u), 0u);
        EXPECT_EQ(reply["data"][0].value("valid", true), false) << hash;
    }
}

TEST_F(VerifyHash, AnswersEverySignerOfAMessageOpensslSigned) {
    // One hash for both: the message digest of each signer is the document's 256-bit hash.
    createContainer("first");
    createContainer("second");
    const auto document = writeFile("document.txt", DOCUMENT);
    const auto out = dir.path() / "cades.p7s";
    openssl({"cms",      "-sign",
             "-cades",   "-engine",
             "gost",     "-binary",
             "-md",      "md_gost12_256",
             "-in",      document.string(),
             "-signer",  certificatePem("first").string(),
             "-inkey",   keyPem("first").string(),
             "-signer",  certificatePem("second").string(),
             "-inkey",   keyPem("second").string(),
             "-outform", "DER",
             "-out",     out.string()});
    const std::string message = contentOf(out);
    const std::vector<std::string> times = signingTimes(message);
    ASSERT_EQ(times.size(), 2u);
    const json reply = verify(documentHash(), b64(message));
    ASSERT_EQ(reply.value("success", false), true) << reply;
    ASSERT_EQ(reply["data"].size(), 2u) << reply;
    std::vector<std::string> certificates;
    for (unsigned index = 0; index < 2; ++index) {
        const json& signer = reply["data"][index];
        EXPECT_EQ(signer.value("index", 99u), index);
        EXPECT_EQ(signer.value("valid", false), true) << signer;
        EXPECT_EQ(signer.value("time", ""), times[index]);
        EXPECT_FALSE(signer.contains("error"));
        certificates.push_back(signer.value("cert", ""));
    }
    // DER sorts the signers of a SET, so their order is not the order they were given in.
    std::sort(certificates.begin(), certificates.end());
    std::vector<std::string> expected{certificateOf("first"), certificateOf("second")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(certificates, expected);
}

TEST_F(VerifyHash, RefusesSignaturesThatAreNoMessageOrWouldBeReadOnlyInPart) {
    createContainer("signer", {"--my"});
    const std::string hash = documentHash();
    const std::string signature = hostSignedHash("signer", hash);
    EXPECT_EQ(verify(hash, signature + "\n" + b64("more")),
              refusal("ERR_INVALID_SIGNATURE_BASE64"));
    EXPECT_EQ(verify(hash, "!!!!"), refusal("ERR_INVALID_SIGNATURE_BASE64"));
    EXPECT_EQ(verify(hash, b64("no signed message")), refusal("ERR_MSG_UPDATE"));
}

struct HashFault {
    const char* name;
    const char* faults;
    const char*
        error;  // null: the call succeeds with a signer that has no verification information
};

class VerifyHashFaults : public VerifyHash, public ::testing::WithParamInterface<HashFault> {};

TEST_P(VerifyHashFaults, EndTheCallWithoutMessageOrMarkTheSignerInvalid) {
    createContainer("signer", {"--my"});
    const std::string hash = documentHash();
    const std::string signature = hostSignedHash("signer", hash);
    const json reply = verify(hash, signature, GetParam().faults);
    if (GetParam().error != nullptr) {
        EXPECT_EQ(reply, refusal(GetParam().error));
    } else {
        EXPECT_EQ(reply, json::parse(R"({"data":[{"index":0,"valid":false}],"success":true})"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Provider, VerifyHashFaults,
    ::testing::Values(HashFault{"NoContext", "CryptAcquireContextA=0x80090017", "ERR_CSP_INIT"},
                      HashFault{"NotOpened", "CryptMsgOpenToDecode=0x80090020", "ERR_MSG_OPEN"},
                      HashFault{"SignatureRefused", "CryptMsgUpdate=0x80090005", "ERR_MSG_UPDATE"},
                      HashFault{"NoSignerCount", "CryptMsgGetParam/5=0x8009000A",
                                "ERR_SIGNER_COUNT"},
                      HashFault{"LibraryFails", "CadesVerifyHash=0x80090020", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The verdict needs the library's return value as well as the status in the information it
// hands out: a library that finds the signature good in the information and still answers
// FALSE has not verified it.
TEST_F(VerifyHash, ASuccessStatusWithAFailedCallIsNotValid) {
    createContainer("signer", {"--my"});
    const std::string hash = documentHash();
    const std::string signature = hostSignedHash("signer", hash);
    const json reply = verify(hash, signature, "CadesVerifyHash=after:0x80090006");
    ASSERT_EQ(reply.value("success", false), true) << reply;
    ASSERT_EQ(reply["data"].size(), 1u) << reply;
    const json& signer = reply["data"][0];
    EXPECT_EQ(signer["valid"], false) << reply;
    // The information was handed out, with the success status: a certificate, no error name.
    EXPECT_EQ(signer.value("cert", ""), certificateOf("signer"));
    EXPECT_FALSE(signer.contains("error")) << reply;
}

// A success that hands out no information is no verdict.
TEST_F(VerifyHash, ASuccessWithoutInformationIsNotValid) {
    createContainer("signer", {"--my"});
    const std::string hash = documentHash();
    const std::string signature = hostSignedHash("signer", hash);
    EXPECT_EQ(verify(hash, signature, "CadesVerifyHash=empty"),
              json::parse(R"({"data":[{"index":0,"valid":false}],"success":true})"));
}

TEST(VerifyHashWithoutCades, IsRefusedWhileRawSignaturesStillVerify) {
    TempDir dir;
    mustRunDevcsp(dir.path(), {"container", "create", "signer"});
    HostProcess host(ZOLVANE_HOST_CSP_ONLY_PATH, dir.path());
    EXPECT_EQ(host.call({{"type", "verify-hash"}, {"data", "00FF"}, {"signature", "AAAA"}}),
              json::parse(R"({"error":"ERR_CSP_INIT","success":false})"));
    const json signedReply =
        host.call({{"type", "simple-sign"}, {"container", "signer"}, {"data", "AAAA"}});
    ASSERT_EQ(signedReply.value("success", false), true) << signedReply;
    const std::string certificate = mustRunDevcsp(dir.path(), {"cert", "signer"});
    EXPECT_EQ(host.call({{"type", "verify-simple-sign"},
                         {"certificate", certificate},
                         {"data", "AAAA"},
                         {"signature", signedReply["data"]["sign"]}}),
              json::parse(R"({"data":{},"success":true})"));
    host.closeInput();
    EXPECT_EQ(host.waitExit(), 0);
    EXPECT_TRUE(providerObjectsAllReleased(dir.path()));
}

}  // namespace
}  // namespace zolvane::test

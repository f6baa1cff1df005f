// The tool's revocation responder, asked by `openssl ocsp`: answers from the CA's own
// revocation list at once, signs with a delegated responder certificate the CA issued for
// OCSP signing, and says unknown for another issuer's certificates. Certificates carry the
// responder's address when asked to.
#include <string>

#include "devcsp-admin/admin_fixture.h"
#include "support/devcsp_service.h"

namespace devcsp::test {
namespace {

class Responder : public AdminTest {
protected:
    // `openssl ocsp` asking about `certificate` (a PEM file) issued by `issuer` (a PEM file).
    RunResult ask(const std::string& url, const std::string& issuer,
                  const std::string& certificate) const {
        return openssl({"ocsp", "-issuer", issuer, "-cert", certificate, "-url", url, "-CAfile",
                        rootPem(), "-no_nonce"},
                       gostConfigEnv());
    }

    std::string rootPem() const { return scratch_.string() + "/root.pem"; }

    std::string certificatePem(const std::string& name) const {
        return pemFile(name + ".pem", container(name).certDer);
    }
};

TEST_F(Responder, AnswersFromTheRevocationListOfItsCa) {
    mustRun({"ca", "create", "Root"});
    mustRun({"ca", "create", "Other", "--parent", "Root"});
    pemFile("root.pem", onlyCertificate(Store::Root));
    const zolvane::test::DevcspService responder(home_, scratch_, {"ocsp", "Root"});
    mustRun({"container", "create", "bob", "--cert-from", "Root", "--ocsp-url", responder.url()});
    mustRun({"container", "create", "eve", "--cert-from", "Other"});
    const std::string bob = certificatePem("bob");

    const RunResult aia = openssl({"x509", "-in", bob, "-noout", "-ocsp_uri"});
    EXPECT_EQ(aia.out, responder.url() + "\n");

    RunResult answer = ask(responder.url(), rootPem(), bob);
    EXPECT_EQ(answer.status, 0) << answer.err;
    EXPECT_NE(answer.err.find("Response verify OK"), std::string::npos) << answer.err;
    EXPECT_NE(answer.out.find(": good"), std::string::npos) << answer.out;

    mustRun({"revoke", "Root", "--container", "bob"});
    answer = ask(responder.url(), rootPem(), bob);
    EXPECT_NE(answer.err.find("Response verify OK"), std::string::npos) << answer.err;
    EXPECT_NE(answer.out.find(": revoked"), std::string::npos) << answer.out;

    // Named with Root as its issuer, a certificate of Other is none Root knows of.
    answer = ask(responder.url(), rootPem(), certificatePem("eve"));
    EXPECT_NE(answer.out.find(": unknown"), std::string::npos) << answer.out;
}

TEST_F(Responder, AddressesAreRefusedWhereTheyCannotStand) {
    mustRun({"ca", "create", "Root"});
    struct Case {
        std::vector<std::string> args;
        const char* complaint;
    };
    const Case cases[] = {
        {{"--self-signed", "--ocsp-url", "http://127.0.0.1:1/"}, "needs --cert-from"},
        {{"--cert-from", "Root", "--ocsp-url", "ftp://127.0.0.1/"}, "http:// URL"},
        {{"--cert-from", "Root", "--ocsp-url", "http://a/,URI:http://b/"}, "without commas"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"container", "create", "x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult result = devcsp(args);
        EXPECT_NE(result.status, 0) << c.complaint;
        EXPECT_NE(result.err.find(c.complaint), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace devcsp::test

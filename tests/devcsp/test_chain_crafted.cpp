// Chains the admin tool would never make, made with the openssl command: a certificate
// signed with an end entity's key, and two CAs that certify each other.
#include <fstream>

#include "chain_test.h"

namespace {

namespace fs = std::filesystem;

class CraftedChains : public Chains {
protected:
    fs::path crafted(const std::string& name) const { return home.path() / "crafted" / name; }

    void SetUp() override {
        Chains::SetUp();
        fs::create_directories(home.path() / "crafted");
    }

    void openssl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {OPENSSL_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_EQ(runProgram(argv, {}).status, 0) << args[0] << " " << args[1];
    }

    void newKey(const std::string& name) {
        openssl({"genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt",
                 "paramset:A", "-out", crafted(name + ".key").string()});
    }

    // A certificate for `subject`'s key, signed with the issuer's certificate and key, with
    // the CA extensions when `ca`.
    void issue(const std::string& subject, const std::string& out, const fs::path& issuerCert,
               const fs::path& issuerKey, bool ca) {
        const fs::path request = crafted(out + ".csr");
        openssl({"req", "-new", "-engine", "gost", "-key", crafted(subject + ".key").string(),
                 "-subj", "/CN=" + subject, "-out", request.string()});
        std::vector<std::string> args = {"x509",     "-req",
                                         "-engine",  "gost",
                                         "-in",      request.string(),
                                         "-CA",      issuerCert.string(),
                                         "-CAkey",   issuerKey.string(),
                                         "-days",    "30",
                                         "-outform", "DER",
                                         "-out",     crafted(out + ".der").string()};
        if (ca) {
            std::ofstream(crafted("ca.ext")) << "basicConstraints=critical,CA:TRUE\n"
                                                "keyUsage=critical,keyCertSign,cRLSign\n";
            args.insert(args.end(), {"-extfile", crafted("ca.ext").string()});
        }
        openssl(args);
    }

    void installAsCa(const std::string& name) {
        fs::create_directories(storeDir("CA"));
        fs::copy_file(crafted(name + ".der"), storeDir("CA") / (name + ".der"));
    }
};

TEST_F(CraftedChains, IssuerThatIsNotACaBreaksTheBasicConstraints) {
    makeAll(plus(rootAndLeaf(), {{"crl", "Root"}}));
    // The leaf's own key signs a certificate, as a forger holding an end entity's key might.
    const std::vector<fs::path> containers = filesIn(home.path() / "containers");
    ASSERT_EQ(containers.size(), 1u);
    writeFile(crafted("leaf.der"), home.certificate("leaf"));
    openssl({"x509", "-inform", "DER", "-in", crafted("leaf.der").string(), "-out",
             crafted("leaf.pem").string()});
    newKey("victim");
    issue("victim", "forged", crafted("leaf.pem"), containers[0] / "key.pem", false);
    installAsCa("leaf");

    const Bytes forged = bytesOf(contentOf(crafted("forged.der")));
    const CertGuard certificate = contextOf(forged);
    ASSERT_NE(certificate.get(), nullptr);
    const ChainGuard chain = chainOf(certificate.get());
    ASSERT_NE(chain.get(), nullptr);
    // The leaf has no CRL of its own, so the forged certificate's revocation is unknown too.
    EXPECT_EQ(elementErrors(chain.get()),
              (std::vector<DWORD>{kOffline, CERT_TRUST_INVALID_BASIC_CONSTRAINTS, 0}));
    EXPECT_EQ(chain.get()->TrustStatus.dwErrorStatus,
              CERT_TRUST_INVALID_BASIC_CONSTRAINTS | kOffline);
    EXPECT_FALSE(opensslAccepts(forged));
}

TEST_F(CraftedChains, IssuersThatCertifyEachOtherAreACycle) {
    for (const std::string name : {"A", "B", "end"}) {
        newKey(name);
    }
    // A throwaway self-signed A only to sign with; the stores get B by A and A by B.
    openssl({"req", "-x509", "-engine", "gost", "-key", crafted("A.key").string(), "-subj", "/CN=A",
             "-days", "30", "-out", crafted("selfA.pem").string()});
    issue("B", "BbyA", crafted("selfA.pem"), crafted("A.key"), true);
    openssl({"x509", "-inform", "DER", "-in", crafted("BbyA.der").string(), "-out",
             crafted("BbyA.pem").string()});
    issue("A", "AbyB", crafted("BbyA.pem"), crafted("B.key"), true);
    issue("end", "end", crafted("selfA.pem"), crafted("A.key"), false);
    installAsCa("AbyB");
    installAsCa("BbyA");

    const CertGuard certificate = contextOf(bytesOf(contentOf(crafted("end.der"))));
    ASSERT_NE(certificate.get(), nullptr);
    const ChainGuard chain = chainOf(certificate.get(), 0);
    ASSERT_NE(chain.get(), nullptr);
    EXPECT_EQ(elementErrors(chain.get()), (std::vector<DWORD>{0, 0, CERT_TRUST_IS_CYCLIC}));
    EXPECT_EQ(chain.get()->TrustStatus.dwErrorStatus,
              CERT_TRUST_IS_CYCLIC | CERT_TRUST_IS_PARTIAL_CHAIN);
    const auto elements = elementsOf(chain.get());
    EXPECT_EQ(encodedOf(elements[1]->pCertContext), bytesOf(contentOf(crafted("AbyB.der"))));
    EXPECT_EQ(encodedOf(elements[2]->pCertContext), bytesOf(contentOf(crafted("BbyA.der"))));
}

}  // namespace

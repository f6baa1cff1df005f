// The chain engine's verdicts: one trust problem per flag, in the element of the certificate
// that has it, for chains the admin tool makes, each cross-checked with `openssl verify
// -crl_check_all` and, in a process of its own, with the leak report; the records of the
// chain context and what freeing them gives back; the test hooks.
#include <cstdio>

#include "chain_test.h"

namespace {

namespace fs = std::filesystem;

// Information flags, as the published interface numbers them.
constexpr DWORD kHasKeyMatchIssuer = 0x2;
// These bits are tested with a mask, so that other information bits may be set beside them.
constexpr DWORD kIsSelfSigned = 0x8;
constexpr DWORD kHasPreferredIssuer = 0x100;

// In a DER certificate or CRL the signature comes last, so changing one bit of the last byte
// spoils the signature and leaves the structure readable. 3A becomes 3B, for instance. The empty
// check guards back(), which is undefined on an empty buffer.
void flipLastByte(const fs::path& path) {
    Bytes data = bytesOf(contentOf(path));
    ASSERT_FALSE(data.empty());
    data.back() ^= 0x01;
    writeFile(path, data);
}

// ---- one trust problem at a time, and their combinations --------------------------------

enum class Change { None, RootIntoCa, DropSubCa, RevokeSubCa, TamperCrl, TamperEnd };

// One row of the table. The commands run first, then the change is applied to what they left, and
// then the chain is built for the certificate of `end`.
struct Scenario {
    const char* name;
    // One inner list is the arguments of one admin tool command. The order matters: a revocation
    // made before `crl` is in that CRL, while one made after it has no effect until another CRL is
    // issued, which is why RevokedAfterTheCrlInForce expects 0.
    std::vector<std::vector<std::string>> commands;
    Change change;
    std::string end;  // the container whose certificate the chain is built for
    // The flags of the elements combined, plus the partial chain flag where it applies. That one
    // belongs to no element: MissingSubCa expects it here, while its single element shows just
    // kOffline.
    DWORD status;
    std::vector<DWORD> elements;  // from the end certificate up
};

// An issuer's CRL decides for the certificates it signed, and a root signed itself. So without
// Sub's CRL just the leaf is offline, {kOffline, 0, 0}, and without Root's CRL both Sub and Root
// are, {0, kOffline, kOffline}. Problems add up: an expired and revoked leaf shows both flags. A
// new row needs `status` and `elements` to agree, and its `status` must be 0 exactly when openssl
// accepts the chain.
const Scenario kScenarios[] = {
    {"TrustedRootWithCurrentCrl",
     plus(rootAndLeaf(), {{"crl", "Root"}}),
     Change::None,
     "leaf",
     0,
     {0, 0}},
    {"ExpiredEndCertificate",
     {{"ca", "create", "Root"},
      {"container", "create", "leaf", "--cert-from", "Root", "--expired"},
      {"crl", "Root"}},
     Change::None,
     "leaf",
     kExpired,
     {kExpired, 0}},
    {"ExpiredRoot",
     {{"ca", "create", "Root", "--expired"},
      {"container", "create", "leaf", "--cert-from", "Root"},
      {"crl", "Root"}},
     Change::None,
     "leaf",
     kExpired,
     {0, kExpired}},
    {"RevokedEndCertificate",
     plus(rootAndLeaf(), {{"revoke", "Root", "--container", "leaf"}, {"crl", "Root"}}),
     Change::None,
     "leaf",
     CERT_TRUST_IS_REVOKED,
     {CERT_TRUST_IS_REVOKED, 0}},
    {"RevokedAfterTheCrlInForce",
     plus(rootAndLeaf(), {{"crl", "Root"}, {"revoke", "Root", "--container", "leaf"}}),
     Change::None,
     "leaf",
     0,
     {0, 0}},
    {"ExpiredAndRevoked",
     {{"ca", "create", "Root"},
      {"container", "create", "leaf", "--cert-from", "Root", "--expired"},
      {"revoke", "Root", "--container", "leaf"},
      {"crl", "Root"}},
     Change::None,
     "leaf",
     kExpired | CERT_TRUST_IS_REVOKED,
     {kExpired | CERT_TRUST_IS_REVOKED, 0}},
    {"NoCrl", rootAndLeaf(), Change::None, "leaf", kOffline, {kOffline, kOffline}},
    {"CrlWithBrokenSignature",
     plus(rootAndLeaf(), {{"crl", "Root"}}),
     Change::TamperCrl,
     "leaf",
     kOffline,
     {kOffline, kOffline}},
    {"SelfSignedOutsideRoot",
     {{"container", "create", "self", "--self-signed"}},
     Change::None,
     "self",
     CERT_TRUST_IS_UNTRUSTED_ROOT | kOffline,
     {CERT_TRUST_IS_UNTRUSTED_ROOT | kOffline}},
    {"UntrustedRootWithCrl",
     plus(rootAndLeaf(), {{"crl", "Root"}}),
     Change::RootIntoCa,
     "leaf",
     CERT_TRUST_IS_UNTRUSTED_ROOT,
     {0, CERT_TRUST_IS_UNTRUSTED_ROOT}},
    {"ExpiredFromUntrustedRoot",
     {{"ca", "create", "Root"},
      {"container", "create", "leaf", "--cert-from", "Root", "--expired"},
      {"crl", "Root"}},
     Change::RootIntoCa,
     "leaf",
     kExpired | CERT_TRUST_IS_UNTRUSTED_ROOT,
     {kExpired, CERT_TRUST_IS_UNTRUSTED_ROOT}},
    {"BrokenEndSignature",
     plus(rootAndLeaf(), {{"crl", "Root"}}),
     Change::TamperEnd,
     "leaf",
     CERT_TRUST_IS_NOT_SIGNATURE_VALID,
     {CERT_TRUST_IS_NOT_SIGNATURE_VALID, 0}},
    {"SubCaChain",
     plus(subCaChain(), {{"crl", "Root"}, {"crl", "Sub"}}),
     Change::None,
     "leaf",
     0,
     {0, 0, 0}},
    {"SubCaChainOfEveryAlgorithm",
     {{"ca", "create", "Root", "--alg", "gost2012-512"},
      {"ca", "create", "Sub", "--parent", "Root", "--alg", "gost2001"},
      {"container", "create", "leaf", "--cert-from", "Sub", "--alg", "gost2012-256"},
      {"crl", "Root"},
      {"crl", "Sub"}},
     Change::None,
     "leaf",
     0,
     {0, 0, 0}},
    {"SubCaWithoutCrl",
     plus(subCaChain(), {{"crl", "Root"}}),
     Change::None,
     "leaf",
     kOffline,
     {kOffline, 0, 0}},
    {"RootWithoutCrl",
     plus(subCaChain(), {{"crl", "Sub"}}),
     Change::None,
     "leaf",
     kOffline,
     {0, kOffline, kOffline}},
    {"ExpiredSubCa",
     {{"ca", "create", "Root"},
      {"ca", "create", "Sub", "--parent", "Root", "--expired"},
      {"container", "create", "leaf", "--cert-from", "Sub"},
      {"crl", "Root"},
      {"crl", "Sub"}},
     Change::None,
     "leaf",
     kExpired,
     {0, kExpired, 0}},
    {"RevokedSubCa",
     plus(subCaChain(), {{"crl", "Sub"}}),
     Change::RevokeSubCa,
     "leaf",
     CERT_TRUST_IS_REVOKED,
     {0, CERT_TRUST_IS_REVOKED, 0}},
    {"MissingSubCa",
     plus(subCaChain(), {{"crl", "Root"}, {"crl", "Sub"}}),
     Change::DropSubCa,
     "leaf",
     CERT_TRUST_IS_PARTIAL_CHAIN | kOffline,
     {kOffline}},
};

// Test names and failure messages show the scenario by its name.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Adds the scenario parameter to the shared chain fixture, and the changes that are made to the
// files after the admin tool has run.
class ChainScenarios : public Chains, public ::testing::WithParamInterface<Scenario> {
protected:
    void apply(Change change) {
        switch (change) {
            case Change::None:
                break;
            case Change::RootIntoCa:
                // In the CA store Root can still be found as an issuer but is not trusted. The
                // chain is therefore complete and ends in an untrusted root, and is not a partial
                // one.
                moveOnlyFile(storeDir("ROOT"), storeDir("CA"));
                break;
            case Change::DropSubCa:
                // The target is outside the stores, so the search for the leaf's issuer finds
                // nothing.
                moveOnlyFile(storeDir("CA"), home.path() / "elsewhere");
                break;
            case Change::RevokeSubCa:
                // The row's commands make a CRL for Sub but none for Root, and yet it expects no
                // kOffline. A current CRL of Root that lists Sub therefore has to exist once this
                // step is done.
                revokeSubCa("Root");
                break;
            case Change::TamperCrl:
                // A CRL whose signature does not verify counts as no CRL, so the row expects
                // kOffline and not a signature error.
                for (const fs::path& crl : filesIn(home.path() / "crls")) {
                    flipLastByte(crl);
                }
                break;
            case Change::TamperEnd:
                // Nothing on disk is changed for this case. The test alters the certificate's
                // bytes in memory after reading them, because the chain is built from those bytes.
                break;
        }
    }
};

TEST_P(ChainScenarios, FlagsEveryProblemWhereItIs) {
    const Scenario& s = GetParam();
    makeAll(s.commands);
    // Has to follow the commands, since it moves or alters files that they create.
    apply(s.change);
    Bytes end = home.certificate(s.end);
    if (s.change == Change::TamperEnd) {
        // Spoils the signature alone; the certificate still parses.
        end.back() ^= 0x01;
    }
    const CertGuard certificate = contextOf(end);
    // This holds for the spoiled certificate too: creating a context does not check the signature,
    // which is left to the chain engine.
    ASSERT_NE(certificate.get(), nullptr) << std::hex << api.GetLastError();

    const ChainGuard chain = chainOf(certificate.get());
    ASSERT_NE(chain.get(), nullptr);
    // Checked apart from the elements, so a failure shows whether the combined status or the place
    // of a flag is wrong.
    EXPECT_EQ(chain.get()->TrustStatus.dwErrorStatus, s.status)
        << std::hex << chain.get()->TrustStatus.dwErrorStatus;
    EXPECT_EQ(elementErrors(chain.get()), s.elements);

    // openssl answers just yes or no, so it is compared with whether there was any error at all.
    // It gets the same bytes, altered ones included.
    EXPECT_EQ(opensslAccepts(end), s.status == 0) << "openssl verify disagrees";

    // The same chain in a process of its own: same status, nothing left alive.
    const fs::path file = home.path() / "end.der";
    writeFile(file, end);
    const fs::path report = home.path() / "leaks.txt";
    // A fresh process starts with nothing alive, so its leak report covers this one chain and not
    // the contexts this test still holds.
    const ProgramResult run = chainScenario({file.string()}, {"DEVCSP_LEAKS=" + report.string()});
    char expected[64];
    // The first number is the chain's status in hex, so UntrustedRootWithCrl expects "20 0". The
    // numbers after it are last errors, 0 as long as no call failed. The cast makes the argument
    // fit %lx whatever type DWORD is.
    std::snprintf(expected, sizeof expected, "%lx 0\nengine 0\n",
                  static_cast<unsigned long>(s.status));
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(leftAlive(contentOf(report)), Alive{});
}

// GoogleTest accepts just letters, digits and underscores in these names and wants them unique,
// which binds the `name` of a new scenario.
INSTANTIATE_TEST_SUITE_P(Chains, ChainScenarios, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the records ------------------------------------------------------------------------

TEST_F(Chains, ContextHoldsOneSimpleChainWithAContextPerCertificate) {
    makeAll(plus(subCaChain(), {{"crl", "Root"}, {"crl", "Sub"}}));
    const Bytes leaf = home.certificate("leaf");
    const CertGuard certificate = contextOf(leaf);
    const ChainGuard chain = chainOf(certificate.get());
    ASSERT_NE(chain.get(), nullptr);
    const CERT_CHAIN_CONTEXT& context = *chain.get();
    // The sizes here are those of the published records with 8-byte pointers. In this one the
    // fields and the gap before the second pointer take 68 bytes, rounded up to 72 so that the
    // pointers stay aligned in an array.
    EXPECT_EQ(context.cbSize, 72u);
    EXPECT_EQ(context.TrustStatus.dwErrorStatus, 0u);
    EXPECT_EQ(context.TrustStatus.dwInfoStatus & kHasPreferredIssuer, kHasPreferredIssuer);
    ASSERT_EQ(context.cChain, 1u);
    EXPECT_EQ(context.cLowerQualityChainContext, 0u);
    const CERT_SIMPLE_CHAIN& simple = *context.rgpChain[0];
    // Size, status and count take 16 bytes, two pointers 16 more and the two closing 4-byte fields
    // 8, which makes 40.
    EXPECT_EQ(simple.cbSize, 40u);
    EXPECT_EQ(simple.TrustStatus.dwErrorStatus, context.TrustStatus.dwErrorStatus);
    // Ends the test on a shorter chain, since the code below reads elements[2] and expected[i].
    ASSERT_EQ(simple.cElement, 3u);

    const auto elements = elementsOf(chain.get());
    // From the end certificate up: the leaf, then the one file in the CA store, then the one in
    // ROOT.
    const std::vector<Bytes> expected = {leaf, bytesOf(contentsOf(storeDir("CA")).at(0)),
                                         bytesOf(contentsOf(storeDir("ROOT")).at(0))};
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // The size and its padding take 8 bytes, the certificate pointer 8, the status 8 and four
        // more pointers 32, which makes 56.
        EXPECT_EQ(elements[i]->cbSize, 56u);
        ASSERT_NE(elements[i]->pCertContext, nullptr);
        EXPECT_EQ(encodedOf(elements[i]->pCertContext), expected[i]) << i;
        // Each element's context is a live one of its own that the other entry points take.
        BYTE sha1[20];
        // Set anew for each element, because the call writes the size back through this variable.
        DWORD size = sizeof sha1;
        EXPECT_TRUE(api.CertGetCertificateContextProperty(elements[i]->pCertContext,
                                                          CERT_SHA1_HASH_PROP_ID, sha1, &size))
            << i;
    }
    // Even for the end certificate the chain holds a context of its own, so the caller frees the
    // certificate and the chain separately.
    EXPECT_NE(elements[0]->pCertContext, certificate.get());
    EXPECT_EQ(elements[0]->TrustStatus.dwInfoStatus & kHasKeyMatchIssuer, kHasKeyMatchIssuer);
    EXPECT_EQ(elements[0]->TrustStatus.dwInfoStatus & kIsSelfSigned, 0u);
    // The last element is the root, whose issuer is itself. The leaf, checked above, must not have
    // this bit.
    EXPECT_EQ(elements[2]->TrustStatus.dwInfoStatus & kIsSelfSigned, kIsSelfSigned);
}

TEST_F(Chains, FreeingTheChainFreesItsElementContexts) {
    makeAll(plus(rootAndLeaf(), {{"crl", "Root"}}));
    const CertGuard certificate = contextOf(home.certificate("leaf"));
    // Held as a plain pointer, because the test frees the chain itself, and does so twice.
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CERT_CHAIN_PARA para = basicPara();
    ASSERT_TRUE(api.CertGetCertificateChain(nullptr, certificate.get(), nullptr, nullptr, &para,
                                            CERT_CHAIN_REVOCATION_CHECK_CHAIN, nullptr, &chain));
    // Taken out while the chain is alive: after the free the element records can't be read, but
    // the pointer's value can still be passed to the API.
    const PCCERT_CONTEXT root = elementsOf(chain)[1]->pCertContext;
    BYTE sha1[20];
    DWORD size = sizeof sha1;
    // Shows that the context is live before the free, so that the refusal afterwards can be put
    // down to the free.
    ASSERT_TRUE(api.CertGetCertificateContextProperty(root, CERT_SHA1_HASH_PROP_ID, sha1, &size));

    // A known last error first, to see that a good free leaves it alone.
    EXPECT_FALSE(api.CertGetCertificateChain(nullptr, certificate.get(), nullptr, nullptr, &para, 0,
                                             nullptr, nullptr));
    api.CertFreeCertificateChain(chain);
    // Freeing a chain returns nothing, so the last error is the one sign of how it went. A good
    // free leaves the planted code in place.
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
    // The earlier call may have written to `size`, so it is set back. The refusal below then can't
    // come from a short buffer.
    size = sizeof sha1;
    EXPECT_FALSE(api.CertGetCertificateContextProperty(root, CERT_SHA1_HASH_PROP_ID, sha1, &size));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);

    // Plants the known code again. The last error is E_INVALIDARG at this point, the very code a
    // refused free would set, so a wrongly refused null could not be told apart.
    EXPECT_FALSE(api.CertGetCertificateChain(nullptr, certificate.get(), nullptr, nullptr, &para, 0,
                                             nullptr, nullptr));
    api.CertFreeCertificateChain(nullptr);
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
    api.CertFreeCertificateChain(chain);
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG) << "a second free";
}

TEST_F(Chains, OnlyTheDefaultEngineExists) {
    // With no place for the result the call fails and sets ERROR_INVALID_PARAMETER, which gives
    // the next check a known last error to start from.
    EXPECT_FALSE(api.CertGetCertificateChain(nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                             nullptr, nullptr));
    // Null stands for the default engine. Freeing it does nothing and leaves the last error alone.
    api.CertFreeCertificateChainEngine(nullptr);
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
    // A non-null handle can't name an engine, so freeing it sets an error.
    api.CertFreeCertificateChainEngine(reinterpret_cast<HCERTCHAINENGINE>(1));
    EXPECT_EQ(api.GetLastError(), E_INVALIDARG);
}

// ---- hooks, in a process of their own ----------------------------------------------------

TEST_F(Chains, FaultsReachTheChainCallsAndLeaksShowKeptChains) {
    makeAll(plus(rootAndLeaf(), {{"crl", "Root"}}));
    const std::string file = (home.path() / "end.der").string();
    writeFile(file, home.certificate("leaf"));
    // A fault gives a function's name and the code it fails with; `@2` limits it to the second
    // call, so the first file of that row still gets its chain. The "engine" line repeats an
    // earlier code, as in "0 57" and then "engine 57", because a good engine free does not clear
    // the last error.
    const struct {
        std::string faults;
        std::vector<std::string> args;
        std::string output;
        // The two certificates are the chain's own contexts for the leaf and Root. The context
        // that the program made from the file is not among them.
        Alive alive;
    } cases[] = {
        {"", {file}, "0 0\nengine 0\n", Alive{}},
        {"", {"--keep", file}, "0 0\nengine 0\n", Alive{{"certificates", 2}, {"chains", 1}}},
        {"CertGetCertificateChain=0x80092004", {file}, "fail 80092004\nengine 80092004\n", Alive{}},
        {"CertGetCertificateChain@2=0x80092004",
         {file, file},
         "0 0\nfail 80092004\nengine 80092004\n",
         Alive{}},
        // A faulted free does nothing, so the chain and its two contexts stay alive.
        {"CertFreeCertificateChain=0x57",
         {file},
         "0 57\nengine 57\n",
         Alive{{"certificates", 2}, {"chains", 1}}},
        {"CertFreeCertificateChainEngine=0x80090020", {file}, "0 0\nengine 80090020\n", Alive{}},
    };
    const fs::path report = home.path() / "leaks.txt";
    for (const auto& c : cases) {
        // Removes the report of the previous row, so that a run that writes none can't pass on old
        // contents.
        fs::remove(report);
        const ProgramResult run =
            chainScenario(c.args, {"DEVCSP_LEAKS=" + report.string(), "DEVCSP_FAULTS=" + c.faults});
        // An injected failure shows in the output and not in the exit status, so a nonzero status
        // means that the program itself went wrong.
        EXPECT_EQ(run.status, 0) << c.faults;
        EXPECT_EQ(run.output, c.output) << c.faults;
        EXPECT_EQ(leftAlive(contentOf(report)), c.alive) << c.faults;
    }
}

}  // namespace

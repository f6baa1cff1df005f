// Certificates the tool issues, checked by `openssl verify`/`openssl x509` with the GOST engine
// and by reading their fields: algorithms and parameter sets, the X.509 profile of CAs and
// end entities, sub-CA chains and expired validity.
#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include "admin_fixture.h"

namespace devcsp::test {
namespace {

struct Algorithm {
    const char* name;
    const char* keyOid;
    const char* paramSetOid;
    const char* signatureOid;  // of a certificate signed by a key of this algorithm
    const char* keyText;       // what `openssl x509 -text` shows for the key
    const char* paramSetText;
};

const Algorithm algorithms[] = {
    {"gost2001", "1.2.643.2.2.19", "1.2.643.2.2.35.1", "1.2.643.2.2.3",
     "Public Key Algorithm: GOST R 34.10-2001",
     "Parameter set: id-GostR3410-2001-CryptoPro-A-ParamSet"},
    {"gost2012-256", "1.2.643.7.1.1.1.1", "1.2.643.2.2.35.1", "1.2.643.7.1.1.3.2",
     "Public Key Algorithm: GOST R 34.10-2012 with 256 bit modulus",
     "Parameter set: id-GostR3410-2001-CryptoPro-A-ParamSet"},
    {"gost2012-512", "1.2.643.7.1.1.1.2", "1.2.643.7.1.2.1.2.1", "1.2.643.7.1.1.3.3",
     "Public Key Algorithm: GOST R 34.10-2012 with 512 bit modulus",
     "Parameter set: GOST R 34.10-2012 (512 bit) ParamSet A"},
};

void PrintTo(const Algorithm& alg, std::ostream* os) { *os << alg.name; }

std::string keyOid(X509* cert) {
    ASN1_OBJECT* algorithm = nullptr;
    X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert));
    return oidText(algorithm);
}

// GOST public key parameters: SEQUENCE { publicKeyParamSet OID, digestParamSet OID OPTIONAL }.
std::string paramSetOid(X509* cert) {
    X509_ALGOR* algorithm = nullptr;
    X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algorithm, X509_get_X509_PUBKEY(cert));
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, algorithm);
    if (type != V_ASN1_SEQUENCE) {
        return {};
    }
    const auto* sequence = static_cast<const ASN1_STRING*>(value);
    const unsigned char* p = ASN1_STRING_get0_data(sequence);
    const std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY*)> items(
        d2i_ASN1_SEQUENCE_ANY(nullptr, &p, ASN1_STRING_length(sequence)),
        [](ASN1_SEQUENCE_ANY* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
    if (items == nullptr || sk_ASN1_TYPE_num(items.get()) < 1) {
        return {};
    }
    const ASN1_TYPE* first = sk_ASN1_TYPE_value(items.get(), 0);
    return first->type == V_ASN1_OBJECT ? oidText(first->value.object) : std::string();
}

std::string signatureOid(X509* cert) {
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(nullptr, &outer, cert);
    const ASN1_OBJECT* outerOid = nullptr;
    X509_ALGOR_get0(&outerOid, nullptr, nullptr, outer);
    const ASN1_OBJECT* innerOid = nullptr;
    X509_ALGOR_get0(&innerOid, nullptr, nullptr, X509_get0_tbs_sigalg(cert));
    EXPECT_EQ(oidText(outerOid), oidText(innerOid));
    return oidText(outerOid);
}

bool extensionCritical(X509* cert, int nid) {
    const int index = X509_get_ext_by_NID(cert, nid, -1);
    return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, index)) == 1;
}

std::string octets(const ASN1_OCTET_STRING* s) {
    return s == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                                      static_cast<size_t>(ASN1_STRING_length(s)));
}

class AlgorithmTest : public AdminTest, public ::testing::WithParamInterface<Algorithm> {};

TEST_P(AlgorithmTest, CaAndIssuedCertificateCarryTheAlgorithmAndVerify) {
    const Algorithm& alg = GetParam();
    mustRun({"ca", "create", "root", "--alg", alg.name});
    mustRun({"container", "create", "user", "--alg", alg.name, "--cert-from", "root"});
    const std::string rootDer = onlyCertificate(Store::Root);
    const std::string userDer = container("user").certDer;
    const X509Ptr root = parseDer(rootDer);
    const X509Ptr user = parseDer(userDer);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(user, nullptr);

    for (X509* cert : {root.get(), user.get()}) {
        EXPECT_EQ(keyOid(cert), alg.keyOid);
        EXPECT_EQ(paramSetOid(cert), alg.paramSetOid);
        EXPECT_EQ(signatureOid(cert), alg.signatureOid);
    }

    const std::string rootPem = pemFile("root.pem", rootDer);
    const std::string userPem = pemFile("user.pem", userDer);
    const RunResult verified = openssl({"verify", "-engine", "gost", "-CAfile", rootPem, userPem});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("user.pem: OK"), std::string::npos) << verified.out;

    const RunResult text = openssl({"x509", "-engine", "gost", "-in", userPem, "-noout", "-text"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(alg.keyText), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(alg.paramSetText), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(EachAlgorithm, AlgorithmTest, ::testing::ValuesIn(algorithms),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::erase(name, '-');
                             return name;
                         });

// The signature algorithm follows the issuer's key, not the subject's.
TEST_F(AdminTest, SignatureAlgorithmFollowsTheIssuerKey) {
    mustRun({"ca", "create", "ca2001", "--alg", "gost2001"});
    mustRun({"ca", "create", "ca512", "--alg", "gost2012-512"});
    mustRun({"container", "create", "a", "--alg", "gost2012-512", "--cert-from", "ca2001"});
    mustRun({"container", "create", "b", "--alg", "gost2001", "--cert-from", "ca512"});
    const X509Ptr a = parseDer(container("a").certDer);
    const X509Ptr b = parseDer(container("b").certDer);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(keyOid(a.get()), "1.2.643.7.1.1.1.2");
    EXPECT_EQ(signatureOid(a.get()), "1.2.643.2.2.3");
    EXPECT_EQ(keyOid(b.get()), "1.2.643.2.2.19");
    EXPECT_EQ(signatureOid(b.get()), "1.2.643.7.1.1.3.3");
}

TEST_F(AdminTest, EndEntityCertificateProfile) {
    mustRun({"ca", "create", "root"});
    mustRun({"container", "create", "one", "--cert-from", "root"});
    mustRun({"container", "create", "two", "--cert-from", "root"});
    const X509Ptr root = parseDer(onlyCertificate(Store::Root));
    const X509Ptr cert = parseDer(container("one").certDer);
    const X509Ptr other = parseDer(container("two").certDer);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(cert, nullptr);
    ASSERT_NE(other, nullptr);

    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);  // not V_ASN1_NEG_INTEGER
    EXPECT_EQ(ASN1_STRING_length(serial), 16);
    EXPECT_NE(ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(other.get())), 0);

    const long notBefore = secondsFromNow(X509_get0_notBefore(cert.get()));
    const long notAfter = secondsFromNow(X509_get0_notAfter(cert.get()));
    EXPECT_LE(notBefore, 0);
    EXPECT_GE(notBefore, -2 * 3600);
    EXPECT_GE(notAfter, 364 * 86400L);
    EXPECT_LE(notAfter, 366 * 86400L);

    EXPECT_EQ(X509_check_ca(cert.get()), 0);
    EXPECT_EQ(X509_get_key_usage(cert.get()), uint32_t(KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION));
    EXPECT_TRUE(extensionCritical(cert.get(), NID_key_usage));
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(root.get())),
              0);
    EXPECT_EQ(X509_check_issued(root.get(), cert.get()), X509_V_OK);
    ASSERT_NE(X509_get0_authority_key_id(cert.get()), nullptr);
    EXPECT_EQ(octets(X509_get0_authority_key_id(cert.get())),
              octets(X509_get0_subject_key_id(root.get())));
    EXPECT_FALSE(octets(X509_get0_subject_key_id(cert.get())).empty());
}

TEST_F(AdminTest, CaCertificateProfile) {
    mustRun({"ca", "create", "root", "--days", "10"});
    const X509Ptr root = parseDer(onlyCertificate(Store::Root));
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(readStore(home_, Store::Ca).empty());
    EXPECT_GE(X509_check_ca(root.get()), 1);
    EXPECT_TRUE(extensionCritical(root.get(), NID_basic_constraints));
    const uint32_t usage = X509_get_key_usage(root.get());
    EXPECT_TRUE(usage & KU_KEY_CERT_SIGN);
    EXPECT_TRUE(usage & KU_CRL_SIGN);
    EXPECT_EQ(X509_check_issued(root.get(), root.get()), X509_V_OK);
    EXPECT_FALSE(octets(X509_get0_subject_key_id(root.get())).empty());
    const long notAfter = secondsFromNow(X509_get0_notAfter(root.get()));
    EXPECT_GT(notAfter, 9 * 86400L);
    EXPECT_LE(notAfter, 10 * 86400L);
}

TEST_F(AdminTest, SelfSignedContainerCertificateVerifiesAgainstItself) {
    mustRun({"container", "create", "alone"});
    const std::string der = container("alone").certDer;
    const X509Ptr cert = parseDer(der);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert.get()), X509_get_subject_name(cert.get())),
              0);
    const std::string pem = pemFile("alone.pem", der);
    const RunResult verified = openssl({"verify", "-engine", "gost", "-CAfile", pem, pem});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

TEST_F(AdminTest, SubCaChainVerifies) {
    mustRun({"ca", "create", "root"});
    mustRun({"ca", "create", "sub", "--parent", "root", "--alg", "gost2012-512"});
    mustRun({"ca", "create", "subsub", "--parent", "sub", "--alg", "gost2001"});
    mustRun({"container", "create", "leaf", "--cert-from", "sub"});
    mustRun({"container", "create", "deep", "--cert-from", "subsub"});

    const auto roots = readStore(home_, Store::Root);
    const auto intermediates = readStore(home_, Store::Ca);
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(intermediates.size(), 2u);
    const std::string rootPem = pemFile("root.pem", roots[0].der);
    std::string chain;
    for (const auto& ca : intermediates) {
        const X509Ptr cert = parseDer(ca.der);
        ASSERT_NE(cert, nullptr);
        EXPECT_GE(X509_check_ca(cert.get()), 1);
        chain += contentOf(pemFile("ca.pem", ca.der));
    }
    writeBytes(scratch_ / "untrusted.pem", chain);
    const std::string untrusted = (scratch_ / "untrusted.pem").string();

    for (const char* name : {"leaf", "deep"}) {
        const std::string leafPem = pemFile(std::string(name) + ".pem", container(name).certDer);
        const RunResult verified = openssl(
            {"verify", "-engine", "gost", "-CAfile", rootPem, "-untrusted", untrusted, leafPem});
        EXPECT_EQ(verified.status, 0) << name << ": " << verified.out << verified.err;
        // Without the intermediates the chain cannot reach the root.
        const RunResult partial =
            openssl({"verify", "-engine", "gost", "-CAfile", rootPem, leafPem});
        EXPECT_NE(partial.status, 0) << name;
        EXPECT_NE((partial.out + partial.err).find("unable to get local issuer certificate"),
                  std::string::npos)
            << partial.out << partial.err;
    }
}

struct ExpiredCase {
    const char* label;
    std::vector<std::string> caArgs;
    std::vector<std::string> containerArgs;
};

TEST_F(AdminTest, ExpiredCertificatesAreReportedExpiredByOpenssl) {
    const ExpiredCase cases[] = {
        {"expired end entity",
         {"ca", "create", "root"},
         {"container", "create", "old", "--cert-from", "root", "--expired"}},
        {"issued by an expired CA",
         {"ca", "create", "root", "--expired"},
         {"container", "create", "old", "--cert-from", "root"}},
    };
    for (const ExpiredCase& c : cases) {
        SCOPED_TRACE(c.label);
        resetHome();
        mustRun(c.caArgs);
        mustRun(c.containerArgs);
        const std::string rootPem = pemFile("root.pem", onlyCertificate(Store::Root));
        const std::string oldPem = pemFile("old.pem", container("old").certDer);
        const RunResult verified =
            openssl({"verify", "-engine", "gost", "-CAfile", rootPem, oldPem});
        EXPECT_NE(verified.status, 0);
        EXPECT_NE((verified.out + verified.err).find("certificate has expired"), std::string::npos)
            << verified.out << verified.err;
    }
}

// An expired certificate still lies inside its CA's validity, so the only fault a chain
// builder finds is the expiry itself.
TEST_F(AdminTest, ExpiredValidityIsInThePastAndInsideTheIssuers) {
    mustRun({"ca", "create", "root"});
    mustRun({"container", "create", "old", "--cert-from", "root", "--expired"});
    const X509Ptr root = parseDer(onlyCertificate(Store::Root));
    const X509Ptr old = parseDer(container("old").certDer);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(old, nullptr);
    EXPECT_LT(secondsFromNow(X509_get0_notAfter(old.get())), 0);
    EXPECT_LT(secondsFromNow(X509_get0_notBefore(old.get())),
              secondsFromNow(X509_get0_notAfter(old.get())));
    EXPECT_GE(ASN1_TIME_compare(X509_get0_notBefore(old.get()), X509_get0_notBefore(root.get())),
              0);
}

}  // namespace
}  // namespace devcsp::test

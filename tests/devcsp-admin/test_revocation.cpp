// revoke and crl: the CA's signed CRL in crls/, checked with `openssl crl` and
// `openssl verify -crl_check` under the GOST engine, and its numbering and replacement.
#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include "admin_fixture.h"

namespace devcsp::test {
namespace {

using CrlOwner = OsslPtr<X509_CRL, X509_CRL_free>;

// d2i_X509_CRL advances the pointer it is given, hence the local one. Malformed DER gives a null
// owner, so callers assert on the result before using it.
CrlOwner parseCrl(const std::string& der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    return CrlOwner(d2i_X509_CRL(nullptr, &in, static_cast<long>(der.size())));
}

// Gives the serial in the upper-case hex that BN_bn2hex produces, to be searched for in the text
// output of `openssl crl`. The returned string is a copy, made before the OpenSSL buffer is
// released.
std::string serialText(X509* cert) {
    const BignumPtr number(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    const OsslBuffer<char> hex(BN_bn2hex(number.get()));
    return hex.get();
}

// A CRL without the number extension gives -1, which can't be mistaken for the numbers 1 and 2
// expected below.
long crlNumber(X509_CRL* crl) {
    const Asn1IntegerPtr number(
        static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr)));
    return number == nullptr ? -1 : ASN1_INTEGER_get(number.get());
}

// OpenSSL returns null when the CRL has no revoked list, which counts as zero here. The list
// belongs to the CRL and must not be freed.
int revokedCount(X509_CRL* crl) {
    const STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    return revoked == nullptr ? 0 : sk_X509_REVOKED_num(revoked);
}

TEST_F(AdminTest, RevokedCertificateIsListedInTheSignedCrl) {
    mustRun({"ca", "create", "root"});
    // A second root that signs nothing in this test, used below to show that the CRL check fails
    // under the wrong CA.
    mustRun({"ca", "create", "stranger"});
    mustRun({"container", "create", "revoked", "--cert-from", "root"});
    mustRun({"container", "create", "kept", "--cert-from", "root"});
    mustRun({"revoke", "root", "--container", "revoked"});
    mustRun({"crl", "root"});

    const auto crls = readCrls(home_);
    // One CRL, although there are two CAs: only root was asked to issue one.
    ASSERT_EQ(crls.size(), 1u);
    const std::string crlPath = (scratch_ / "root.crl").string();
    writeBytes(crlPath, crls[0]);
    std::string rootPem;
    std::string strangerPem;
    // The store holds both roots, so they are told apart by common name and not by their position
    // in the store.
    for (const auto& stored : readStore(home_, Store::Root)) {
        const X509Ptr cert = parseDer(stored.der);
        ASSERT_NE(cert, nullptr);
        // Zeroed so that a certificate without a common name compares as an empty string and not
        // as leftover bytes.
        char commonName[64] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, commonName,
                                  sizeof commonName);
        const bool isRoot = std::string(commonName) == "root";
        (isRoot ? rootPem : strangerPem) =
            pemFile(isRoot ? "root.pem" : "stranger.pem", stored.der);
    }
    ASSERT_FALSE(rootPem.empty());
    ASSERT_FALSE(strangerPem.empty());

    const auto env = gostConfigEnv();
    const RunResult verified =
        openssl({"crl", "-inform", "DER", "-in", crlPath, "-CAfile", rootPem, "-noout"}, env);
    EXPECT_EQ(verified.status, 0) << verified.err;
    // `openssl crl` reports the signature check on stderr, so err is searched and not out.
    EXPECT_NE(verified.err.find("verify OK"), std::string::npos) << verified.err;
    const RunResult wrongIssuer =
        openssl({"crl", "-inform", "DER", "-in", crlPath, "-CAfile", strangerPem, "-noout"}, env);
    EXPECT_NE(wrongIssuer.status, 0);
    EXPECT_EQ(wrongIssuer.err.find("verify OK"), std::string::npos) << wrongIssuer.err;

    const X509Ptr revoked = parseDer(container("revoked").certDer);
    const X509Ptr kept = parseDer(container("kept").certDer);
    ASSERT_NE(revoked, nullptr);
    ASSERT_NE(kept, nullptr);
    const RunResult text =
        openssl({"crl", "-inform", "DER", "-in", crlPath, "-noout", "-text"}, env);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Serial Number: " + serialText(revoked.get())), std::string::npos)
        << text.out;
    // The certificate that was not revoked comes from the same CA, so this catches a CRL that
    // lists everything the CA issued.
    EXPECT_EQ(text.out.find("Serial Number: " + serialText(kept.get())), std::string::npos);

    // The CRL goes to `openssl verify` as PEM, while the `openssl crl` runs above read the DER
    // form.
    const std::string crlPem = pemFile("root.crl.pem", crls[0], "X509 CRL");
    const struct {
        const char* name;
        bool expectRevoked;
    } checks[] = {{"revoked", true}, {"kept", false}};
    for (const auto& check : checks) {
        SCOPED_TRACE(check.name);
        const std::string pem =
            pemFile(std::string(check.name) + ".pem", container(check.name).certDer);
        const RunResult result = openssl({"verify", "-engine", "gost", "-crl_check", "-CAfile",
                                          rootPem, "-CRLfile", crlPem, pem});
        // Both streams are searched, so the check does not depend on which one carries the
        // message.
        const bool saysRevoked =
            (result.out + result.err).find("certificate revoked") != std::string::npos;
        // The message shows that the refusal is due to revocation and not to some other failure,
        // such as an unusable CRL. The exit status then shows that "kept" passes the same check
        // completely.
        EXPECT_EQ(saysRevoked, check.expectRevoked) << result.out << result.err;
        EXPECT_EQ(result.status == 0, !check.expectRevoked) << result.out << result.err;
    }
}

TEST_F(AdminTest, CrlFieldsNumberingAndReplacement) {
    mustRun({"ca", "create", "root", "--alg", "gost2012-512"});
    mustRun({"container", "create", "user", "--cert-from", "root"});
    mustRun({"crl", "root"});
    auto crls = readCrls(home_);
    ASSERT_EQ(crls.size(), 1u);
    CrlOwner first = parseCrl(crls[0]);
    ASSERT_NE(first, nullptr);
    const X509Ptr root = parseDer(onlyCertificate(Store::Root));
    ASSERT_NE(root, nullptr);
    // CRL extensions, including the number read below, exist only from version 2 on.
    EXPECT_EQ(X509_CRL_get_version(first.get()), X509_CRL_VERSION_2);
    EXPECT_EQ(X509_NAME_cmp(X509_CRL_get_issuer(first.get()), X509_get_subject_name(root.get())),
              0);
    EXPECT_EQ(X509_CRL_verify(first.get(), X509_get0_pubkey(root.get())), 1);
    // A CRL can be issued before anything is revoked; it is signed and numbered like any other.
    EXPECT_EQ(revokedCount(first.get()), 0);
    EXPECT_EQ(crlNumber(first.get()), 1);
    const long thisUpdate = secondsFromNow(X509_CRL_get0_lastUpdate(first.get()));
    const long nextUpdate = secondsFromNow(X509_CRL_get0_nextUpdate(first.get()));
    // thisUpdate has to lie between 50 minutes and two hours in the past, so a verifier with a
    // slightly slow clock still accepts the CRL. One hour back gives about -3600, inside the
    // range.
    EXPECT_LE(thisUpdate, -3000);
    EXPECT_GE(thisUpdate, -2 * 3600);
    // nextUpdate is about 30 days ahead, with a day's tolerance either way.
    EXPECT_GE(nextUpdate, 29 * 86400L);
    EXPECT_LE(nextUpdate, 31 * 86400L);

    // Revoking twice lists the certificate once; the new CRL replaces the old one.
    mustRun({"revoke", "root", "--container", "user"});
    mustRun({"revoke", "root", "--container", "user"});
    mustRun({"crl", "root"});
    crls = readCrls(home_);
    ASSERT_EQ(crls.size(), 1u);
    CrlOwner second = parseCrl(crls[0]);
    ASSERT_NE(second, nullptr);
    // The number goes from 1 to 2 even though the first CRL's file is gone, so it can't be derived
    // from counting the files in crls/.
    EXPECT_EQ(crlNumber(second.get()), 2);
    ASSERT_EQ(revokedCount(second.get()), 1);
    const X509Ptr user = parseDer(container("user").certDer);
    // Index 0 is valid because the count was asserted to be 1 just above.
    EXPECT_EQ(ASN1_INTEGER_cmp(X509_REVOKED_get0_serialNumber(
                                   sk_X509_REVOKED_value(X509_CRL_get_REVOKED(second.get()), 0)),
                               X509_get0_serialNumber(user.get())),
              0);
}

TEST_F(AdminTest, SubCaKeepsItsOwnCrl) {
    mustRun({"ca", "create", "root"});
    mustRun({"ca", "create", "sub", "--parent", "root"});
    mustRun({"container", "create", "user", "--cert-from", "sub"});
    mustRun({"revoke", "sub", "--container", "user"});
    mustRun({"crl", "root"});
    mustRun({"crl", "sub"});
    const auto crls = readCrls(home_);
    // The two CRLs sit side by side: issuing the one for sub must not replace the one for root.
    ASSERT_EQ(crls.size(), 2u);
    const std::string subDer = onlyCertificate(Store::Ca);
    const X509Ptr sub = parseDer(subDer);
    ASSERT_NE(sub, nullptr);
    // Counts the CRLs issued by sub. Without the final check on it, the loop would also pass if
    // neither CRL came from sub.
    int bySub = 0;
    for (const std::string& der : crls) {
        const CrlOwner crl = parseCrl(der);
        ASSERT_NE(crl, nullptr);
        // Any other issuer is taken to be root, whose CRL must stay empty because the revocation
        // was made under sub.
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_subject_name(sub.get())) != 0) {
            EXPECT_EQ(revokedCount(crl.get()), 0);
            continue;
        }
        ++bySub;
        EXPECT_EQ(revokedCount(crl.get()), 1);
        const std::string crlPath = (scratch_ / "sub.crl").string();
        writeBytes(crlPath, der);
        // The sub-CA certificate alone is enough as -CAfile, since `openssl crl` checks the CRL's
        // signature with the issuer's key and builds no chain up to the root.
        const RunResult verified = openssl({"crl", "-inform", "DER", "-in", crlPath, "-CAfile",
                                            pemFile("sub.pem", subDer), "-noout"},
                                           gostConfigEnv());
        EXPECT_NE(verified.err.find("verify OK"), std::string::npos) << verified.err;
    }
    EXPECT_EQ(bySub, 1);
}

}  // namespace
}  // namespace devcsp::test

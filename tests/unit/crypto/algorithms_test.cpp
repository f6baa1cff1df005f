/*
 * Runs each OID of a table through two lookups, one giving the ALG_ID of the matching hash and the
 * other its OID as text, and expects both to agree with the same row. An OID without a match must
 * give 0 and an empty string, not a null pointer.
 */
#include "crypto/algorithms.h"

#include <gtest/gtest.h>

#include <string>

namespace zolvane {
namespace {

struct KeyAlgorithm {
    const char* name;
    const char* publicKeyOid;
    ALG_ID hashAlgId;
    const char* hashOid;
};

class HashOfKeyAlgorithm : public ::testing::TestWithParam<KeyAlgorithm> {};

TEST_P(HashOfKeyAlgorithm, IsLookedUpByTheWholeOid) {
    EXPECT_EQ(GetHashAlgorithmByPubliKeyAlgorithm(GetParam().publicKeyOid), GetParam().hashAlgId);
    const char* oid = GetHashAlgorithmOIDByPubliKeyAlgorithm(GetParam().publicKeyOid);
    ASSERT_NE(oid, nullptr);
    EXPECT_STREQ(oid, GetParam().hashOid);
}

// The near misses catch partial comparison: "Longer" is the Gost2012Key256 OID with a 0 added, so
// a match on leading characters would wrongly give 0x8021.
INSTANTIATE_TEST_SUITE_P(
    Oids, HashOfKeyAlgorithm,
    ::testing::Values(
        KeyAlgorithm{"Gost2001", "1.2.643.2.2.19", 0x801E, "1.2.643.2.2.9"},
        KeyAlgorithm{"Gost2012Key256", "1.2.643.7.1.1.1.1", 0x8021, "1.2.643.7.1.1.2.2"},
        KeyAlgorithm{"Gost2012Key512", "1.2.643.7.1.1.1.2", 0x8022, "1.2.643.7.1.1.2.3"},
        KeyAlgorithm{"Rsa", "1.2.840.113549.1.1.1", 0, ""},
        KeyAlgorithm{"TrailingSpace", "1.2.643.7.1.1.1.1 ", 0, ""},
        KeyAlgorithm{"LeadingSpace", " 1.2.643.2.2.19", 0, ""},
        KeyAlgorithm{"Prefix", "1.2.643.7.1.1.1", 0, ""},
        KeyAlgorithm{"Longer", "1.2.643.7.1.1.1.10", 0, ""},
        KeyAlgorithm{"HashOidItself", "1.2.643.7.1.1.2.2", 0, ""},
        KeyAlgorithm{"Empty", "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolvane

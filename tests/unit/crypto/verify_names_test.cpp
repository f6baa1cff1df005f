// The texts of the verification replies: names of CAdES statuses and of chain trust errors,
// and signing times, the last converted by the development provider's FileTimeToSystemTime.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "provider/crypto_pro_api.h"

namespace zolvane {
namespace {

// One row for either kind of status. The number may combine several flags, and the name is then
// the whole joined text expected for it.
struct StatusName {
    DWORD status;
    const char* name;
};

// Statuses 0 and 15 stand on either side of the named range 1 to 14 and both give "UNKNOWN_ERROR".
// Zero is therefore not a success text here, whereas certTrustErrorToString turns it into
// "NO_ERROR".
TEST(VerifyErrorToString, NamesEveryCadesStatusAndNothingElse) {
    const std::vector<StatusName> cases = {
        {0, "UNKNOWN_ERROR"},
        {1, "INVALID_REFS_AND_VALUES"},
        {2, "SIGNER_NOT_FOUND"},
        {3, "NO_VALID_SIGNATURE_TIMESTAMP"},
        {4, "REFS_AND_VALUES_NO_MATCH"},
        {5, "NO_CHAIN"},
        {6, "END_CERT_REVOCATION"},
        {7, "CHAIN_CERT_REVOCATION"},
        {8, "BAD_SIGNATURE"},
        {9, "NO_VALID_CADES_C_TIMESTAMP"},
        {10, "BAD_POLICY"},
        {11, "UNSUPPORTED_ATTRIBUTE"},
        {12, "FAILED_POLICY"},
        {13, "ECONTENTTYPE_NO_MATCH"},
        {14, "NO_VALID_ARCHIVE_TIMESTAMP"},
        {15, "UNKNOWN_ERROR"},
        {0x100, "UNKNOWN_ERROR"},
        {0xFFFFFFFFu, "UNKNOWN_ERROR"},
    };
    for (const StatusName& entry : cases) {
        EXPECT_EQ(verifyErrorToString(entry.status), entry.name) << "status " << entry.status;
    }
}

// Apart from zero, each row sets a single bit. The named bits run from 0x1 to 0x8000 and from
// 0x1000000 to 0x4000000; the rows at the end take samples from the gap between the two runs and
// from above the second.
TEST(CertTrustErrorToString, NamesEachFlagWithoutItsPrefix) {
    const std::vector<StatusName> cases = {
        {0, "NO_ERROR"},
        {0x1, "IS_NOT_TIME_VALID"},
        {0x2, "IS_NOT_TIME_NESTED"},
        {0x4, "IS_REVOKED"},
        {0x8, "IS_NOT_SIGNATURE_VALID"},
        {0x10, "IS_NOT_VALID_FOR_USAGE"},
        {0x20, "IS_UNTRUSTED_ROOT"},
        {0x40, "REVOCATION_STATUS_UNKNOWN"},
        {0x80, "IS_CYCLIC"},
        {0x100, "INVALID_EXTENSION"},
        {0x200, "INVALID_POLICY_CONSTRAINTS"},
        {0x400, "INVALID_BASIC_CONSTRAINTS"},
        {0x800, "INVALID_NAME_CONSTRAINTS"},
        {0x1000, "HAS_NOT_SUPPORTED_NAME_CONSTRAINT"},
        {0x2000, "HAS_NOT_DEFINED_NAME_CONSTRAINT"},
        {0x4000, "HAS_NOT_PERMITTED_NAME_CONSTRAINT"},
        {0x8000, "HAS_EXCLUDED_NAME_CONSTRAINT"},
        {0x1000000, "IS_OFFLINE_REVOCATION"},
        {0x2000000, "NO_ISSUANCE_CHAIN_POLICY"},
        {0x4000000, "IS_EXPLICIT_DISTRUST"},
        // Single flags without a name.
        {0x10000, "UNKNOWN_ERROR"},
        {0x800000, "UNKNOWN_ERROR"},
        {0x80000000u, "UNKNOWN_ERROR"},
    };
    for (const StatusName& entry : cases) {
        EXPECT_EQ(certTrustErrorToString(entry.status), entry.name)
            << std::hex << "status 0x" << entry.status;
    }
}

// Names are joined with "|" in ascending order of their bits, whatever the kind of error: 0x25 is
// 0x1 + 0x4 + 0x20 and gives three names in that order.
TEST(CertTrustErrorToString, NamesEveryFlagOfACombinedStatus) {
    // In 0x81010000 the unnamed bits are 0x10000 and 0x80000000, with the named 0x1000000 between
    // them. The lower one puts "UNKNOWN_ERROR" first and the higher one adds nothing. With all 32
    // bits set, the result is the 19 names and a single "UNKNOWN_ERROR" between the two named
    // runs.
    const std::vector<StatusName> cases = {
        // What the engine reports for an issuer without a reachable revocation list.
        {0x1000040, "REVOCATION_STATUS_UNKNOWN|IS_OFFLINE_REVOCATION"},
        {0x25, "IS_NOT_TIME_VALID|IS_REVOKED|IS_UNTRUSTED_ROOT"},
        // Unnamed flags are one "UNKNOWN_ERROR" where the first of them stands.
        {0x10020, "IS_UNTRUSTED_ROOT|UNKNOWN_ERROR"},
        {0x80810001u, "IS_NOT_TIME_VALID|UNKNOWN_ERROR"},
        {0x81010000u, "UNKNOWN_ERROR|IS_OFFLINE_REVOCATION"},
        {0x30000, "UNKNOWN_ERROR"},
        {0xFFFFFFFFu,
         "IS_NOT_TIME_VALID|IS_NOT_TIME_NESTED|IS_REVOKED|IS_NOT_SIGNATURE_VALID|IS_NOT_VALID_FOR_"
         "USAGE|"
         "IS_UNTRUSTED_ROOT|REVOCATION_STATUS_UNKNOWN|IS_CYCLIC|INVALID_EXTENSION|INVALID_POLICY_"
         "CONSTRAINTS|"
         "INVALID_BASIC_CONSTRAINTS|INVALID_NAME_CONSTRAINTS|HAS_NOT_SUPPORTED_NAME_CONSTRAINT|"
         "HAS_NOT_DEFINED_NAME_CONSTRAINT|HAS_NOT_PERMITTED_NAME_CONSTRAINT|HAS_EXCLUDED_NAME_"
         "CONSTRAINT|"
         "UNKNOWN_ERROR|IS_OFFLINE_REVOCATION|NO_ISSUANCE_CHAIN_POLICY|IS_EXPLICIT_DISTRUST"},
    };
    for (const StatusName& entry : cases) {
        EXPECT_EQ(certTrustErrorToString(entry.status), entry.name)
            << std::hex << "status 0x" << entry.status;
    }
}

// Ticks are FILETIME units: 100 nanoseconds each, counted from the start of 1601 in UTC.
struct TimeText {
    std::uint64_t ticks;
    const char* text;
};

// FILETIME holds the count as two 32-bit halves, the low one first. For the 1970 row,
// 0x019DB1DED53E8000, the halves are 0xD53E8000 and 0x019DB1DE.
FILETIME fileTime(std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

TEST(FileTimeToString, WritesTheUtcCalendarTimeToTheSecond) {
    // The conversion needs the provider's function, so without a provider the test ends here with
    // one clear failure instead of one for each row.
    ASSERT_TRUE(cryptoApi().cspAvailable());
    // The row ending in 0899999999 is 9,999,999 ticks after the one above it, a single tick short
    // of the next second, and still reads 08:09. The five-digit year makes that text 20 characters
    // long instead of 19, so the length of the result is not fixed. The two refused values are
    // those with the top bit set.
    const std::vector<TimeText> cases = {
        {0, "1601-01-01T00:00:00"},
        {116444736000000000ull, "1970-01-01T00:00:00"},
        {133540960890000000ull, "2024-03-05T07:08:09"},
        // Fractions of a second are dropped, not rounded.
        {133540960899999999ull, "2024-03-05T07:08:09"},
        {133537247990000000ull, "2024-02-29T23:59:59"},
        {125911583990000000ull, "1999-12-31T23:59:59"},
        {2650467743990000000ull, "9999-12-31T23:59:59"},
        // The largest time the provider converts has a five-digit year.
        {0x7FFFFFFFFFFFFFFFull, "30828-09-14T02:48:05"},
        // Times the provider refuses to convert: no text that could pass for a date.
        {0x8000000000000000ull, ""},
        {0xFFFFFFFFFFFFFFFFull, ""},
    };
    for (const TimeText& entry : cases) {
        EXPECT_EQ(FileTimeToString(fileTime(entry.ticks)), entry.text) << "ticks " << entry.ticks;
    }
}

}  // namespace
}  // namespace zolvane

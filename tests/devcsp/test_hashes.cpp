// Hash objects: every GOST hash equals Botan's for the same data, in the byte order
// `openssl dgst` prints; the calling rules of hash parameters and states.
#include <functional>

#include "botan_check.h"
#include "devcsp_test.h"

namespace {

// Runs the GOST hashes through the provider and compares the values with Botan's, then fixes the
// rules for parameters and states. The table kHashes drives the tests that hold for every
// algorithm. A hash object takes data until its value is read or set from outside; after that more
// data is refused, but the value can still be read. Asking only for the size does not end this
// first stage. The tests work on a verification context opened in SetUp, because hashing needs no
// container.
struct HashCase {
    ALG_ID algorithm;
    const char* botanName;
    DWORD size;
    const char* oid;  // what HP_OID reads
};

// The OID of the first row names a parameter set, which ParameterSetOfGost94 sets again by hand.
// The two 2012 hashes have no such sets, so HP_OID reads the identifier of the hash itself.
constexpr HashCase kHashes[] = {
    {CALG_GR3411, "GOST-R-34.11-94", 32, "1.2.643.2.2.30.1"},
    {CALG_GR3411_2012_256, "Streebog-256", 32, "1.2.643.7.1.1.2.2"},
    {CALG_GR3411_2012_512, "Streebog-512", 64, "1.2.643.7.1.1.2.3"},
};

class Hashes : public DevcspTest {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a context
    // that did not open.
    void SetUp() override { ASSERT_TRUE(acquireVerification(verify)); }
    ProvGuard verify;
};

TEST_F(Hashes, ValuesEqualBotansForEveryAlgorithm) {
    Bytes large(1 << 20);
    for (std::size_t i = 0; i < large.size(); ++i) {
        // The factor 31 is odd, so every run of 256 bytes holds each byte value once: 7, 38, 69
        // and so on, with index 8 giving 255 and index 9 wrapping to 30. Swapped or dropped bytes
        // therefore change the input.
        large[i] = static_cast<BYTE>(i * 31 + 7);
    }
    // The lengths are 0, 3, 63 and 1048576. A message of 63 bytes ends one byte short of a 64-byte
    // Streebog block, and the last one runs through many blocks.
    const Bytes inputs[] = {{}, bytesOf("abc"), bytesOf(std::string(63, 'x')), large};
    for (const HashCase& c : kHashes) {
        for (const Bytes& data : inputs) {
            if (c.algorithm == CALG_GR3411 && data.empty()) {
                continue;  // see EmptyInputOfGost94 below
            }
            const Bytes value = hashOf(verify.get(), c.algorithm, data);
            EXPECT_EQ(value.size(), c.size);
            EXPECT_EQ(value, botanHash(c.botanName, data))
                << c.botanName << " of " << data.size() << " bytes";
        }
    }
}

// For an empty message GOST R 34.11-94 has two readings: Botan processes no block, the
// commercial provider (and OpenSSL's GOST engine, which follows it on purpose) hashes one zero
// block first. devcsp stands in for the provider, so it gives the provider's value, which is
// what `openssl dgst -engine gost -md_gost94` prints for empty input.
TEST_F(Hashes, EmptyInputOfGost94) {
    const Bytes value = hashOf(verify.get(), CALG_GR3411, {});
    const Bytes providerReading = {0x3f, 0x25, 0xbc, 0x1f, 0xbb, 0xce, 0x27, 0xca, 0x10, 0xfb, 0x19,
                                   0x58, 0xf3, 0x19, 0x47, 0x3a, 0xe7, 0xe1, 0x74, 0x82, 0xc3, 0xb5,
                                   0x3e, 0xcf, 0x47, 0xa7, 0xe2, 0xde, 0x8a, 0xab, 0xe4, 0xc8};
    EXPECT_EQ(value, providerReading);
    // This keeps the skip in the test above honest: if Botan gave the same value for empty input,
    // the special case would no longer be needed.
    EXPECT_NE(value, botanHash("GOST-R-34.11-94", {}));
}

TEST_F(Hashes, DataFedInPiecesHashesLikeOneBlock) {
    const Bytes data = bytesOf("The quick brown fox jumps over the lazy dog");
    for (const HashCase& c : kHashes) {
        HashGuard hash;
        ASSERT_TRUE(api.CryptCreateHash(verify.get(), c.algorithm, 0, 0, hash.out()));
        // The text has 43 bytes, so the loop feeds eight pieces of 5 and a last one of 3. No piece
        // matches a block of the hash, so the object has to carry partial blocks from call to
        // call.
        for (std::size_t at = 0; at < data.size(); at += 5) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(5, data.size() - at));
            ASSERT_TRUE(api.CryptHashData(hash.get(), data.data() + at, piece, 0));
        }
        EXPECT_EQ(hashParam(hash.get(), HP_HASHVAL), botanHash(c.botanName, data));
    }
}

TEST_F(Hashes, ParametersDescribeTheAlgorithm) {
    for (const HashCase& c : kHashes) {
        HashGuard hash;
        ASSERT_TRUE(api.CryptCreateHash(verify.get(), c.algorithm, 0, 0, hash.out()));
        DWORD value = 0;
        DWORD size = sizeof value;
        // HP_ALGID and HP_HASHSIZE are both DWORD values, so the same variable and size serve for
        // the two reads. No data has been fed yet: the description does not depend on the state of
        // the hash.
        ASSERT_TRUE(
            api.CryptGetHashParam(hash.get(), HP_ALGID, reinterpret_cast<BYTE*>(&value), &size, 0));
        EXPECT_EQ(value, c.algorithm);
        ASSERT_TRUE(api.CryptGetHashParam(hash.get(), HP_HASHSIZE, reinterpret_cast<BYTE*>(&value),
                                          &size, 0));
        EXPECT_EQ(value, c.size);
        EXPECT_EQ(cText(hashParam(hash.get(), HP_OID)), c.oid);
    }
}

TEST_F(Hashes, UnknownAlgorithmsAreRefused) {
    for (const ALG_ID algorithm : {0u, 0x8004u, 0x800Cu, 0x8020u, 0x8023u, 0x2E49u}) {
        HashGuard hash;
        EXPECT_FALSE(api.CryptCreateHash(verify.get(), algorithm, 0, 0, hash.out())) << algorithm;
        EXPECT_EQ(api.GetLastError(), NTE_BAD_ALGID) << algorithm;
        // The output handle must still be zero after a refusal.
        EXPECT_EQ(hash.get(), 0u);
    }
}

TEST_F(Hashes, ParameterSetOfGost94) {
    const std::string cryptoPro = "1.2.643.2.2.30.1";
    const auto oid = reinterpret_cast<const BYTE*>(cryptoPro.c_str());
    HashGuard gost94;
    ASSERT_TRUE(api.CryptCreateHash(verify.get(), CALG_GR3411, 0, 0, gost94.out()));
    // This is the set the object already uses, as kHashes shows, so setting it is accepted and
    // changes nothing. Another OID is refused with NTE_BAD_DATA.
    EXPECT_TRUE(api.CryptSetHashParam(gost94.get(), HP_OID, oid, 0));
    const std::string test = "1.2.643.2.2.30.0";
    EXPECT_FALSE(api.CryptSetHashParam(gost94.get(), HP_OID,
                                       reinterpret_cast<const BYTE*>(test.c_str()), 0));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_DATA);
    const Bytes data = bytesOf("abc");
    ASSERT_TRUE(api.CryptHashData(gost94.get(), data.data(), 3, 0));
    // Once data has gone in, the parameter set is fixed. Even the OID accepted above is now
    // refused, and the code speaks of the state, not of the value.
    EXPECT_FALSE(api.CryptSetHashParam(gost94.get(), HP_OID, oid, 0));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_HASH_STATE);
    // The value still equals a plain hash of "abc", so neither of the refused calls disturbed the
    // object.
    EXPECT_EQ(hashParam(gost94.get(), HP_HASHVAL), botanHash("GOST-R-34.11-94", data));

    // The 2012 hashes have no parameter sets.
    HashGuard streebog;
    ASSERT_TRUE(api.CryptCreateHash(verify.get(), CALG_GR3411_2012_256, 0, 0, streebog.out()));
    // Here the refusal is about the parameter itself, hence NTE_BAD_TYPE and not NTE_BAD_DATA,
    // although the OID is a valid one for the older hash.
    EXPECT_FALSE(api.CryptSetHashParam(streebog.get(), HP_OID, oid, 0));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_TYPE);
}

TEST_F(Hashes, ValueTwoCallsAndFinishedState) {
    HashGuard hash;
    ASSERT_TRUE(api.CryptCreateHash(verify.get(), CALG_GR3411_2012_512, 0, 0, hash.out()));
    const Bytes first = bytesOf("first");
    ASSERT_TRUE(api.CryptHashData(hash.get(), first.data(), 5, 0));
    DWORD size = 0;
    ASSERT_TRUE(api.CryptGetHashParam(hash.get(), HP_HASHVAL, nullptr, &size, 0));
    EXPECT_EQ(size, 64u);
    // A size query does not finish the hash.
    const Bytes second = bytesOf("second");
    ASSERT_TRUE(api.CryptHashData(hash.get(), second.data(), 6, 0));
    // One byte less than the 64 needed: the call fails, but reports the full size, and the value
    // can still be read afterwards.
    Bytes value(63);
    size = 63;
    EXPECT_FALSE(api.CryptGetHashParam(hash.get(), HP_HASHVAL, value.data(), &size, 0));
    EXPECT_EQ(api.GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, 64u);
    // With more room than needed, size has to come back as 64 and not stay at 80; the buffer is
    // then cut to it before the comparison.
    value.resize(80);
    size = 80;
    ASSERT_TRUE(api.CryptGetHashParam(hash.get(), HP_HASHVAL, value.data(), &size, 0));
    EXPECT_EQ(size, 64u);
    value.resize(size);
    EXPECT_EQ(value, botanHash("Streebog-512", bytesOf("firstsecond")));
    // The successful read above finished the hash, so it takes no more data.
    EXPECT_FALSE(api.CryptHashData(hash.get(), first.data(), 5, 0));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_HASH_STATE);
    EXPECT_EQ(hashParam(hash.get(), HP_HASHVAL), value) << "the value stays readable";
}

TEST_F(Hashes, ValueSetFromOutside) {
    HashGuard hash;
    ASSERT_TRUE(api.CryptCreateHash(verify.get(), CALG_GR3411_2012_256, 0, 0, hash.out()));
    Bytes value(32);
    for (std::size_t i = 0; i < value.size(); ++i) {
        value[i] = static_cast<BYTE>(i);
    }
    // The call carries no length, so the buffer must hold as many bytes as the algorithm's value
    // has, 32 here. The pattern 0 to 31 shows a change of byte order when it is read back.
    ASSERT_TRUE(api.CryptSetHashParam(hash.get(), HP_HASHVAL, value.data(), 0));
    EXPECT_EQ(hashParam(hash.get(), HP_HASHVAL), value);
    // A value set from outside finishes the hash just as reading it does.
    EXPECT_FALSE(api.CryptHashData(hash.get(), value.data(), 1, 0));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_HASH_STATE);
}

TEST_F(Hashes, CallingRuleErrors) {
    HashGuard hash;
    ASSERT_TRUE(api.CryptCreateHash(verify.get(), CALG_GR3411_2012_256, 0, 0, hash.out()));
    const HCRYPTHASH h = hash.get();
    BYTE buffer[64];
    DWORD size = sizeof buffer;
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    };
    // Every refused creation gets this one variable, and the check after the loop proves that none
    // of them wrote a handle to it.
    HCRYPTHASH unused = 0;
    // The handles offset by 8 stand for ones never given out. An unknown context gives NTE_BAD_UID
    // and an unknown hash NTE_BAD_HASH, so the code tells which kind of handle was wrong.
    const Case cases[] = {
        {"hash with a key",
         [&] { return api.CryptCreateHash(verify.get(), CALG_GR3411_2012_256, 1, 0, &unused); },
         NTE_BAD_KEY},
        {"hash flags",
         [&] { return api.CryptCreateHash(verify.get(), CALG_GR3411_2012_256, 0, 1, &unused); },
         NTE_BAD_FLAGS},
        {"no handle out",
         [&] { return api.CryptCreateHash(verify.get(), CALG_GR3411_2012_256, 0, 0, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"unknown context",
         [&] { return api.CryptCreateHash(verify.get() + 8, CALG_GR3411_2012_256, 0, 0, &unused); },
         NTE_BAD_UID},
        {"data flags", [&] { return api.CryptHashData(h, buffer, 1, 1); }, NTE_BAD_FLAGS},
        {"null data", [&] { return api.CryptHashData(h, nullptr, 1, 0); }, ERROR_INVALID_PARAMETER},
        {"unknown hash", [&] { return api.CryptHashData(h + 8, buffer, 1, 0); }, NTE_BAD_HASH},
        {"unknown parameter", [&] { return api.CryptGetHashParam(h, 99, buffer, &size, 0); },
         NTE_BAD_TYPE},
        {"unknown set parameter", [&] { return api.CryptSetHashParam(h, 99, buffer, 0); },
         NTE_BAD_TYPE},
        {"parameter flags", [&] { return api.CryptGetHashParam(h, HP_ALGID, buffer, &size, 1); },
         NTE_BAD_FLAGS},
        {"no size", [&] { return api.CryptGetHashParam(h, HP_HASHVAL, buffer, nullptr, 0); },
         ERROR_INVALID_PARAMETER},
        {"set without data", [&] { return api.CryptSetHashParam(h, HP_HASHVAL, nullptr, 0); },
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(api.GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(unused, 0u);
    // The hash is destroyed by hand to show that the second attempt is refused. The guard still
    // holds the dead handle afterwards, so the last line of the test clears it.
    EXPECT_TRUE(api.CryptDestroyHash(hash.get()));
    EXPECT_FALSE(api.CryptDestroyHash(hash.get()));
    EXPECT_EQ(api.GetLastError(), NTE_BAD_HASH);
    *hash.out() = 0;
}

}  // namespace

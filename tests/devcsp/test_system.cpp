// The platform services that come with the interface: the thread's last error, Russian error
// texts in Windows-1251 handed out for LocalFree, FILETIME conversion and OID information.
#include <cstring>
#include <thread>

#include "devcsp_test.h"

namespace {

using System = DevcspTest;

TEST_F(System, LastErrorBelongsToTheThread) {
    ProvGuard prov;
    EXPECT_FALSE(acquire(prov, "nothing here"));
    ASSERT_EQ(api.GetLastError(), NTE_BAD_KEYSET);
    // The starting values are the opposite of what is expected: 1 here and 0 below. Each check can
    // therefore pass only if the thread really stored what it read.
    DWORD seenByOther = 1;
    DWORD otherAfterItsFailure = 0;
    std::thread other([&] {
        // This has to be the thread's first call into the library, since a later one could already
        // have set an error.
        seenByOther = api.GetLastError();
        ProvGuard otherProv;
        EXPECT_FALSE(api.CryptAcquireContextA(otherProv.out(), "x", nullptr, 81, 0));
        otherAfterItsFailure = api.GetLastError();
    });
    // The join makes the thread's writes visible here, so both variables may be read without a
    // lock.
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(otherAfterItsFailure, NTE_PROV_TYPE_NOT_DEF);
    // The other thread's failure came later, but it must not replace the error of this one.
    EXPECT_EQ(api.GetLastError(), NTE_BAD_KEYSET);
}

TEST_F(System, ErrorTextsAreRussianInWindows1251) {
    struct Case {
        DWORD code;
        const char* utf8;
    };
    const Case cases[] = {
        {NTE_BAD_KEYSET, "Набор ключей не существует."},
        {SCARD_W_WRONG_CHV, "Неправильный пароль (PIN-код) контейнера."},
        {NTE_BAD_SIGNATURE, "Подпись неверна."},
        {ERROR_NO_MORE_ITEMS, "Больше элементов нет."},
        {CRYPT_E_NOT_FOUND, "Объект или свойство не найдено."},
    };
    for (const Case& c : cases) {
        char* text = nullptr;
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a
        // pointer, hence the cast. The function stores its own allocation there, which goes back
        // through LocalFree.
        const DWORD length =
            api.FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                               c.code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
        ASSERT_NE(text, nullptr) << std::hex << c.code;
        // The length leaves out the terminating zero and counts Windows-1251 bytes, one for each
        // character: "Подпись неверна." gives 16, although it takes 30 bytes in UTF-8.
        EXPECT_EQ(length, std::strlen(text));
        // The comparison is exact, so a line break at the end of the text would fail it.
        EXPECT_EQ(fromCp1251(text), c.utf8);
        // LocalFree reports success by returning null.
        EXPECT_EQ(api.LocalFree(text), nullptr);
    }
}

// Every code the library sets has a text, so the host never shows a bare "Error" for devcsp.
TEST_F(System, EveryCodeDevcspSetsHasAText) {
    for (const DWORD code : {ERROR_FILE_NOT_FOUND,
                             ERROR_ACCESS_DENIED,
                             ERROR_INVALID_HANDLE,
                             ERROR_NOT_ENOUGH_MEMORY,
                             ERROR_INVALID_PARAMETER,
                             ERROR_CALL_NOT_IMPLEMENTED,
                             ERROR_INSUFFICIENT_BUFFER,
                             ERROR_MORE_DATA,
                             ERROR_NO_MORE_ITEMS,
                             ERROR_MR_MID_NOT_FOUND,
                             ERROR_RESOURCE_LANG_NOT_FOUND,
                             E_INVALIDARG,
                             NTE_BAD_UID,
                             NTE_BAD_HASH,
                             NTE_BAD_KEY,
                             NTE_BAD_LEN,
                             NTE_BAD_DATA,
                             NTE_BAD_SIGNATURE,
                             NTE_BAD_ALGID,
                             NTE_BAD_FLAGS,
                             NTE_BAD_TYPE,
                             NTE_BAD_HASH_STATE,
                             NTE_NO_KEY,
                             NTE_NO_MEMORY,
                             NTE_BAD_PUBLIC_KEY,
                             NTE_BAD_KEYSET,
                             NTE_PROV_TYPE_NOT_DEF,
                             NTE_KEYSET_NOT_DEF,
                             NTE_BAD_KEYSET_PARAM,
                             NTE_FAIL,
                             NTE_SILENT_CONTEXT,
                             CRYPT_E_NOT_FOUND,
                             CRYPT_E_EXISTS,
                             CRYPT_E_NO_KEY_PROPERTY,
                             CRYPT_E_ASN1_BADTAG,
                             SCARD_E_NO_SUCH_CERTIFICATE,
                             SCARD_W_WRONG_CHV}) {
        char text[512];
        // A text that did not fit the buffer would also give 0, so this checks both that the text
        // exists and that it is shorter than 512 bytes.
        EXPECT_GT(api.FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, text, sizeof text, nullptr),
                  0u)
            << std::hex << code;
    }
}

TEST_F(System, UnknownCodesHaveNoText) {
    // Zero, the code for no error, has no text either.
    for (const DWORD code : {0x12345678u, 0x80091234u, 0u}) {
        // A non-null start value proves that the call itself clears the pointer. A caller who
        // passes it to LocalFree after a failure then frees null, not a stale address.
        char* text = reinterpret_cast<char*>(1);
        EXPECT_EQ(api.FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM,
                                     nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr),
                  0u);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(api.GetLastError(), ERROR_MR_MID_NOT_FOUND);
    }
}

TEST_F(System, FormatMessageCallingRules) {
    char small[8];
    // The text has 27 characters and needs 28 bytes with its terminator, so 8 are too few. The
    // call fails as a whole and does not report a shortened text.
    EXPECT_EQ(api.FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, NTE_BAD_KEYSET, 0, small,
                                 sizeof small, nullptr),
              0u);
    EXPECT_EQ(api.GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char text[256];
    // 0x0409 is U.S. English, for which there is no text. 0x0419 below is Russian, and 0 in the
    // other calls leaves the choice of language to the library.
    EXPECT_EQ(api.FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, NTE_BAD_KEYSET, 0x0409, text,
                                 sizeof text, nullptr),
              0u);
    EXPECT_EQ(api.GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
    EXPECT_GT(api.FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, NTE_BAD_KEYSET, 0x0419, text,
                                 sizeof text, nullptr),
              0u);
    // Formatting a string of the caller's is refused, even with a valid source and enough room:
    // texts come from the system table alone.
    EXPECT_EQ(
        api.FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "%1", 0, 0, text, sizeof text, nullptr), 0u);
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(System, LocalFreeTakesOnlyItsOwnMemoryOnce) {
    char* text = nullptr;
    ASSERT_GT(api.FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM,
                                 nullptr, NTE_FAIL, 0, reinterpret_cast<char*>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(api.LocalFree(text), nullptr);
    // On failure LocalFree returns the pointer it was given. The memory is already gone, so the
    // test compares the address and never reads through it.
    EXPECT_EQ(api.LocalFree(text), text) << "a second free is refused";
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_HANDLE);
    // An address on the stack stands for memory that the library did not hand out.
    int foreign = 0;
    EXPECT_EQ(api.LocalFree(&foreign), &foreign);
    // Freeing null counts as success and not as a foreign pointer.
    EXPECT_EQ(api.LocalFree(nullptr), nullptr);
}

TEST_F(System, FileTimesBecomeUtcCalendarFields) {
    struct Case {
        // A FILETIME counts steps of 100 nanoseconds from the start of 1601, in UTC.
        std::uint64_t ticks;
        SYSTEMTIME expected;
    };
    // SYSTEMTIME puts the day of the week third, before the day of the month, and counts it from
    // Sunday as 0. So {1970, 1, 4, 1, ...} is Thursday, 1 January. The last case is the largest
    // time accepted; its final 4775807 steps are 477.58 milliseconds, which are cut to 477 and not
    // rounded.
    const Case cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        // 2024-03-05 07:08:09.123 UTC, a Tuesday.
        {133540960891230000ull, {2024, 3, 2, 5, 7, 8, 9, 123}},
        // 2000-02-29 23:59:59.999, a Tuesday.
        {125963423999990000ull, {2000, 2, 2, 29, 23, 59, 59, 999}},
        {0x7FFFFFFFFFFFFFFFull, {30828, 9, 4, 14, 2, 48, 5, 477}},
    };
    for (const Case& c : cases) {
        // The 64-bit count is split into its low and high halves: 116444736000000000 is
        // 0x019DB1DED53E8000, which gives 0xD53E8000 and 0x019DB1DE.
        const FILETIME time = {static_cast<DWORD>(c.ticks), static_cast<DWORD>(c.ticks >> 32)};
        SYSTEMTIME fields{};
        ASSERT_TRUE(api.FileTimeToSystemTime(&time, &fields)) << c.ticks;
        // SYSTEMTIME is eight 16-bit fields without padding, so comparing the raw bytes compares
        // every field.
        EXPECT_EQ(std::memcmp(&fields, &c.expected, sizeof fields), 0)
            << c.ticks << " gave " << fields.wYear << "-" << fields.wMonth << "-" << fields.wDay
            << " (" << fields.wDayOfWeek << ") " << fields.wHour << ":" << fields.wMinute << ":"
            << fields.wSecond << "." << fields.wMilliseconds;
    }
    // This is 2^63, one step past the largest time in the table above, so the two together pin
    // down the limit.
    const FILETIME tooLate = {0, 0x80000000u};
    SYSTEMTIME fields{};
    EXPECT_FALSE(api.FileTimeToSystemTime(&tooLate, &fields));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(api.FileTimeToSystemTime(nullptr, &fields));
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(System, OidInformationOfTheGostAlgorithms) {
    // The key parameter is an untyped pointer without const, hence the cast. The entry found stays
    // the library's own, and nothing here frees it.
    const CRYPT_OID_INFO* hash =
        api.CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("1.2.643.7.1.1.2.2"),
                             CRYPT_HASH_ALG_OID_GROUP_ID);
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash->cbSize, sizeof(CRYPT_OID_INFO));
    EXPECT_EQ(hash->Algid, CALG_GR3411_2012_256);
    EXPECT_EQ(hash->dwGroupId, CRYPT_HASH_ALG_OID_GROUP_ID);

    ALG_ID gost94 = CALG_GR3411;
    // A search by algorithm passes the address of the identifier, so it needs a variable. Group 0
    // searches all groups.
    const CRYPT_OID_INFO* byAlgId = api.CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &gost94, 0);
    ASSERT_NE(byAlgId, nullptr);
    EXPECT_STREQ(byAlgId->pszOID, "1.2.643.2.2.9");

    const CRYPT_OID_INFO* signature =
        api.CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("1.2.643.7.1.1.3.3"), 0);
    ASSERT_NE(signature, nullptr);
    EXPECT_EQ(signature->dwGroupId, CRYPT_SIGN_ALG_OID_GROUP_ID);
    // The entry of a signature algorithm carries the identifier of the hash it signs.
    EXPECT_EQ(signature->Algid, CALG_GR3411_2012_512);

    // The first search found this same OID in the hash group. Asking for it in the signature group
    // must fail, which shows that the group really filters.
    EXPECT_EQ(api.CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("1.2.643.7.1.1.2.2"),
                                   CRYPT_SIGN_ALG_OID_GROUP_ID),
              nullptr);
    EXPECT_EQ(api.GetLastError(), CRYPT_E_NOT_FOUND);
    EXPECT_EQ(api.CryptFindOIDInfo(CRYPT_OID_INFO_OID_KEY, const_cast<char*>("2.5.4.3"), 0),
              nullptr);
    EXPECT_EQ(api.GetLastError(), CRYPT_E_NOT_FOUND);
}

}  // namespace

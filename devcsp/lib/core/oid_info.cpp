/*
 * Searches a small constant table by OID string or by ALG_ID, optionally within one group, and
 * hands back a pointer into the table. The table is built on the first search and stays in place
 * afterwards, so the pointer remains valid without a copy.
 */
#include "devcsp/lib/core/oid_info.h"

#include <array>
#include <cstring>

namespace devcsp {
namespace {

// Fields not set here stay zero. The two strings are stored as pointers, so callers must pass
// literals or other lasting text.
CRYPT_OID_INFO record(const char* oid, const wchar_t* name, DWORD group, ALG_ID algId) {
    CRYPT_OID_INFO info{};
    info.cbSize = sizeof(CRYPT_OID_INFO);
    info.pszOID = oid;
    info.pwszName = name;
    info.dwGroupId = group;
    info.Algid = algId;
    return info;
}

const std::array<CRYPT_OID_INFO, 6>& table() {
    static const std::array<CRYPT_OID_INFO, 6> records = {
        record("1.2.643.2.2.9", L"GOST R 34.11-94", CRYPT_HASH_ALG_OID_GROUP_ID, CALG_GR3411),
        record("1.2.643.7.1.1.2.2", L"GOST R 34.11-2012 256", CRYPT_HASH_ALG_OID_GROUP_ID,
               CALG_GR3411_2012_256),
        record("1.2.643.7.1.1.2.3", L"GOST R 34.11-2012 512", CRYPT_HASH_ALG_OID_GROUP_ID,
               CALG_GR3411_2012_512),
        record("1.2.643.2.2.3", L"GOST R 34.11-94 with GOST R 34.10-2001",
               CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_GR3411),
        record("1.2.643.7.1.1.3.2", L"GOST R 34.11-2012 with GOST R 34.10-2012 256",
               CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_GR3411_2012_256),
        record("1.2.643.7.1.1.3.3", L"GOST R 34.11-2012 with GOST R 34.10-2012 512",
               CRYPT_SIGN_ALG_OID_GROUP_ID, CALG_GR3411_2012_512),
    };
    return records;
}

}  // namespace

// A null key is reported before a bad key type, and found is written only on a match.
Status findOidInfo(DWORD keyType, const void* key, DWORD groupId, const CRYPT_OID_INFO*& found) {
    if (key == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (keyType != CRYPT_OID_INFO_OID_KEY && keyType != CRYPT_OID_INFO_ALGID_KEY) {
        return E_INVALIDARG;
    }
    // Order matters for ALG_ID searches with group 0: CALG_GR3411 is in both a hash row and a
    // signature row, and the hash row comes first, so it is returned.
    for (const CRYPT_OID_INFO& info : table()) {
        if (groupId != 0 && info.dwGroupId != groupId) {
            continue;
        }
        // The key type decides what key points to, a C string or an ALG_ID, so it must be checked
        // before this cast.
        const bool matches = keyType == CRYPT_OID_INFO_OID_KEY
                                 ? std::strcmp(info.pszOID, static_cast<const char*>(key)) == 0
                                 : info.Algid == *static_cast<const ALG_ID*>(key);
        if (matches) {
            found = &info;
            return kOk;
        }
    }
    return CRYPT_E_NOT_FOUND;
}

}  // namespace devcsp

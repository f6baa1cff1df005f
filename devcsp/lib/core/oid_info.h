// CryptFindOIDInfo over devcsp's own algorithms: the GOST hashes (looked up by OID or ALG_ID)
// and the GOST signature algorithms (by OID). Records are static and never freed.
#pragma once

#include "devcsp/lib/core/errors.h"

namespace devcsp {

// CRYPT_E_NOT_FOUND when no record matches; E_INVALIDARG for a key type devcsp cannot search by.
Status findOidInfo(DWORD keyType, const void* key, DWORD groupId, const CRYPT_OID_INFO*& found);

}  // namespace devcsp

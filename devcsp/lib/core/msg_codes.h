// Published message error codes devcsp sets beyond those the shared declarations carry; the
// host never tells them apart, so only the provider and its own tests name them.
#pragma once

#include "provider/cryptoapi.h"

namespace devcsp {

inline constexpr DWORD kMsgError = 0x80091001;         // CRYPT_E_MSG_ERROR: wrong state
inline constexpr DWORD kInvalidMsgType = 0x80091004;   // CRYPT_E_INVALID_MSG_TYPE
inline constexpr DWORD kAuthAttrMissing = 0x80091006;  // CRYPT_E_AUTH_ATTR_MISSING
inline constexpr DWORD kHashValue = 0x80091007;        // CRYPT_E_HASH_VALUE: content digest differs
inline constexpr DWORD kInvalidIndex = 0x80091008;     // CRYPT_E_INVALID_INDEX
inline constexpr DWORD kControlType = 0x8009100C;      // CRYPT_E_CONTROL_TYPE
inline constexpr DWORD kAttributesMissing = 0x8009100F;  // CRYPT_E_ATTRIBUTES_MISSING

}  // namespace devcsp
